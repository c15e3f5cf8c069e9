#include "QVIIR.h"

#include <algorithm>
#include <cmath>

#include "QVEngine.h"

namespace qv {

IIRNode::IIRNode() : Node(NodeKind::IIR) {}

IIRNode::~IIRNode() { delete coefs; }

void* IIRNode::swapObject(CmdKind kind, void* object, int32_t) {
  if (kind != CmdKind::SetIIR)
    return object;
  auto* set = dynamic_cast<IIRCoefs*>(static_cast<Owned*>(object));
  if (object && !set)
    return object; // not a coefficient set: hand it back untouched
  IIRCoefs* old = coefs;
  coefs = set;
  feedforwardCount = set ? static_cast<int32_t>(std::min<size_t>(set->feedforward.size(), kMaxCoefs)) : 0;
  feedbackCount = set ? static_cast<int32_t>(std::min<size_t>(set->feedback.size(), kMaxCoefs)) : 0;
  return old;
}

void IIRNode::process(Engine& engine, int n) {
  engine.sumInputs(this, out, n, channels);
  if (!coefs)
    return;
  const double* b = coefs->feedforward.data();
  const double* a = coefs->feedback.data(); // a[0] is 1
  const int nb = feedforwardCount;
  const int na = feedbackCount;
  const int start = historyPos;
  for (int c = 0; c < channels; ++c) {
    double* xh = inHistory[c];
    double* yh = outHistory[c];
    float* io = out[c];
    int pos = start;
    for (int i = 0; i < n; ++i) {
      pos = pos + 1 < kHistory ? pos + 1 : 0;
      const double x = io[i];
      xh[pos] = xh[pos + kHistory] = x;
      // Slot pos + kHistory − k holds the sample k frames ago.
      const double* xk = xh + pos + kHistory;
      const double* yk = yh + pos + kHistory;
      double forward = 0.0, back = 0.0;
      for (int k = 0; k < nb; ++k)
        forward += b[k] * xk[-k];
      for (int k = 1; k < na; ++k)
        back += a[k] * yk[-k];
      double y = forward - back;
      if (!std::isfinite(y) || std::fabs(y) > 1e6) { // diverging: start again from rest
        std::fill(std::begin(inHistory[c]), std::end(inHistory[c]), 0.0);
        std::fill(std::begin(outHistory[c]), std::end(outHistory[c]), 0.0);
        y = 0.0;
      }
      yh[pos] = yh[pos + kHistory] = y;
      io[i] = static_cast<float>(y);
    }
  }
  historyPos = (start + n) % kHistory;
}

} // namespace qv
