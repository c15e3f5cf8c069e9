// The rhythm and movement effects, each booted as the device boots it (see
// the effect test rig). Budgets: render at 48 kHz within 5 % of one core,
// also over the 60 s after the input stops (at most twice the cost with
// sound); a frame step at 500 x 140, density 2, under 7 ms (the kit's own
// smoothed cost, reported as frame_ms); the warm boot, scripts cached.
//
// Argument: 0 Paper Blades, 1 Copy Tray, 2 Night Train, 3 Late Ear,
// 4 Far Karaoke.
#include <benchmark/benchmark.h>

#include "tests/effects-motion/Motion.h"

namespace {

using qvtest::FxInfo;
using qvtest::Rig;

const FxInfo& effectOf(const benchmark::State& state) { return *qvtest::kMotionEffects[state.range(0)]; }

// Percent of one core: elapsed time over the audio time rendered.
benchmark::Counter corePercent(double quanta) {
  return benchmark::Counter(quanta * 128 / 48000 / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Quanta of 128 frames of noise through the effect, after 3 s of it.
void BM_RenderWithSound(benchmark::State& state) {
  qvtest::onPageThread([&] {
    Rig rig;
    if (!rig.boot(effectOf(state), qvtest::wetState(effectOf(state)))) {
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
BENCHMARK(BM_RenderWithSound)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// The 60 s after the input stops, one quantum per iteration: feedback tails
// decaying toward the subnormal range.
void BM_RenderTail(benchmark::State& state) {
  qvtest::onPageThread([&] {
    Rig rig;
    if (!rig.boot(effectOf(state), qvtest::wetState(effectOf(state)))) {
      state.SkipWithError("boot failed");
      return;
    }
    rig.play(qvtest::noise(48000, 3, 0.3f), 3);
    std::vector<float> il(128, 0.f), ir(128, 0.f), ol(128), orr(128);
    for (auto _ : state) rig.core->render(ol.data(), orr.data(), 128, il.data(), ir.data());
    state.counters["core_pct"] = corePercent(double(state.iterations()));
  });
}
BENCHMARK(BM_RenderTail)->DenseRange(0, 4)->Iterations(60 * 48000 / 128)->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_FrameStep)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_WarmBoot)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
