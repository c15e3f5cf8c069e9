// The page's frames in real time: an effect screen ticked at 60 Hz for a
// while seen (its screen sized by the device's focus message) and then
// unseen, with audio of a sine rendered at the wall clock's pace. Reports
// the kit's own smoothed frame cost and skip, and the wall time of each
// Core::tick and of the page's share of a worker frame (the tick, the
// screen read, and the control-list read every 90 ms) at p50, p95, p99 and
// the maximum. Cases: a test screen of 200 strokes and 10 texts at the
// default box size without controls (628 by 130) and at 500 by 140, and
// every carried effect at 500 by 140. QV_BENCH_SECONDS sets the length of
// each half (10 s).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/PageBench.h"
#include "device/LiveGlue.h"
#include "native/core/Core.h"

namespace {

using qvbench::onPageThread;

using Clock = std::chrono::steady_clock;

// Every frame: a full clear, 200 strokes and 10 texts.
const char* const kPaint =
    "QV.define({ kind: 'effect', title: 'Paint', mix: 1, build(m) {\n"
    "  m.input.connect(m.out);\n"
    "  const scr = m.screen({ w: 628, h: 130, flex: true });\n"
    "  const g = scr.g; const ink = m.color('screen-ink'); const dim = m.color('screen-dim');\n"
    "  m.frame((t) => {\n"
    "    const W = scr.w, H = scr.h, u = Math.min(W, 1.6 * H) / 360;\n"
    "    g.fillStyle = m.color('screen'); g.fillRect(0, 0, W, H); g.lineWidth = Math.max(1, u);\n"
    "    for (let i = 0; i < 200; i++) {\n"
    "      g.strokeStyle = i % 3 ? ink : dim; g.beginPath(); const x = (i / 200) * W;\n"
    "      g.moveTo(x, H / 2); g.lineTo(x + 4 * u, H / 2 + Math.sin(t * 3 + i * 0.2) * H * 0.4); g.stroke();\n"
    "    }\n"
    "    g.fillStyle = ink; g.font = Math.round(10 * u) + 'px ui-monospace, monospace';\n"
    "    for (let i = 0; i < 10; i++) g.fillText('level ' + i, 8 + i * 60 * u, H - 8);\n"
    "  });\n"
    "  m.section('Main').knob({ label: 'Amount' });\n"
    "} });\n";

std::string read(const std::string& path) {
  if (path == "fx/paint.js") return kPaint;
  return qvbench::treeFile(path);
}

double seconds() {
  const char* env = std::getenv("QV_BENCH_SECONDS");
  double s = env ? std::atof(env) : 10;
  return s > 0 ? s : 10;
}

struct Times {
  std::vector<double> tick, frame;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, size_t(std::ceil(p * v.size())) - (p > 0 ? 1 : 0));
  return v[i];
}

// Ticks the page at 60 Hz for s seconds, audio rendered at the wall
// clock's pace outside the timings.
Times run(qvcore::Core& core, double s, long& rendered, Clock::time_point start) {
  Times t;
  std::vector<float> in(512), ol(512), orr(512);
  double phase = 0;
  auto end = Clock::now() + std::chrono::microseconds(long(s * 1e6));
  auto next = Clock::now();
  auto lastList = Clock::now();
  while (Clock::now() < end) {
    long want = long(std::chrono::duration<double>(Clock::now() - start).count() * 48000);
    while (rendered < want) {
      int k = int(std::min<long>(512, want - rendered));
      for (int i = 0; i < k; ++i) {
        in[i] = float(0.3 * std::sin(phase));
        phase += 2 * M_PI * 220 / 48000;
      }
      core.render(ol.data(), orr.data(), k, in.data(), in.data());
      rendered += k;
    }
    auto f0 = Clock::now();
    core.tick();
    auto f1 = Clock::now();
    plutovg_surface_t* surface = nullptr;
    float w = 0, h = 0;
    core.screen(surface, w, h);
    if (f1 - lastList >= std::chrono::milliseconds(90)) {
      benchmark::DoNotOptimize(core.run("__qvLiveCtl()"));
      lastList = f1;
    }
    auto f2 = Clock::now();
    t.tick.push_back(std::chrono::duration<double, std::milli>(f1 - f0).count());
    t.frame.push_back(std::chrono::duration<double, std::milli>(f2 - f0).count());
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
  return t;
}

void report(benchmark::State& state, const std::string& prefix, const Times& t) {
  state.counters[prefix + "tick_p50"] = percentile(t.tick, 0.5);
  state.counters[prefix + "tick_p95"] = percentile(t.tick, 0.95);
  state.counters[prefix + "tick_p99"] = percentile(t.tick, 0.99);
  state.counters[prefix + "tick_max"] = percentile(t.tick, 1);
  state.counters[prefix + "frame_p50"] = percentile(t.frame, 0.5);
  state.counters[prefix + "frame_p95"] = percentile(t.frame, 0.95);
  state.counters[prefix + "frame_p99"] = percentile(t.frame, 0.99);
  state.counters[prefix + "frame_max"] = percentile(t.frame, 1);
}

void seenThenUnseen(benchmark::State& state, const std::string& file, int w, int h) {
  onPageThread([&] {
    auto start = Clock::now();
    auto core = std::make_unique<qvcore::Core>("", 48000, read, 2);
    core->setEffect(true);
    std::string err;
    if (!core->bootFile(file, "Bench", err, "", "midnight", 1.0, "", 0.5, "{\"no\":1}")) {
      state.SkipWithError(("boot failed: " + err).c_str());
      return;
    }
    core->run(kLiveGlue);
    core->run("__qvDeliver({ qv: 'focus', mode: 'screen', fill: { w: " + std::to_string(w) +
              ", h: " + std::to_string(h) + ", solo: true } })");
    core->run("__qvDeliver({ qv: 'seen', on: true })");
    long rendered = 0;
    for (auto _ : state) {
      Times seen = run(*core, seconds(), rendered, start);
      state.counters["cost"] = std::stod(core->run("String(QV._m._perf().cost)"));
      state.counters["skip"] = std::stod(core->run("String(QV._m._perf().skip)"));
      core->run("__qvDeliver({ qv: 'seen', on: false })");
      Times unseen = run(*core, seconds(), rendered, start);
      report(state, "seen_", seen);
      report(state, "unseen_", unseen);
    }
    state.counters["errors"] = std::stod(core->run("String(QV._m._errors.length)"));
  });
}

struct Registrar {
  Registrar() {
    benchmark::RegisterBenchmark("Frames/paint/628x130",
                                 [](benchmark::State& s) { seenThenUnseen(s, "fx/paint.js", 628, 130); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    benchmark::RegisterBenchmark("Frames/paint/500x140",
                                 [](benchmark::State& s) { seenThenUnseen(s, "fx/paint.js", 500, 140); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    std::vector<std::string> effects;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(std::string(QV_SOURCE_DIR) + "/public/effects/fx", ec)) {
      std::string name = e.path().filename().string();
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".js") == 0) effects.push_back(name);
    }
    std::sort(effects.begin(), effects.end());
    for (const std::string& name : effects) {
      std::string file = "public/effects/fx/" + name;
      benchmark::RegisterBenchmark(("Frames/" + name + "/500x140").c_str(),
                                   [file](benchmark::State& s) { seenThenUnseen(s, file, 500, 140); })
          ->Iterations(1)
          ->Unit(benchmark::kSecond);
    }
  }
} registrar;

}  // namespace
