#include "QVIIR.h"

#include <algorithm>
#include <cmath>

#include "QVEngine.h"

namespace qv {

namespace {

// Σ c[j]·h[j] over len terms, in four running sums so the additions overlap
// instead of waiting on one another.
inline double dot(const double* c, const double* h, int len) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int j = 0;
  for (; j + 4 <= len; j += 4) {
    s0 += c[j] * h[j];
    s1 += c[j + 1] * h[j + 1];
    s2 += c[j + 2] * h[j + 2];
    s3 += c[j + 3] * h[j + 3];
  }
  for (; j < len; ++j) s0 += c[j] * h[j];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

IIRNode::IIRNode() : Node(NodeKind::IIR) {}

IIRNode::~IIRNode() { delete coefs; }

void* IIRNode::swapObject(CmdKind kind, void* object, int32_t) {
  if (kind != CmdKind::SetIIR) return object;
  auto* set = dynamic_cast<IIRCoefs*>(static_cast<Owned*>(object));
  if (object && !set) return object;  // not a coefficient set: hand it back untouched
  IIRCoefs* old = coefs;
  coefs = set;
  feedforwardCount = set ? static_cast<int32_t>(std::min<size_t>(set->feedforward.size(), kMaxCoefs)) : 0;
  feedbackCount = set ? static_cast<int32_t>(std::min<size_t>(set->feedback.size(), kMaxCoefs)) : 0;
  for (int j = 0; j < feedforwardCount; ++j)
    forward[j] = set->feedforward[static_cast<size_t>(feedforwardCount - 1 - j)];
  for (int j = 0; j + 2 < feedbackCount; ++j) back[j] = set->feedback[static_cast<size_t>(feedbackCount - 1 - j)];
  a1 = feedbackCount > 1 ? set->feedback[1] : 0.0;
  return old;
}

void IIRNode::process(Engine& engine, int n) {
  engine.sumInputs(this, out, n, channels);
  if (!coefs) return;
  const int nb = feedforwardCount;
  const int older = feedbackCount > 2 ? feedbackCount - 2 : 0;  // feedback terms from 2 frames back
  const int start = historyPos;
  for (int c = 0; c < channels; ++c) {
    double* xh = inHistory[c];
    double* yh = outHistory[c];
    float* io = out[c];
    int pos = start;
    double last = yh[pos];  // the output one frame back
    for (int i = 0; i < n; ++i) {
      pos = pos + 1 < kHistory ? pos + 1 : 0;
      const double x = io[i];
      xh[pos] = xh[pos + kHistory] = x;
      // Slot pos + kHistory − k holds the sample k frames ago: the inputs
      // from nb − 1 frames ago up to now, the outputs from older + 1 frames
      // ago up to 2, each run in time order.
      const double ff = dot(forward, xh + pos + kHistory - (nb - 1), nb);
      const double fb = dot(back, yh + pos + kHistory - (older + 1), older) + a1 * last;
      double y = ff - fb;
      if (!std::isfinite(y) || std::fabs(y) > 1e6) {  // diverging: start again from rest
        std::fill(std::begin(inHistory[c]), std::end(inHistory[c]), 0.0);
        std::fill(std::begin(outHistory[c]), std::end(outHistory[c]), 0.0);
        y = 0.0;
      }
      yh[pos] = yh[pos + kHistory] = y;
      io[i] = static_cast<float>(y);
      last = y;
    }
  }
  historyPos = (start + n) % kHistory;
}

}  // namespace qv
