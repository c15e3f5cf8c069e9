// The buffer source: plays the node's buffer once or looping, at a rate that
// may change every frame, on the schedule every source shares.
#pragma once

#include "QVSource.h"

namespace qv {

class BufNode : public SourceNode {
public:
  BufNode();

  void process(Engine& engine, int n) override;
  // Only the first start counts; it also sets where to begin and how long to
  // play (a negative duration plays without limit).
  void start(double when, double offsetSeconds, double durationSeconds) override;
  // "loop" (non-zero: on; NaN counts as on), "loopStart", "loopEnd" in
  // seconds; any other name is ignored.
  void setProp(const char* name, double value, const float* data, int count) override;

  Param* playbackRate;  // "playbackRate", 1, unbounded
  Param* detune;        // "detune", 0 cents, unbounded
  // A third parameter, "gain" (1, unbounded), lives only in params: it can be
  // addressed and automated, and playing does not apply it.
  bool loop = false;
  double loopStart = 0.0;   // seconds in the buffer
  double loopEnd = 0.0;     // seconds in the buffer; 0 means the buffer's end
  double offset = 0.0;      // seconds into the buffer where playing begins
  double duration = -1.0;   // seconds of output to play; negative: no limit
  double playhead = 0.0;    // read position in buffer frames
  double elapsed = 0.0;     // output frames rendered since playing began
  bool positioned = false;  // the playhead has been placed at offset

private:
  // The last finite parameter values and the last finite rate they gave.
  float heldRate = 1.0f;
  float heldDetune = 0.0f;
  double heldSpeed = 1.0;
};

}  // namespace qv
