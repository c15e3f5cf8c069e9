// The colour, resonance and dynamics effects by the four measures of
// bench/effects/EffectBench.h, and Grit Plate's heat curve rebuilt in under
// 1 ms.
// Argument: 0 Hive Box, 1 Grit Plate, 2 Dial Drift, 3 Concrete Flight,
// 4 Steam Lid, 5 Ivy Creep.
#include <algorithm>
#include <chrono>

#include "bench/effects/EffectBench.h"
#include "tests/effects-colour/Colour.h"

namespace {

using qvtest::FxInfo;
using qvtest::Rig;

const FxInfo& effectOf(const benchmark::State& state) { return *qvtest::kColourEffects[state.range(0)]; }
std::string wet(const FxInfo& fx) { return "{\"" + qvtest::mixKey(fx) + "\":1,\"k3:Moon\":0.5}"; }

QV_EFFECT_BENCHMARKS(6);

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
