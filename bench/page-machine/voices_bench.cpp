// The kit's machine voices with the real page scripts: making a new pluck
// buffer (3 s of Karplus-Strong string in the page; goal under 8 ms, half
// a worker frame), against a pluck the kit's buffer cache serves, and the
// engine's render of 64 held tones, the governor's limit (goal under 25 %
// of real time: 0.67 ms of the 2.67 ms a 128-frame quantum lasts at
// 48 kHz). Runs on a thread with the worker's stack.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/PageBench.h"
#include "native/core/Core.h"

namespace {

using qvbench::onPageThread;

constexpr double kRate = 48000;

// A machine that makes itself reachable and counts the buffers its context
// makes, so a run can tell that every pluck made a new one.
const char* const kMachine =
    "QV.define({ kind: 'machine', title: 'Voices', build(m) {\n"
    "  globalThis.__m = m; globalThis.__made = 0;\n"
    "  const make = m.ac.createBuffer.bind(m.ac);\n"
    "  m.ac.createBuffer = (c, n, r) => { __made++; return make(c, n, r); };\n"
    "} });\n"
    "QV.boot({ seed: 1, power: true, state: {} });\n";

// The six scripts and the machine, booted and powered on.
std::unique_ptr<qvcore::Core> bootMachine(std::string& err) {
  auto core = std::make_unique<qvcore::Core>("", kRate, qvbench::treeFile, 2);
  for (const char* path : qvbench::kPageScripts)
    if (!core->eval(path, err)) return nullptr;
  if (!core->evalSource(kMachine, "boot", err)) return nullptr;
  if (core->run("String(__m.on)") != "true") {
    err = "the machine did not power on";
    return nullptr;
  }
  return core;
}

double num(qvcore::Core& core, const std::string& js) { return std::stod(core.run("String(+(" + js + "))")); }

// Keeps the governor below its limit: each short pluck counts as a voice
// for about 130 ms, so between timed plucks the page's timers run and,
// when many are still counted, the clock is let go by.
void letVoicesGo(qvcore::Core& core) {
  core.tick();
  while (num(core, "__m._voices()") > 32) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    core.tick();
  }
}

// m.pluck with a new key every time (1000 frequencies a quarter hertz
// apart, far more than the 120 buffers kept): the buffer is made, filled
// and handed to the engine with the voice's nodes. With cached, one key
// throughout, so the difference is the buffer's own cost.
void pluckBench(benchmark::State& state, bool cached) {
  onPageThread([&] {
    std::string err;
    auto core = bootMachine(err);
    if (!core) {
      state.SkipWithError(err.c_str());
      return;
    }
    int i = 0;
    const double before = num(*core, "__made");
    for (auto _ : state) {
      const double freq = cached ? 220 : 200 + (i++ % 1000) * 0.25;
      core->run("__m.pluck({ freq: " + std::to_string(freq) + ", d: 0.05 })");
      state.PauseTiming();
      letVoicesGo(*core);
      state.ResumeTiming();
    }
    const double made = num(*core, "__made") - before;
    const double want = cached ? 1 : double(state.iterations());
    if (made != want) state.SkipWithError("the plucks did not make the buffers expected");
    state.counters["buffers"] = made;
  });
}

void BM_PluckNewBuffer(benchmark::State& state) { pluckBench(state, false); }
BENCHMARK(BM_PluckNewBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PluckCachedBuffer(benchmark::State& state) { pluckBench(state, true); }
BENCHMARK(BM_PluckCachedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Core::render of one 128-frame quantum with 64 tones sounding (the
// governor's limit), each held for an hour, spread over four octaves.
// Reports the share of real time a quantum's render takes.
void BM_RenderSixtyFourTones(benchmark::State& state) {
  onPageThread([&] {
    std::string err;
    auto core = bootMachine(err);
    if (!core) {
      state.SkipWithError(err.c_str());
      return;
    }
    core->run(
        "for (let i = 0; i < 64; i++)"
        " __m.tone({ freq: 110 * Math.pow(2, i / 16), gain: 0.01, hold: 3600, t: __m.now() + 0.01 })");
    if (num(*core, "__m._voices()") != 64) {
      state.SkipWithError("expected 64 sounding tones");
      return;
    }
    std::vector<float> L(128), R(128);
    // Past the attacks, so every tone is in its hold.
    for (int k = 0; k < 100; k++) core->render(L.data(), R.data(), 128);
    float peak = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
      core->render(L.data(), R.data(), 128);
      peak = std::max(peak, std::abs(L[0]));
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(peak);
    if (peak == 0) state.SkipWithError("the tones were silent");
    // The share of a quantum's own duration its render takes, in percent.
    state.counters["pct_of_realtime"] = 100 * took.count() / (double(state.iterations()) * 128 / kRate);
  });
}
BENCHMARK(BM_RenderSixtyFourTones)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
