// The oscillator: sine, square, sawtooth, triangle or a custom wave table,
// played on the schedule every source shares.
#pragma once

#include <cstdint>

#include "QVOwned.h"
#include "QVSource.h"

namespace qv {

class OscNode : public SourceNode {
public:
  enum Waveform : int32_t { Sine = 0, Square = 1, Sawtooth = 2, Triangle = 3, Custom = 4 };

  OscNode();
  ~OscNode() override;

  void process(Engine& engine, int n) override;
  // "sine", "square", "sawtooth" or "triangle" selects the waveform; any other
  // name changes nothing.
  void setProp(const char* name, double value, const float* data, int count) override;
  // SetWave: takes the wave table, selects the custom waveform and returns the
  // table it replaces. Anything else goes straight back.
  void* swapObject(CmdKind kind, void* object, int32_t length) override;

  Param* frequency;  // "frequency", 440 Hz, unbounded
  Param* detune;     // "detune", 0 cents, unbounded
  int32_t waveform = Sine;
  double phase = 0.0;              // position within one period, 0..1
  WaveTable* waveTable = nullptr;  // owned

private:
  void advance(const double* step, int first, int last);
  void renderCustom(const double* step, int first, int last);

  // The last finite frequency and detune, stood in for a value that is not.
  float heldFrequency = 440.0f;
  float heldDetune = 0.0f;
  int32_t tableLevels = 0;              // levels of waveTable that hold a whole period
  alignas(32) double phases[128] = {};  // the phase of each frame of the quantum
};

}  // namespace qv
