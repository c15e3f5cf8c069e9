// The colour, resonance and dynamics effects, each booted as the device
// boots it (see the effect test rig). Budgets: render at 48 kHz within 5 %
// of one core, also over the 60 s after the input stops (at most twice the
// cost with sound); a frame step at 500 x 140, density 2, under 7 ms (the
// kit's own smoothed cost, reported as frame_ms); the warm boot, scripts
// already cached; Grit Plate's heat curve rebuilt in under 1 ms.
//
// Argument: 0 Hive Box, 1 Grit Plate, 2 Dial Drift, 3 Concrete Flight,
// 4 Steam Lid, 5 Ivy Creep.
#include <benchmark/benchmark.h>

#include <chrono>

#include "tests/effects-colour/Colour.h"

namespace {

using qvtest::FxInfo;
using qvtest::Rig;

const FxInfo& effectOf(const benchmark::State& state) { return *qvtest::kColourEffects[state.range(0)]; }

std::string wet(const FxInfo& fx) { return "{\"" + qvtest::mixKey(fx) + "\":1,\"k3:Moon\":0.5}"; }

// Percent of one core: elapsed time over the audio time rendered.
benchmark::Counter corePercent(double quanta) {
  return benchmark::Counter(quanta * 128 / 48000 / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Quanta of 128 frames of noise through the effect, after 3 s of it.
void BM_RenderWithSound(benchmark::State& state) {
  qvtest::onPageThread([&] {
    Rig rig;
    if (!rig.boot(effectOf(state), wet(effectOf(state)))) {
      state.SkipWithError("boot failed");
      return;
    }
    qvtest::Signal in = qvtest::noise(48000, 3, 0.3f);
    rig.play(in, 3);
    std::vector<float> il(in.L.begin(), in.L.begin() + 48000), ir(in.R.begin(), in.R.begin() + 48000);
    std::vector<float> ol(128), orr(128);
    size_t at = 0;
    for (auto _ : state) {
      rig.core->render(ol.data(), orr.data(), 128, il.data() + at, ir.data() + at);
      at = (at + 128) % (48000 - 128);
    }
    state.counters["core_pct"] = corePercent(double(state.iterations()));
  });
}
BENCHMARK(BM_RenderWithSound)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The 60 s after the input stops, one quantum per iteration.
void BM_RenderTail(benchmark::State& state) {
  qvtest::onPageThread([&] {
    Rig rig;
    if (!rig.boot(effectOf(state), wet(effectOf(state)))) {
      state.SkipWithError("boot failed");
      return;
    }
    rig.play(qvtest::noise(48000, 3, 0.3f), 3);
    std::vector<float> il(128, 0.f), ir(128, 0.f), ol(128), orr(128);
    for (auto _ : state) rig.core->render(ol.data(), orr.data(), 128, il.data(), ir.data());
    state.counters["core_pct"] = corePercent(double(state.iterations()));
  });
}
BENCHMARK(BM_RenderTail)->DenseRange(0, 5)->Iterations(60 * 48000 / 128)->Unit(benchmark::kMicrosecond);

// One device frame with sound: 800 frames rendered, the page ticked (its
// timers, and a drawn frame at 500 x 140, density 2).
void BM_FrameStep(benchmark::State& state) {
  qvtest::onPageThread([&] {
    Rig rig;
    if (!rig.boot(effectOf(state))) {
      state.SkipWithError("boot failed");
      return;
    }
    qvtest::Signal in = qvtest::noise(48000, 2, 0.3f);
    rig.play(in, 2);
    for (auto _ : state) {
      rig.play(in, 1.0 / 60);
      if (rig.outL.size() > 48000 * 10) rig.clearOutput();
    }
    state.counters["frame_ms"] = rig.num("QV._m._perf().cost");
    state.counters["skip"] = rig.num("QV._m._perf().skip");
  });
}
BENCHMARK(BM_FrameStep)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// The boot itself, once the page scripts are in the bytecode cache.
void BM_WarmBoot(benchmark::State& state) {
  qvtest::onPageThread([&] {
    Rig rig;
    if (!rig.boot(effectOf(state))) {
      state.SkipWithError("boot failed");
      return;
    }
    for (auto _ : state) {
      if (!rig.boot(effectOf(state))) state.SkipWithError("boot failed");
    }
  });
}
BENCHMARK(BM_WarmBoot)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

// Grit Plate's heat curve rebuilt: the 0.3 s timer, caught as the effect
// registers it, run directly after a touch of the plate marked the curve
// dirty. Includes the curve's trip to the engine.
const char* const kCatchRebuild = R"js((function () {
  const define = QV.define;
  QV.define = function caughtDefine(d) {
    const build = d.build;
    d.build = function caughtBuild(m) {
      const every = m.every;
      m.every = function caughtEvery(s, fn) {
        if (s === 0.3) globalThis.__rebuild = fn;
        return every(s, fn);
      };
      return build(m);
    };
    return define(d);
  };
})();
)js";

void BM_GritPlateCurveRebuild(benchmark::State& state) {
  qvtest::onPageThread([&] {
    Rig rig;
    rig.cacheEffect(qvtest::kGritPlate.file,
                    std::string(kCatchRebuild) + readAny(std::string("public/effects/fx/") + qvtest::kGritPlate.file));
    if (!rig.boot(qvtest::kGritPlate)) {
      state.SkipWithError("boot failed");
      return;
    }
    rig.idle(0.5);
    double worst = 0;
    for (auto _ : state) {
      state.PauseTiming();
      rig.pointer("pointerdown", 300, 20, 1);
      rig.pointer("pointerup", 300, 20, 0);
      state.ResumeTiming();
      auto t0 = std::chrono::steady_clock::now();
      rig.run("__rebuild()");
      worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["worst_ms"] = worst;
  });
}
BENCHMARK(BM_GritPlateCurveRebuild)->Unit(benchmark::kMicrosecond);

}  // namespace
