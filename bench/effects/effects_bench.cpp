// The echo effects by the four measures of EffectBench.h.
// Argument: 0 Hill Signals, 1 White Street, 2 Coil Tumble, 3 Hall Light,
// 4 Bin Shaft.
#include "bench/effects/EffectBench.h"

namespace {

using qvtest::FxInfo;

const FxInfo* const kEffects[] = {&qvtest::kHillSignals, &qvtest::kWhiteStreet, &qvtest::kCoilTumble,
                                  &qvtest::kHallLight, &qvtest::kBinShaft};

const FxInfo& effectOf(const benchmark::State& state) { return *kEffects[state.range(0)]; }
std::string wet(const FxInfo& fx) { return "{\"" + qvtest::mixKey(fx) + "\":1}"; }

QV_EFFECT_BENCHMARKS(5);

}  // namespace
