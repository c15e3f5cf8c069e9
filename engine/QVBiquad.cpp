#include "QVBiquad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QVEngine.h"
#include "QVHold.h"
#include "QVVec.h"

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

// Runs the quantum's segments over every channel of out, in place. A channel
// whose output stops being finite starts again from rest: the fast forms
// leave that check out, so when any output is not finite the quantum runs
// again, from the saved state and input, with the check.
void BiquadNode::filter(const Plan& p, int n) {
  alignas(32) float saved[2][kQuantum];
  const double saved1[2] = {s1[0], s1[1]}, saved2[2] = {s2[0], s2[1]};
  const size_t bytes = sizeof(float) * static_cast<size_t>(n);
  for (int c = 0; c < channels; ++c)
    std::memcpy(saved[c], out[c], bytes);
  float* const rows[2] = {out[0], out[1]};
  for (int k = 0; k < p.count; ++k) {
    const int to = k + 1 < p.count ? p.start[k + 1] : n;
    if (channels == 2)
      biquadFast<2>(p.coefs[k], s1, s2, rows, p.start[k], to);
    else
      biquadFast<1>(p.coefs[k], s1, s2, rows, p.start[k], to);
  }
  bool finite = true;
  for (int c = 0; c < channels; ++c)
    finite = finite && biquadFinite(out[c], 0, n);
  if (finite)
    return;
  for (int c = 0; c < channels; ++c) {
    std::memcpy(out[c], saved[c], bytes);
    s1[c] = saved1[c];
    s2[c] = saved2[c];
  }
  filterChecked(p, n);
}

// The checked recursion, one channel and one segment at a time.
void BiquadNode::filterChecked(const Plan& p, int n) {
  for (int c = 0; c < channels; ++c)
    for (int k = 0; k < p.count; ++k)
      biquadChecked(p.coefs[k], s1[c], s2[c], out[c], p.start[k], k + 1 < p.count ? p.start[k + 1] : n);
}

// The same for this biquad and the one it feeds, in one pass: this node's
// output stays in its own out, next's goes to next's out. Each run covers
// frames in which neither biquad's coefficients change.
void BiquadNode::filterWith(BiquadNode& next, const Plan& mine, const Plan& theirs, int n) {
  alignas(32) float saved[2][kQuantum];
  const double saved1[2] = {s1[0], s1[1]}, saved2[2] = {s2[0], s2[1]};
  const double nextSaved1[2] = {next.s1[0], next.s1[1]}, nextSaved2[2] = {next.s2[0], next.s2[1]};
  const size_t bytes = sizeof(float) * static_cast<size_t>(n);
  for (int c = 0; c < channels; ++c)
    std::memcpy(saved[c], out[c], bytes);
  float* const rows[2] = {out[0], out[1]};
  float* const nextRows[2] = {next.out[0], next.out[1]};
  int a = 0, b = 0;
  for (int at = 0; at < n;) {
    const int endA = a + 1 < mine.count ? mine.start[a + 1] : n;
    const int endB = b + 1 < theirs.count ? theirs.start[b + 1] : n;
    const int end = std::min(endA, endB);
    if (channels == 2)
      biquadPairFast<2>(mine.coefs[a], s1, s2, theirs.coefs[b], next.s1, next.s2, rows, nextRows, at, end);
    else
      biquadPairFast<1>(mine.coefs[a], s1, s2, theirs.coefs[b], next.s1, next.s2, rows, nextRows, at, end);
    at = end;
    a += end == endA ? 1 : 0;
    b += end == endB ? 1 : 0;
  }
  bool finite = true;
  for (int c = 0; c < channels; ++c)
    finite = finite && biquadFinite(out[c], 0, n) && biquadFinite(next.out[c], 0, n);
  if (finite)
    return;
  for (int c = 0; c < channels; ++c) {
    std::memcpy(out[c], saved[c], bytes);
    s1[c] = saved1[c];
    s2[c] = saved2[c];
    next.s1[c] = nextSaved1[c];
    next.s2[c] = nextSaved2[c];
  }
  filterChecked(mine, n);
  for (int c = 0; c < channels; ++c)
    std::memcpy(next.out[c], out[c], bytes);
  next.filterChecked(theirs, n);
}

// Fills the parameter blocks and works out the coefficients of the quantum.
// They follow the parameters at most every fourth frame (and at once after a
// type change); the frames between two changes run as one segment.
void BiquadNode::plan(Engine& engine, int n, Plan& p) {
  const float* fb = engine.paramBuffer(frequency, n);
  const float* qb = engine.paramBuffer(Q, n);
  const float* gb = engine.paramBuffer(gain, n);
  const float* db = engine.paramBuffer(detune, n);
  const double sr = engine.sampleRate;
  const bool constant = frequency->blockConstant && Q->blockConstant && gain->blockConstant && detune->blockConstant;

  p.count = 1;
  p.start[0] = 0;
  p.coefs[0] = {b0, b1, b2, a1, a2};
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
      coefs(sr, f, q, g);
      if (i > p.start[p.count - 1]) // a change at frame 0 replaces the coefficients held
        p.start[p.count++] = i;
      p.coefs[p.count - 1] = {b0, b1, b2, a1, a2};
      lastFrequency = f;
      lastQ = q;
      lastGain = g;
    }
  }
}

// The biquad this one can render in its own pass: the only node it feeds, a
// biquad fed by nothing else, whose parameters take no audio-rate input. Such
// a biquad is only ever pulled by that one, so that one is being pulled right
// now and renders just after this one returns, from this one's output alone.
BiquadNode* BiquadNode::partner(const Engine& engine) const {
  if (outputs.size() != 1 || outputs[0].second)
    return nullptr;
  Node* next = outputs[0].first;
  if (next == this || next->kind != NodeKind::Biquad || next->stamp != engine.stamp || next->inputs.size() != 1 ||
      next->inputs[0] != this)
    return nullptr;
  for (const Param* p : next->params)
    if (!p->sources.empty())
      return nullptr;
  auto* biquad = static_cast<BiquadNode*>(next);
  return biquad->renderedAhead == engine.stamp ? nullptr : biquad;
}

void BiquadNode::process(Engine& engine, int n) {
  if (renderedAhead == engine.stamp)
    return; // the biquad feeding this one rendered it already
  engine.sumInputs(this, out, n, channels);
  Plan mine;
  plan(engine, n, mine);

  BiquadNode* next = partner(engine);
  if (!next) {
    filter(mine, n);
    return;
  }

  // Two biquads in series: next's input is exactly this one's output, which
  // is what its own input sum would have copied.
  Plan theirs;
  next->plan(engine, n, theirs);
  next->channels = channels;
  if (channels == 1)
    vclear(next->out[1], n);
  filterWith(*next, mine, theirs, n);
  next->renderedAhead = engine.stamp;
}

} // namespace qv
