// Decoded audio as the control thread hands it to nodes. Only the control
// thread reads or writes the reference count; the audio thread hands every
// reference it drops back through the engine's retiredBuffers ring.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qv {

struct Buffer {
  int32_t channels = 1;                    // 1 or 2
  int32_t frames = 0;                      // frames per channel
  double sampleRate = 48000;               // the rate the data was recorded at
  std::array<std::vector<float>, 2> data;  // planar; the second is empty for mono
  int32_t refcount = 0;                    // the page's map entry plus every node holding it
};

}  // namespace qv
