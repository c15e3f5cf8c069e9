#include "QVBiquad.h"

#include <algorithm>
#include <cmath>

#include "QVEngine.h"
#include "QVHold.h"
#include "QVParamMend.h"

namespace qv {

namespace {

constexpr float kAny = Param::kUnbounded;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;

constexpr std::string_view kTypeNames[] = {"lowpass", "highpass", "bandpass", "notch",
                                           "allpass", "peaking",  "lowshelf", "highshelf"};

} // namespace

BiquadNode::BiquadNode() : Node(NodeKind::Biquad) {
  frequency = addParam("frequency", 350.0f, 0.0f, 24000.0f);
  Q = addParam("Q", 1.0f, -kAny, kAny);
  gain = addParam("gain", 0.0f, -kAny, kAny);
  detune = addParam("detune", 0.0f, -kAny, kAny);
}

void BiquadNode::setProp(const char* name, double, const float*, int) { setKind(name); }

void BiquadNode::setKind(std::string_view name) {
  for (int32_t t = 0; t < 8; ++t)
    if (name == kTypeNames[t])
      type = t;
  lastFrequency = -1.0f;
}

void BiquadNode::coefs(double sr, double f, double q, double g) {
  const double top = 0.4999 * sr;
  const double fc = f > top ? top : (f >= 1.0 ? f : 1.0); // NaN counts as 1 Hz
  const double w = 2.0 * kPi * fc / sr;
  const double sn = std::sin(w);
  const double cs = std::cos(w);

  // 10^(Q/20) and 10^(G/40) change only with Q and gain, not with the
  // frequency an audio-rate input may be moving every few frames.
  auto qPower = [&] {
    if (!powQValid || powQFrom != q) {
      powQ = std::pow(10.0, q / 20.0);
      powQFrom = q;
      powQValid = true;
    }
    return powQ;
  };
  auto gainA = [&] {
    if (!powAValid || powAFrom != g) {
      powA = std::pow(10.0, g / 40.0);
      powAFrom = g;
      powAValid = true;
    }
    return powA;
  };

  double nb0, nb1, nb2, na0, na1, na2;
  switch (type) {
  case Lowpass:
  case Highpass: {
    const double alpha = sn / (2.0 * qPower()); // Q in decibels
    const double c = type == Lowpass ? 1.0 - cs : 1.0 + cs;
    nb0 = c / 2.0;
    nb1 = type == Lowpass ? c : -c;
    nb2 = c / 2.0;
    na0 = 1.0 + alpha;
    na1 = -2.0 * cs;
    na2 = 1.0 - alpha;
    break;
  }
  case Bandpass:
  case Notch:
  case Allpass:
  case Peaking: {
    const double alpha = sn / (2.0 * std::max(q, 1e-4));
    na1 = -2.0 * cs;
    if (type == Bandpass) {
      nb0 = alpha, nb1 = 0.0, nb2 = -alpha;
      na0 = 1.0 + alpha, na2 = 1.0 - alpha;
    } else if (type == Notch) {
      nb0 = 1.0, nb1 = -2.0 * cs, nb2 = 1.0;
      na0 = 1.0 + alpha, na2 = 1.0 - alpha;
    } else if (type == Allpass) {
      nb0 = 1.0 - alpha, nb1 = -2.0 * cs, nb2 = 1.0 + alpha;
      na0 = 1.0 + alpha, na2 = 1.0 - alpha;
    } else {
      const double A = gainA();
      nb0 = 1.0 + alpha * A, nb1 = -2.0 * cs, nb2 = 1.0 - alpha * A;
      na0 = 1.0 + alpha / A, na2 = 1.0 - alpha / A;
    }
    break;
  }
  default: { // the shelves, slope 1: αS = (sn / 2) · √2
    const double A = gainA();
    const double k = 2.0 * std::sqrt(A) * (sn / 2.0 * kSqrt2);
    const double p = A + 1.0, m = A - 1.0;
    if (type == Lowshelf) {
      nb0 = A * (p - m * cs + k);
      nb1 = 2.0 * A * (m - p * cs);
      nb2 = A * (p - m * cs - k);
      na0 = p + m * cs + k;
      na1 = -2.0 * (m + p * cs);
      na2 = p + m * cs - k;
    } else {
      nb0 = A * (p + m * cs + k);
      nb1 = -2.0 * A * (m + p * cs);
      nb2 = A * (p + m * cs - k);
      na0 = p - m * cs + k;
      na1 = 2.0 * (m - p * cs);
      na2 = p - m * cs - k;
    }
    break;
  }
  }
  b0 = nb0 / na0;
  b1 = nb1 / na0;
  b2 = nb2 / na0;
  a1 = na1 / na0;
  a2 = na2 / na0;
}

// Runs the current coefficients over frames [from, to) of channel c of out,
// in place. A channel whose output stops being finite starts again from rest.
void BiquadNode::filter(int c, int from, int to) {
  double z1 = s1[c], z2 = s2[c];
  const double B0 = b0, B1 = b1, B2 = b2, A1 = a1, A2 = a2;
  float* x = out[c];
  for (int i = from; i < to; ++i) {
    const double in = x[i];
    double y = B0 * in + z1;
    z1 = B1 * in - A1 * y + z2;
    z2 = B2 * in - A2 * y;
    if (!std::isfinite(y)) {
      z1 = z2 = 0.0;
      y = 0.0;
    }
    x[i] = static_cast<float>(y);
  }
  s1[c] = z1;
  s2[c] = z2;
}

void BiquadNode::process(Engine& engine, int n) {
  engine.sumInputs(this, out, n, channels);
  // A NaN silences the filter while it lasts, but must not outlast the next
  // glide.
  Param* const mended[3] = {frequency, Q, gain};
  for (int j = 0; j < 3; ++j)
    mendGlides(*mended[j], held[j]);
  mendGlides(*detune, heldDetune);
  const float* fb = engine.paramBuffer(frequency, n);
  const float* qb = engine.paramBuffer(Q, n);
  const float* gb = engine.paramBuffer(gain, n);
  const float* db = engine.paramBuffer(detune, n);
  for (int j = 0; j < 3; ++j)
    if (std::isfinite(mended[j]->value))
      held[j] = mended[j]->value;
  const double sr = engine.sampleRate;
  const bool constant = frequency->blockConstant && Q->blockConstant && gain->blockConstant && detune->blockConstant;

  // Coefficients follow the parameters at most every fourth frame (and at
  // once after a type change); the frames between two changes run as one.
  int runStart = 0;
  const int checks = constant ? 1 : n; // constant blocks can only change at frame 0
  for (int i = 0; i < checks; ++i) {
    const float d = holdFinite(db[i], heldDetune);
    float f = fb[i];
    if (d != 0.0f)
      f *= std::exp2(d / 1200.0f);
    if (std::isnan(f)) // 0 Hz detuned by an infinite factor
      f = 0.0f;
    const float q = qb[i], g = gb[i];
    const bool moved = !(f == lastFrequency && q == lastQ && g == lastGain); // NaN counts as moved
    if (moved && ((i & 3) == 0 || lastFrequency < 0.0f)) {
      for (int c = 0; c < channels; ++c)
        filter(c, runStart, i);
      runStart = i;
      coefs(sr, f, q, g);
      lastFrequency = f;
      lastQ = q;
      lastGain = g;
    }
  }
  for (int c = 0; c < channels; ++c)
    filter(c, runStart, n);
}

} // namespace qv
