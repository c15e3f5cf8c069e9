// The four measures every carried effect is benchmarked by, each booted as
// the device boots it (see the effect test rig). Budgets: render at 48 kHz
// within 5 % of one core, also over the 60 s after the input stops (at most
// twice the cost with sound); a frame step at 500 x 140, density 2, under
// 7 ms (the kit's own smoothed cost, reported as frame_ms); the warm boot,
// scripts already cached. Each benchmark file registers them over its own
// effects, with the state that makes each fully wet.
#ifndef QV_BENCH_EFFECTS_EFFECT_BENCH_H
#define QV_BENCH_EFFECTS_EFFECT_BENCH_H

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/effects/EffectRig.h"

namespace qvbench {

using qvtest::FxInfo;
using qvtest::Rig;

// Percent of one core: elapsed time over the audio time rendered.
inline benchmark::Counter corePercent(double quanta) {
  return benchmark::Counter(quanta * 128 / 48000 / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Quanta of 128 frames of noise through the effect, after 3 s of it.
inline void renderWithSound(benchmark::State& state, const FxInfo& fx, const std::string& wet) {
  qvtest::onPageThread([&] {
    Rig rig;
    if (!rig.boot(fx, wet)) {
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

// The 60 s after the input stops, one quantum per iteration: feedback tails
// decaying toward the subnormal range.
inline void renderTail(benchmark::State& state, const FxInfo& fx, const std::string& wet) {
  qvtest::onPageThread([&] {
    Rig rig;
    if (!rig.boot(fx, wet)) {
      state.SkipWithError("boot failed");
      return;
    }
    rig.play(qvtest::noise(48000, 3, 0.3f), 3);
    std::vector<float> il(128, 0.f), ir(128, 0.f), ol(128), orr(128);
    for (auto _ : state) rig.core->render(ol.data(), orr.data(), 128, il.data(), ir.data());
    state.counters["core_pct"] = corePercent(double(state.iterations()));
  });
}

// One device frame with sound: 800 frames rendered, the page ticked (its
// timers, and a drawn frame at 500 x 140, density 2).
inline void frameStep(benchmark::State& state, const FxInfo& fx) {
  qvtest::onPageThread([&] {
    Rig rig;
    if (!rig.boot(fx)) {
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

// The boot itself, once the page scripts are in the bytecode cache.
inline void warmBoot(benchmark::State& state, const FxInfo& fx) {
  qvtest::onPageThread([&] {
    Rig rig;
    if (!rig.boot(fx)) {
      state.SkipWithError("boot failed");
      return;
    }
    for (auto _ : state) {
      if (!rig.boot(fx)) state.SkipWithError("boot failed");
    }
  });
}

}  // namespace qvbench

// Registers the four measures over effects 0 .. count-1 of a file, given
// its effectOf(state) and wet(fx).
#define QV_EFFECT_BENCHMARKS(count)                                                                                \
  void BM_RenderWithSound(benchmark::State& s) { qvbench::renderWithSound(s, effectOf(s), wet(effectOf(s))); }     \
  void BM_RenderTail(benchmark::State& s) { qvbench::renderTail(s, effectOf(s), wet(effectOf(s))); }               \
  void BM_FrameStep(benchmark::State& s) { qvbench::frameStep(s, effectOf(s)); }                                   \
  void BM_WarmBoot(benchmark::State& s) { qvbench::warmBoot(s, effectOf(s)); }                                     \
  BENCHMARK(BM_RenderWithSound)->DenseRange(0, (count)-1)->Unit(benchmark::kMicrosecond);                          \
  BENCHMARK(BM_RenderTail)->DenseRange(0, (count)-1)->Iterations(60 * 48000 / 128)->Unit(benchmark::kMicrosecond); \
  BENCHMARK(BM_FrameStep)->DenseRange(0, (count)-1)->Unit(benchmark::kMillisecond);                                \
  BENCHMARK(BM_WarmBoot)->DenseRange(0, (count)-1)->Unit(benchmark::kMillisecond)

#endif
