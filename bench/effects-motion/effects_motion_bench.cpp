// The rhythm and movement effects by the four measures of
// bench/effects/EffectBench.h.
// Argument: 0 Paper Blades, 1 Copy Tray, 2 Night Train, 3 Late Ear,
// 4 Far Karaoke.
#include "bench/effects/EffectBench.h"
#include "tests/effects-motion/Motion.h"

namespace {

using qvtest::FxInfo;

const FxInfo& effectOf(const benchmark::State& state) { return *qvtest::kMotionEffects[state.range(0)]; }
std::string wet(const FxInfo& fx) { return qvtest::wetState(fx); }

QV_EFFECT_BENCHMARKS(5);

}  // namespace
