// The second-order filter with the eight Web Audio filter types, its
// coefficients from the Audio EQ Cookbook, run per channel in transposed
// direct form II.
#pragma once

#include <cstdint>
#include <string_view>

#include "QVBiquadRun.h"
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

  Param* frequency;  // "frequency", 350 Hz, 0..24000
  Param* Q;          // "Q", 1, unbounded (decibels for lowpass and highpass)
  Param* gain;       // "gain", 0 dB, unbounded
  Param* detune;     // "detune", 0 cents, unbounded
  int32_t type = Lowpass;
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;  // a pass-through until computed
  double s1[2] = {}, s2[2] = {};
  float lastFrequency = -1.0f, lastQ = -1.0f, lastGain = -1e9f;

private:
  // Where in a quantum the coefficients change: segment k starts at frame
  // start[k] and runs with coefs[k] up to the next start (or the quantum's end).
  // Changes come at most every fourth frame, plus the one at frame 0.
  struct Plan {
    int count = 0;
    int start[kQuantum / 4 + 1];
    BiquadCoefs coefs[kQuantum / 4 + 1];
  };

  struct Saved;
  // How plan runs the recursion: not at all, unchecked, or checked.
  enum class Run { None, Fast, Checked };

  void fillParams(Engine& engine, int n);
  void plan(Engine& engine, int n, Plan& p, Run run);
  bool steady() const;
  BiquadNode* partner(Engine& engine, int n) const;
  bool finite(int n) const;
  void filter(int from, int to, Run run);
  void filterChecked(const Plan& p, int n);

  // The stamp of the quantum in which the biquad feeding this one has already
  // rendered this one, in the same pass as itself (no stamp to begin with).
  uint64_t renderedAhead = ~uint64_t{0};
  // The stamp of the quantum whose parameter blocks are filled.
  uint64_t paramsStamp = ~uint64_t{0};

  float heldDetune = 0.0f;               // the last finite detune
  float held[3] = {350.0f, 1.0f, 0.0f};  // the last finite frequency, Q and gain
  // The powers of ten of the last Q and gain, kept while only the frequency moves.
  double powQ = 0.0, powQFrom = 0.0, powA = 0.0, powAFrom = 0.0;
  bool powQValid = false, powAValid = false;
};

}  // namespace qv
