// The device kit with the real page scripts: the boot of a trivial effect
// once the six scripts are in the bytecode cache (the device boots at every
// effect switch), and the answer to the device's control-list request,
// which it asks for every 90 ms. Runs on a thread with the worker's stack.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/common/PageBench.h"
#include "device/LiveGlue.h"
#include "native/core/Core.h"

namespace {

using qvbench::onPageThread;

// A trivial effect, and one with 20 controls in four sections, built as the
// widgets lay them out (buttons and readouts, which need no widget code).
const char* const kTrivial =
    "QV.define({ kind: 'effect', title: 'Trivial', mix: 0.5, build(m) { m.input.connect(m.out); } });\n";
const char* const kTwenty =
    "QV.define({ kind: 'effect', title: 'Twenty', mix: 1, build(m) {\n"
    "  m.input.connect(m.out);\n"
    "  const body = document.querySelector('.device .body');\n"
    "  for (let s = 0; s < 4; s++) {\n"
    "    const sec = document.createElement('div'); sec.className = 'sec';\n"
    "    const lab = document.createElement('div'); lab.className = 'sec-label'; lab.textContent = 'Section ' + s;\n"
    "    const grid = document.createElement('div'); grid.className = 'sec-grid';\n"
    "    sec.appendChild(lab); sec.appendChild(grid); body.appendChild(sec);\n"
    "    for (let i = 0; i < 5; i++) {\n"
    "      const wrap = document.createElement('div'); wrap.className = 'ctl';\n"
    "      const lbl = document.createElement('div'); lbl.className = 'lbl'; lbl.textContent = 'Control ' + i;\n"
    "      const w = document.createElement(i % 2 ? 'button' : 'div');\n"
    "      w.className = i % 2 ? 'btn' : 'readout'; w.textContent = 'value ' + (s * 5 + i);\n"
    "      wrap.appendChild(lbl); wrap.appendChild(w); grid.appendChild(wrap);\n"
    "    }\n"
    "  }\n"
    "} });\n";

std::string read(const std::string& path) {
  if (path == "fx/trivial.js") return kTrivial;
  if (path == "fx/twenty.js") return kTwenty;
  return qvbench::treeFile(path);
}

std::unique_ptr<qvcore::Core> bootCore(const std::string& file, bool& ok) {
  auto core = std::make_unique<qvcore::Core>("", 48000, read, 2);
  core->setEffect(true);
  std::string err;
  ok = core->bootFile(file, "Bench", err, "", "midnight", 1.0, "", 0.5, "{\"no\":1}");
  return core;
}

// bootFile of a trivial effect, the scripts already cached by a first boot.
// The core is made and destroyed outside the timing.
void BM_BootTrivialEffect(benchmark::State& state) {
  onPageThread([&] {
    bool ok = false;
    bootCore("fx/trivial.js", ok);
    if (!ok) {
      state.SkipWithError("boot failed");
      return;
    }
    for (auto _ : state) {
      state.PauseTiming();
      auto core = std::make_unique<qvcore::Core>("", 48000, read, 2);
      core->setEffect(true);
      std::string err;
      state.ResumeTiming();
      ok = core->bootFile("fx/trivial.js", "Bench", err, "", "midnight", 1.0, "", 0.5, "{\"no\":1}");
      state.PauseTiming();
      core.reset();
      state.ResumeTiming();
    }
  });
}
BENCHMARK(BM_BootTrivialEffect)->Unit(benchmark::kMillisecond);

// The device's control-list read: the glue asks the kit for its native list
// (hide, describe, post) and turns the records into control lines.
void BM_ControlListTwentyControls(benchmark::State& state) {
  onPageThread([&] {
    bool ok = false;
    auto core = bootCore("fx/twenty.js", ok);
    if (!ok) {
      state.SkipWithError("boot failed");
      return;
    }
    core->run(kLiveGlue);
    std::string lines = core->run("__qvLiveCtl()");
    // The twenty, then the Mix and Level of the Output section the kit adds.
    if (std::count(lines.begin(), lines.end(), '\n') != 21) {
      state.SkipWithError("expected 22 control lines");
      return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(core->run("__qvLiveCtl()"));
  });
}
BENCHMARK(BM_ControlListTwentyControls)->Unit(benchmark::kMicrosecond);

}  // namespace
