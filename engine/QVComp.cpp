#include "QVComp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "QVEngine.h"
#include "QVHold.h"
#include "QVParamMend.h"

namespace qv {

namespace {

constexpr float kAny = Param::kUnbounded;

// The static curve: the output level in dB for an input level x in dB.
struct Curve {
  double t, k, r;  // threshold, knee (>= 0), ratio (>= 1)

  double level(double x) const {
    const double lo = t - k * 0.5;
    if (x < lo || (k <= 0.0 && x <= t)) return x;
    if (k > 0.0 && x <= t + k * 0.5) {
      const double over = x - lo;
      return x + (1.0 / r - 1.0) * over * over / (2.0 * k);
    }
    return t + (x - t) / r;
  }
};

}  // namespace

CompNode::CompNode() : Node(NodeKind::Comp) {
  threshold = addParam("threshold", -24.0f, -kAny, kAny);
  knee = addParam("knee", 30.0f, -kAny, kAny);
  ratio = addParam("ratio", 12.0f, -kAny, kAny);
  attack = addParam("attack", 0.003f, -kAny, kAny);
  release = addParam("release", 0.25f, -kAny, kAny);
}

void CompNode::process(Engine& engine, int n) {
  engine.sumInputs(this, out, n, channels);

  // Each parameter's first value of the quantum; a non-finite one reads as
  // the previous finite value, and a non-finite automation state is mended
  // so it does not stay that way.
  Param* const ps[5] = {threshold, knee, ratio, attack, release};
  for (int j = 0; j < 5; ++j) {
    mendAutomation(*ps[j], held[j]);
    holdFinite(engine.paramBuffer(ps[j], n)[0], held[j]);
  }
  const Curve curve{held[0], std::max<double>(held[1], 0.0), std::max<double>(held[2], 1.0)};
  const double sr = engine.sampleRate;
  const double attackCoef = std::exp(-1.0 / (std::max<double>(held[3], 1e-4) * sr));
  const double releaseCoef = std::exp(-1.0 / (std::max<double>(held[4], 0.001) * sr));
  // Makeup gives back 60 % of the reduction at full scale. It is folded into
  // the per-frame exponent: 10^(-envelope/20) * 10^(makeup/20) in one step.
  const double makeupDb = -0.6 * curve.level(0.0);
  constexpr double dbToLn = std::numbers::ln10 / 20.0;
  constexpr double lnToDb = 20.0 / std::numbers::ln10;

  const bool stereo = channels == 2;
  double env = envelope;
  for (int i = 0; i < n; ++i) {
    float p = std::fabs(out[0][i]);
    if (stereo) p = std::max(p, std::fabs(out[1][i]));
    const double x = lnToDb * std::log(static_cast<double>(p) + 1e-9);  // 20 log10
    const double r = x - curve.level(x);
    // A NaN or infinite sample has no level: the envelope keeps its course
    // rather than turning NaN for good.
    if (std::isfinite(r)) {
      const double c = env < r ? attackCoef : releaseCoef;
      env = env * c + (1.0 - c) * r;
    }
    const float g = static_cast<float>(std::exp((makeupDb - env) * dbToLn));
    out[0][i] *= g;
    if (stereo) out[1][i] *= g;
  }
  envelope = env;
}

}  // namespace qv
