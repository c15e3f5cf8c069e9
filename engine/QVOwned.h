// Objects a node owns and the audio thread may hand back for freeing. The
// control thread deletes whatever comes back on retiredOwned through the
// virtual destructor, without knowing its type.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

struct Owned {
  Owned() = default;
  Owned(const Owned&) = default;
  Owned& operator=(const Owned&) = default;
  virtual ~Owned() = default;
};

// The custom waveform of an oscillator: one period of 2048 samples per level,
// richest level first, halving down to a level of one harmonic.
struct WaveTable : Owned {
  static constexpr int32_t kLevelLength = 2048;
  std::vector<int32_t> harmonics;  // harmonics summed into each level
  std::vector<float> tables;       // kLevelLength samples per level, level after level
};

// The coefficients of an IIR filter, already divided by the first feedback
// coefficient (so feedback[0] is 1); 1 to 20 of each.
struct IIRCoefs : Owned {
  std::vector<double> feedforward;
  std::vector<double> feedback;
};

}  // namespace qv
