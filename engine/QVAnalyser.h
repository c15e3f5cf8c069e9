// The analyser: passes its input through unchanged, keeps the last 8192
// samples of it (mixed to mono) and, once watched, copies the newest
// snapshotCount of them into a snapshot every fourth quantum. The control
// thread reads the snapshot without a lock through readSnapshot: a sequence
// counter, odd while a copy is being written, tells it when its read was
// torn. The engine renders every live analyser of a running layer once per
// quantum, also when nothing downstream pulls it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "QVNode.h"

namespace qv {

class AnalyserNode : public Node {
public:
  static constexpr int kRingSize = 8192;  // also the largest snapshot
  static constexpr int kMinSize = 32;

  AnalyserNode();

  void process(Engine& engine, int n) override;
  // "fftSize": the snapshot size, the integer part of value within 32..8192
  // (not rounded to a power of two). Other names are ignored.
  void setProp(const char* name, double value, const float* data, int count) override;

  // Control thread: copies the latest snapshot, oldest sample first, into
  // `into`, resized to the snapshot's length. False when the audio thread was
  // writing the snapshot during the read; `into` then holds nothing of use.
  // Before the first copy the snapshot is 2048 zeros.
  bool readSnapshot(std::vector<float>& into) const;

  // Audio thread only.
  float ring[kRingSize] = {};    // mono history
  int32_t ringPos = 0;           // where the next sample goes
  int32_t snapshotCount = 2048;  // the page's fftSize, 32..8192

  // Shared with the reader. The samples are atomics, so a read that
  // overlaps a copy is a detected tear, never a data race.
  std::atomic<float> snapshot[kRingSize];
  std::atomic<int32_t> snapshotLength{2048};  // samples in the current snapshot
  std::atomic<uint32_t> seq{0};               // odd while a copy is written
};

static_assert(std::atomic<float>::is_always_lock_free, "the audio thread never waits on a snapshot sample");

}  // namespace qv
