#include "QVOsc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QVEngine.h"
#include "QVHold.h"
#include "QVParamMend.h"
#include "QVSchedule.h"
#include "QVVec.h"

namespace qv {

namespace {

constexpr float kAny = Param::kUnbounded;

// sin(2π·p) for p in [0, 1), to double precision (the series below stops
// 4e-14 short of the true value at worst). Branch-free, so a loop of them
// vectorises, which a call into the maths library would not.
inline double sinTurn(double p) {
  const double t = p - 0.5;  // sin(2πp) = −sin(2πt), t in [−0.5, 0.5)
  const double a = std::fabs(t);
  const double r = std::copysign(std::min(a, 0.5 - a), t);  // sin(π − x) = sin(x): |r| ≤ 0.25
  const double x = 2.0 * 3.14159265358979323846 * r;        // |x| ≤ π/2
  const double x2 = x * x;
  // Taylor series of sin to x^17, by Horner's rule.
  double s = 1.0 / 355687428096000.0;  // 1/17!
  s = s * x2 - 1.0 / 1307674368000.0;  // 1/15!
  s = s * x2 + 1.0 / 6227020800.0;     // 1/13!
  s = s * x2 - 1.0 / 39916800.0;       // 1/11!
  s = s * x2 + 1.0 / 362880.0;         // 1/9!
  s = s * x2 - 1.0 / 5040.0;           // 1/7!
  s = s * x2 + 1.0 / 120.0;            // 1/5!
  s = s * x2 - 1.0 / 6.0;              // 1/3!
  s = s * x2 + 1.0;
  return -(s * x);
}

// The polynomial band-limited step: the correction that smooths a unit jump
// at phase 0 over one phase step dt either side.
inline double blep(double t, double dt) {
  if (t < dt) {
    const double u = t / dt;
    return 2.0 * u - u * u - 1.0;
  }
  if (t > 1.0 - dt) {
    const double u = (t - 1.0) / dt;
    return u * u + 2.0 * u + 1.0;
  }
  return 0.0;
}

// The phase taken back into [0, 1) whatever the sign of the step: x less
// floor(x). The step is at most half a period, so x is within one period of
// [0, 1) and one correction either way is that floor, without its call.
inline double wrapPhase(double x) {
  if (x >= 1.0) return x - 1.0;
  if (x < 0.0) {
    x += 1.0;
    return x < 1.0 ? x : 0.0;  // a tiny negative x comes back as 1 - ε, which rounds to 1
  }
  return x;
}

}  // namespace

OscNode::OscNode() : SourceNode(NodeKind::Osc) {
  frequency = addParam("frequency", 440.0f, -kAny, kAny);
  detune = addParam("detune", 0.0f, -kAny, kAny);
}

OscNode::~OscNode() { delete waveTable; }

void OscNode::setProp(const char* name, double, const float*, int) {
  static const char* const kNames[] = {"sine", "square", "sawtooth", "triangle"};
  for (int32_t w = 0; w < 4; ++w)
    if (std::strcmp(name, kNames[w]) == 0) waveform = w;
}

void* OscNode::swapObject(CmdKind kind, void* object, int32_t) {
  if (kind != CmdKind::SetWave) return object;
  auto* table = dynamic_cast<WaveTable*>(static_cast<Owned*>(object));
  if (object && !table) return object;  // not a wave table: hand it back untouched
  WaveTable* old = waveTable;
  waveTable = table;
  waveform = Custom;
  // Only levels whose whole period is present are read.
  tableLevels = 0;
  if (table) {
    const size_t whole = table->tables.size() / WaveTable::kLevelLength;
    tableLevels = static_cast<int32_t>(std::min(table->harmonics.size(), whole));
  }
  return old;
}

void OscNode::process(Engine& engine, int n) {
  vclear(out[0], n);
  channels = 1;
  PlayWindow w;
  if (!playWindow(*this, engine, n, w)) return;

  // A NaN held in the automation would outlast any later glide.
  mendAutomation(*frequency, heldFrequency);
  mendAutomation(*detune, heldDetune);
  const float* fb = engine.paramBuffer(frequency, n);
  const float* db = engine.paramBuffer(detune, n);
  const double sr = engine.sampleRate;
  const double nyquist = sr * 0.5;
  // The phase step of each frame: frequency (detuned) over the rate, the
  // frequency limited to ±half the rate.
  auto stepOf = [&](float fv, float dv) {
    double f = holdFinite(fv, heldFrequency);
    const float d = holdFinite(dv, heldDetune);
    if (d != 0.0f) f *= std::exp2(static_cast<double>(d) / 1200.0);
    if (std::isnan(f))  // 0 Hz detuned by an infinite factor
      f = 0.0;
    return std::clamp(f, -nyquist, nyquist) / sr;
  };
  alignas(32) double step[128];
  if ((frequency->blockConstant || frequency->blockFlat) && (detune->blockConstant || detune->blockFlat)) {
    const double s = stepOf(fb[0], db[0]);
    for (int i = w.first; i < w.last; ++i) step[i] = s;
  } else {
    for (int i = w.first; i < w.last; ++i) step[i] = stepOf(fb[i], db[i]);
  }
  advance(step, w.first, w.last);

  float* o = out[0];
  const double* ph = phases;
  switch (waveform == Custom && tableLevels == 0 ? Sine : waveform) {
    case Square:
      for (int i = w.first; i < w.last; ++i) {
        const double p = ph[i];
        const double dt = std::fabs(step[i]);
        double q = p + 0.5;
        if (q >= 1.0) q -= 1.0;
        o[i] = static_cast<float>((p < 0.5 ? 1.0 : -1.0) + blep(p, dt) - blep(q, dt));
      }
      break;
    case Sawtooth:
      for (int i = w.first; i < w.last; ++i) {
        const double p = ph[i];
        o[i] = static_cast<float>((2.0 * p - 1.0) - blep(p, std::fabs(step[i])));
      }
      break;
    case Triangle:  // 4p − 1 below half a period, 3 − 4p above, without a branch
      for (int i = w.first; i < w.last; ++i) o[i] = static_cast<float>(1.0 - 4.0 * std::fabs(ph[i] - 0.5));
      break;
    case Custom: renderCustom(step, w.first, w.last); break;
    default:
      for (int i = w.first; i < w.last; ++i) o[i] = static_cast<float>(sinTurn(ph[i]));
      break;
  }
  if (w.stops) ended = true;
}

// The phase of every frame first, then the waveform from it: the running sum
// is the only part that cannot be computed frames at a time.
void OscNode::advance(const double* step, int first, int last) {
  double p = phase;
  for (int i = first; i < last; ++i) {
    phases[i] = p;
    p = wrapPhase(p + step[i]);
  }
  phase = p;
}

// Reads the level whose harmonics stay below half the rate: the first whose
// harmonic count is at most (rate / 2) / |f|, else the last (poorest) one.
void OscNode::renderCustom(const double* step, int first, int last) {
  const int32_t* harmonics = waveTable->harmonics.data();
  const float* tables = waveTable->tables.data();
  double levelStep = -1.0;
  const float* table = tables;
  for (int i = first; i < last; ++i) {
    const double a = std::fabs(step[i]);
    if (a != levelStep) {
      levelStep = a;
      // (rate / 2) / |f| with |f| = |step| · rate.
      const double h = a > 0.0 ? 0.5 / a : 1e9;
      int32_t level = tableLevels - 1;
      for (int32_t l = 0; l < tableLevels; ++l)
        if (harmonics[l] <= h) {
          level = l;
          break;
        }
      table = tables + static_cast<size_t>(level) * WaveTable::kLevelLength;
    }
    const double x = phases[i] * WaveTable::kLevelLength;
    const int32_t k = static_cast<int32_t>(x);
    const double frac = x - k;
    const float s0 = table[k & (WaveTable::kLevelLength - 1)];
    const float s1 = table[(k + 1) & (WaveTable::kLevelLength - 1)];
    out[0][i] = static_cast<float>(s0 * (1.0 - frac) + s1 * frac);
  }
}

}  // namespace qv
