#include "QVAnalyser.h"

#include <cmath>
#include <cstring>

#include "QVEngine.h"

namespace qv {

AnalyserNode::AnalyserNode() : Node(NodeKind::Analyser) {
  for (auto& s : snapshot) s.store(0.0f, std::memory_order_relaxed);
}

void AnalyserNode::setProp(const char* name, double value, const float*, int) {
  if (std::strcmp(name, "fftSize") != 0 || std::isnan(value)) return;
  if (value <= kMinSize)
    snapshotCount = kMinSize;
  else if (value >= kRingSize)
    snapshotCount = kRingSize;
  else
    snapshotCount = static_cast<int32_t>(value);
}

void AnalyserNode::process(Engine& engine, int n) {
  engine.sumInputs(this, out, n, channels);

  constexpr int mask = kRingSize - 1;
  int pos = ringPos;
  if (channels == 2) {
    for (int i = 0; i < n; ++i, pos = (pos + 1) & mask) ring[pos] = (out[0][i] + out[1][i]) * 0.5f;
  } else {
    for (int i = 0; i < n; ++i, pos = (pos + 1) & mask) ring[pos] = out[0][i];
  }
  ringPos = pos;

  if (!watched || engine.quantum % 4 != 0) return;
  // A seqlock write. The count turns odd first; every sample is stored with
  // release, so a reader that sees any sample of this copy also sees the odd
  // count after it; the count turns even with release once the copy is done.
  // (Release stores and acquire loads, rather than fences, keep the thread
  // sanitizer able to follow it.)
  seq.fetch_add(1, std::memory_order_seq_cst);
  const int count = snapshotCount;
  const int from = (pos - count) & mask;
  for (int i = 0; i < count; ++i) snapshot[i].store(ring[(from + i) & mask], std::memory_order_release);
  snapshotLength.store(count, std::memory_order_release);
  seq.fetch_add(1, std::memory_order_release);
}

// The seqlock read: the count (acquire), the copy (acquire loads, so the
// count's second load cannot move before them), the count again. A sample
// written by a copy that overlapped the read makes the second load see a
// changed count.
bool AnalyserNode::readSnapshot(std::vector<float>& into) const {
  const uint32_t before = seq.load(std::memory_order_acquire);
  if (before & 1u) return false;
  const int32_t count = snapshotLength.load(std::memory_order_acquire);
  into.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) into[static_cast<size_t>(i)] = snapshot[i].load(std::memory_order_acquire);
  return seq.load(std::memory_order_relaxed) == before;
}

}  // namespace qv
