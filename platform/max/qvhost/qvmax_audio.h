// Audio files and the built-in test signal of the host.
#pragma once

#include <string>
#include <vector>

namespace qvmax {

struct Signal {
  int channels = 0;
  double sampleRate = 0;
  std::vector<float> samples;  // interleaved
  size_t frames() const { return channels > 0 ? samples.size() / static_cast<size_t>(channels) : 0; }
};

// Reads a WAV file (any format the decoders take) into float frames. A file
// that can be played with a caveat (it is cut short) sets `warning`.
bool readWav(const std::string& path, Signal& out, std::string* error, std::string* warning = nullptr);
// Writes 32-bit float WAV.
bool writeWav(const std::string& path, const Signal& signal, std::string* error);
// A few seconds of stereo drum-like clicks over a held chord, so a device
// can be heard working with no input file. The same every time.
Signal defaultSignal(double sampleRate, double seconds = 4.0);

}  // namespace qvmax
