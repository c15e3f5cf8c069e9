#include "QVShaper.h"

#include <cmath>

#include "QVEngine.h"

namespace qv {

ShaperNode::ShaperNode() : Node(NodeKind::Shaper) {}

ShaperNode::~ShaperNode() { delete[] curve; }

void* ShaperNode::swapObject(CmdKind kind, void* object, int32_t length) {
  if (kind != CmdKind::SetCurve) return Node::swapObject(kind, object, length);
  float* old = curve;
  curve = static_cast<float*>(object);
  curveLength = length;
  return old;
}

// Input -1 maps to the first point, +1 to the last, linearly in between;
// beyond them the end points hold. A NaN sample is taken as silence (0), so
// it reads the middle of the curve and never an index outside it.
void ShaperNode::process(Engine& engine, int n) {
  engine.sumInputs(this, out, n, channels);
  if (!curve || curveLength <= 1) return;
  const int last = curveLength - 1;
  const double half = 0.5 * last;
  const float* c = curve;
  for (int ch = 0; ch < channels; ++ch) {
    float* row = out[ch];
    for (int i = 0; i < n; ++i) {
      const double x = std::isnan(row[i]) ? 0.0 : row[i];
      const double a = half * (x + 1.0);
      if (a <= 0.0) {
        row[i] = c[0];
      } else if (a >= last) {
        row[i] = c[last];
      } else {
        const int k = static_cast<int>(a);
        row[i] = static_cast<float>(c[k] + (static_cast<double>(c[k + 1]) - c[k]) * (a - k));
      }
    }
  }
}

}  // namespace qv
