#include "QVBiquad.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QVEngine.h"
#include "QVHold.h"
#include "QVParamMend.h"
#include "QVVec.h"

namespace qv {

namespace {

constexpr float kAny = Param::kUnbounded;
constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;

constexpr std::string_view kTypeNames[] = {"lowpass", "highpass", "bandpass", "notch",
                                           "allpass", "peaking",  "lowshelf", "highshelf"};

}  // namespace

BiquadNode::BiquadNode() : Node(NodeKind::Biquad) {
  frequency = addParam("frequency", 350.0f, 0.0f, 24000.0f);
  Q = addParam("Q", 1.0f, -kAny, kAny);
  gain = addParam("gain", 0.0f, -kAny, kAny);
  detune = addParam("detune", 0.0f, -kAny, kAny);
}

void BiquadNode::setProp(const char* name, double, const float*, int) { setKind(name); }

void BiquadNode::setKind(std::string_view name) {
  for (int32_t t = 0; t < 8; ++t)
    if (name == kTypeNames[t]) type = t;
  lastFrequency = -1.0f;
}

void BiquadNode::coefs(double sr, double f, double q, double g) {
  const double top = 0.4999 * sr;
  const double fc = f > top ? top : (f >= 1.0 ? f : 1.0);  // NaN counts as 1 Hz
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
      const double alpha = sn / (2.0 * qPower());  // Q in decibels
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
    default: {  // the shelves, slope 1: αS = (sn / 2) · √2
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

// The fast forms of the recursion leave out the reset of a channel whose
// output stops being finite. So the input and state of the quantum are saved
// first, and when any output is not finite the quantum runs again from them
// with the check, segment by segment.
struct BiquadNode::Saved {
  alignas(32) float in[2][kQuantum];
  double s1[2], s2[2];

  void take(const BiquadNode& b, int n) {
    for (int c = 0; c < b.channels; ++c) std::memcpy(in[c], b.out[c], sizeof(float) * static_cast<size_t>(n));
    for (int c = 0; c < 2; ++c) {
      s1[c] = b.s1[c];
      s2[c] = b.s2[c];
    }
  }
  void restore(BiquadNode& b, int n) const {
    for (int c = 0; c < b.channels; ++c) std::memcpy(b.out[c], in[c], sizeof(float) * static_cast<size_t>(n));
    for (int c = 0; c < 2; ++c) {
      b.s1[c] = s1[c];
      b.s2[c] = s2[c];
    }
  }
};

bool BiquadNode::finite(int n) const {
  bool all = true;
  for (int c = 0; c < channels; ++c) all = all && biquadFinite(out[c], 0, n);
  return all;
}

// The current coefficients over frames [from, to) of every channel of out,
// in place.
void BiquadNode::filter(int from, int to, Run run) {
  const BiquadCoefs k{b0, b1, b2, a1, a2};
  float* const rows[2] = {out[0], out[1]};
  if (run == Run::Checked)
    for (int c = 0; c < channels; ++c) biquadChecked(k, s1[c], s2[c], out[c], from, to);
  else if (channels == 2)
    biquadFast<2>(k, s1, s2, rows, from, to);
  else
    biquadFast<1>(k, s1, s2, rows, from, to);
}

// The checked recursion, one channel and one segment at a time.
void BiquadNode::filterChecked(const Plan& p, int n) {
  for (int c = 0; c < channels; ++c)
    for (int k = 0; k < p.count; ++k)
      biquadChecked(p.coefs[k], s1[c], s2[c], out[c], p.start[k], k + 1 < p.count ? p.start[k + 1] : n);
}

// Fills the four parameter blocks, once per quantum: a biquad may fill those
// of the one it feeds ahead of time (partner). A NaN silences the filter
// while it lasts, but must not outlast the next glide.
void BiquadNode::fillParams(Engine& engine, int n) {
  if (paramsStamp == engine.stamp) return;
  paramsStamp = engine.stamp;
  Param* const mended[3] = {frequency, Q, gain};
  for (int j = 0; j < 3; ++j) mendGlides(*mended[j], held[j]);
  mendGlides(*detune, heldDetune);
  engine.paramBuffer(frequency, n);
  engine.paramBuffer(Q, n);
  engine.paramBuffer(gain, n);
  engine.paramBuffer(detune, n);
  for (int j = 0; j < 3; ++j)
    if (std::isfinite(mended[j]->value)) held[j] = mended[j]->value;
}

// Works out the coefficients of the quantum from the filled parameter
// blocks. They follow the parameters at most every fourth frame (and at once
// after a type change); the frames between two changes form one segment.
// Unless run is None, each segment is filtered as soon as it is complete, so
// its recursion overlaps the computation of the next coefficients.
void BiquadNode::plan(Engine& engine, int n, Plan& p, Run run) {
  const float* fb = frequency->block;
  const float* qb = Q->block;
  const float* gb = gain->block;
  const float* db = detune->block;
  const double sr = engine.sampleRate;
  // Blocks that hold one value throughout can only change at frame 0.
  const bool constant = steady();

  p.count = 1;
  p.start[0] = 0;
  p.coefs[0] = {b0, b1, b2, a1, a2};
  const int checks = constant ? 1 : n;  // constant blocks can only change at frame 0
  for (int i = 0; i < checks; ++i) {
    const float d = holdFinite(db[i], heldDetune);
    float f = fb[i];
    if (d != 0.0f) f *= std::exp2(d / 1200.0f);
    if (std::isnan(f))  // 0 Hz detuned by an infinite factor
      f = 0.0f;
    const float q = qb[i], g = gb[i];
    const bool moved = !(f == lastFrequency && q == lastQ && g == lastGain);  // NaN counts as moved
    if (moved && ((i & 3) == 0 || lastFrequency < 0.0f)) {
      const int runStart = p.start[p.count - 1];
      if (run != Run::None && runStart < i) filter(runStart, i, run);
      coefs(sr, f, q, g);
      if (i > runStart)  // a change at frame 0 replaces the coefficients held
        p.start[p.count++] = i;
      if (run != Run::Checked)  // nothing runs these segments again
        p.coefs[p.count - 1] = {b0, b1, b2, a1, a2};
      lastFrequency = f;
      lastQ = q;
      lastGain = g;
    }
  }
  if (run != Run::None) filter(p.start[p.count - 1], n, run);
}

// Every parameter block holds one value for the whole quantum: the
// coefficients can change only at its first frame. (A block the engine
// filled with a constant counts even when that constant is not finite, as
// it always has: the checked rerun below handles what it leads to.)
bool BiquadNode::steady() const {
  for (const Param* p : params)
    if (!p->blockConstant && !p->blockFlat) return false;
  return true;
}

// The biquad this one (whose blocks are steady) renders in its own pass:
// the only node this one feeds, when that is a biquad fed by nothing else,
// whose parameters take no audio-rate input and whose blocks are steady too.
// Only that biquad ever pulls this one, so it is being pulled right now and
// renders just after this one returns, from this one's output alone; its
// parameter blocks, which depend on nothing rendered, are filled here.
BiquadNode* BiquadNode::partner(Engine& engine, int n) const {
  if (outputs.size() != 1 || outputs[0].second) return nullptr;
  Node* next = outputs[0].first;
  if (next == this || next->kind != NodeKind::Biquad || next->stamp != engine.stamp || next->inputs.size() != 1 ||
      next->inputs[0] != this)
    return nullptr;
  auto* biquad = static_cast<BiquadNode*>(next);
  if (biquad->renderedAhead == engine.stamp) return nullptr;
  for (const Param* p : biquad->params)
    if (!p->sources.empty()) return nullptr;
  biquad->fillParams(engine, n);
  return biquad->steady() ? biquad : nullptr;
}

void BiquadNode::process(Engine& engine, int n) {
  if (renderedAhead == engine.stamp) return;  // the biquad feeding this one rendered it already
  engine.sumInputs(this, out, n, channels);
  fillParams(engine, n);
  Plan mine;
  if (!steady()) {
    // Coefficients may change every fourth frame; their computation, not
    // the recursion, sets the pace, so the plain checked loop runs.
    plan(engine, n, mine, Run::Checked);
    return;
  }
  Saved saved;
  saved.take(*this, n);
  BiquadNode* next = partner(engine, n);
  if (!next) {
    plan(engine, n, mine, Run::Fast);
    if (!finite(n)) {
      saved.restore(*this, n);
      filterChecked(mine, n);
    }
    return;
  }

  // Two biquads in series, each with one set of coefficients for the whole
  // quantum. next's input is exactly this one's output, which is what its own
  // input sum would have copied.
  Plan theirs;
  plan(engine, n, mine, Run::None);
  next->plan(engine, n, theirs, Run::None);
  next->channels = channels;
  if (channels == 1) vclear(next->out[1], n);
  Saved nextSaved;
  for (int c = 0; c < 2; ++c) {
    nextSaved.s1[c] = next->s1[c];
    nextSaved.s2[c] = next->s2[c];
  }
  float* const rows[2] = {out[0], out[1]};
  float* const nextRows[2] = {next->out[0], next->out[1]};
  if (channels == 2)
    biquadPairFast<2>(mine.coefs[0], s1, s2, theirs.coefs[0], next->s1, next->s2, rows, nextRows, 0, n);
  else
    biquadPairFast<1>(mine.coefs[0], s1, s2, theirs.coefs[0], next->s1, next->s2, rows, nextRows, 0, n);
  if (!finite(n) || !next->finite(n)) {
    saved.restore(*this, n);
    filterChecked(mine, n);
    for (int c = 0; c < channels; ++c) std::memcpy(next->out[c], out[c], sizeof(float) * static_cast<size_t>(n));
    for (int c = 0; c < 2; ++c) {
      next->s1[c] = nextSaved.s1[c];
      next->s2[c] = nextSaved.s2[c];
    }
    next->filterChecked(theirs, n);
  }
  next->renderedAhead = engine.stamp;
}

}  // namespace qv
