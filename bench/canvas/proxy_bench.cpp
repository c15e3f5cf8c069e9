// The page's canvas proxy against the bare op stream: the effect-screen
// frame of frame_bench.cpp drawn through a 2D context (goal: at most 1.25
// times the op-stream frame), and 10,000 lineTo calls through a context
// against direct __qv.c calls (goal: at most twice as long).
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/common/PageBench.h"
#include "native/core/Core.h"

namespace {

// Four global drawing functions and their two 1000 by 280 canvases, evaluated once per core; run()
// then calls one function by name in each iteration. viaStream and viaContext must issue the same
// drawing in the same order, so a change to one belongs in the other, or their ratio stops
// measuring the proxy alone. Both scale by 2, so the 500 by 140 coordinates fill the bitmap.
const char* kFrames = R"JS(
globalThis.viaStream = function (t) {
  const c = __qv.c, id = stream;
  c(id, 7, 2, 0, 0, 2, 0, 0);
  c(id, 40, '#101820'); c(id, 24, 0, 0, 500, 140);
  c(id, 40, 0, [0, 0, 500, 0], [0, '#203040', 0.6, '#305070', 1, '#406080']); c(id, 24, 10, 104, 480, 28);
  c(id, 41, '#80e0ff'); c(id, 42, 1.5); c(id, 10); c(id, 12, 10, 50);
  for (let i = 1; i <= 200; i++) c(id, 13, 10 + i * 2.4, 50 + 30 * Math.sin(i * 0.1 + t));
  c(id, 22);
  for (let i = 0; i < 20; i++) {
    c(id, 40, i % 2 ? '#e0a030' : '#30a0e0');
    c(id, 10);
    if (i % 4) c(id, 16, 20 + i * 24, 20, 8, 0, 6.283185, 0); else c(id, 20, 12 + i * 24, 12, 16, 16, 4);
    c(id, 21);
  }
  c(id, 48, '10px sans-serif'); c(id, 40, '#ffffff');
  for (let i = 0; i < 10; i++) c(id, 27, 'Param ' + i, 12 + i * 48, 96);
};
globalThis.viaContext = function (t) {
  const x = ctx;
  x.setTransform(2, 0, 0, 2, 0, 0);
  x.fillStyle = '#101820'; x.fillRect(0, 0, 500, 140);
  const g = x.createLinearGradient(0, 0, 500, 0);
  g.addColorStop(0, '#203040'); g.addColorStop(0.6, '#305070'); g.addColorStop(1, '#406080');
  x.fillStyle = g; x.fillRect(10, 104, 480, 28);
  x.strokeStyle = '#80e0ff'; x.lineWidth = 1.5; x.beginPath(); x.moveTo(10, 50);
  for (let i = 1; i <= 200; i++) x.lineTo(10 + i * 2.4, 50 + 30 * Math.sin(i * 0.1 + t));
  x.stroke();
  for (let i = 0; i < 20; i++) {
    x.fillStyle = i % 2 ? '#e0a030' : '#30a0e0';
    x.beginPath();
    if (i % 4) x.arc(20 + i * 24, 20, 8, 0, 6.283185); else x.roundRect(12 + i * 24, 12, 16, 16, 4);
    x.fill();
  }
  x.font = '10px sans-serif'; x.fillStyle = '#ffffff';
  for (let i = 0; i < 10; i++) x.fillText('Param ' + i, 12 + i * 48, 96);
};
globalThis.linesViaStream = function () {
  const c = __qv.c, id = stream;
  c(id, 10);
  for (let i = 0; i < 10000; i++) c(id, 13, i % 500, i % 140);
};
globalThis.linesViaContext = function () {
  const x = ctx;
  x.beginPath();
  for (let i = 0; i < 10000; i++) x.lineTo(i % 500, i % 140);
};
globalThis.stream = __qv.canvas(1000, 280);
const el = document.createElement('canvas'); el.width = 1000; el.height = 280;
globalThis.ctx = el.getContext('2d');
)JS";

// The fonts and the real host.js; nothing else.
std::string serve(const std::string& path) {
  // 18 is the length of "native/core/fonts/", so the two must change together. Any path not served
  // here reads as an empty string.
  if (path.compare(0, 18, "native/core/fonts/") == 0 || path == "native/core/host.js") return qvbench::treeFile(path);
  return {};
}

// Each benchmark builds its own core, and set-up stays outside the timed loop.
void run(benchmark::State& state, const std::string& call) {
  qvcore::Core core("", 48000, serve, 2.0);
  std::string err;
  // host.js has to come first: the top level of kFrames already calls document.createElement. The
  // || stops at the first failure, so err describes that one.
  if (!core.eval("native/core/host.js", err) || !core.evalSource(kFrames, "frames", err)) {
    state.SkipWithError(("set-up failed: " + err).c_str());
    return;
  }
  int t = 0;
  for (auto _ : state) {
    // The first call is "viaStream(0.050000)"; the growing argument shifts the sine trace, so
    // successive frames differ. The line functions declare no parameter and ignore it. Building
    // the call string is timed too, alike for both sides of a pair.
    std::string r = core.run(call + "(" + std::to_string(++t * 0.05) + ")");
    benchmark::DoNotOptimize(r);
  }
}

void BM_FrameViaStream(benchmark::State& state) { run(state, "viaStream"); }
void BM_FrameViaContext(benchmark::State& state) { run(state, "viaContext"); }
// One iteration is all 10,000 calls, so 1 ms means 100 ns a call. Nothing is stroked: the pair
// times path building, not rasterising.
void BM_LineTo10kViaStream(benchmark::State& state) { run(state, "linesViaStream"); }
void BM_LineTo10kViaContext(benchmark::State& state) { run(state, "linesViaContext"); }
BENCHMARK(BM_FrameViaStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameViaContext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineTo10kViaStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineTo10kViaContext)->Unit(benchmark::kMillisecond);

}  // namespace
