// The second-order filter with the eight Web Audio filter types, its
// coefficients from the Audio EQ Cookbook, run per channel in transposed
// direct form II.
#pragma once

#include <cstdint>
#include <string_view>

#include "QVNode.h"

namespace qv {

class BiquadNode : public Node {
public:
  enum Type : int32_t {
    Lowpass = 0,
    Highpass = 1,
    Bandpass = 2,
    Notch = 3,
    Allpass = 4,
    Peaking = 5,
    Lowshelf = 6,
    Highshelf = 7,
  };

  BiquadNode();

  void process(Engine& engine, int n) override;
  // The SetProp name is the filter type.
  void setProp(const char* name, double value, const float* data, int count) override;
  // type = the named type ("lowpass" … "highshelf"); any other name keeps the
  // type. Either way the coefficients are recomputed at the next frame.
  void setKind(std::string_view name);
  // Computes b0, b1, b2, a1, a2 (divided by a0) for the current type.
  void coefs(double sampleRate, double frequencyHz, double q, double gainDb);

  Param* frequency; // "frequency", 350 Hz, 0..24000
  Param* Q;         // "Q", 1, unbounded (decibels for lowpass and highpass)
  Param* gain;      // "gain", 0 dB, unbounded
  Param* detune;    // "detune", 0 cents, unbounded
  int32_t type = Lowpass;
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // a pass-through until computed
  double s1[2] = {}, s2[2] = {};
  float lastFrequency = -1.0f, lastQ = -1.0f, lastGain = -1e9f;

private:
  void filter(int c, int from, int to);

  float heldDetune = 0.0f; // the last finite detune
  float held[3] = {350.0f, 1.0f, 0.0f}; // the last finite frequency, Q and gain
  // The powers of ten of the last Q and gain, kept while only the frequency moves.
  double powQ = 0.0, powQFrom = 0.0, powA = 0.0, powAFrom = 0.0;
  bool powQValid = false, powAValid = false;
};

} // namespace qv
