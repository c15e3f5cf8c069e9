// A stereo delay line, the only node allowed to close a feedback cycle. Its
// reading side runs in process; its writing side runs in the engine's
// write-back, after the quantum has been read, so every delay is at least one
// quantum (128 frames) long and a cycle through it renders without recursion.
#pragma once

#include <vector>

#include "QVNode.h"

namespace qv {

class DelayNode : public Node {
public:
  // maxDelay in seconds; the lines hold that much at sampleRate, plus slack.
  DelayNode(double sampleRate, double maxDelay);

  // Reads the lines delayTime back from the write position, interpolating
  // linearly between frames. Outputs lineChannels channels.
  void process(Engine& engine, int n) override;
  // The quantum's summed input goes into the lines (a mono block into both).
  void writeBack(const float block[2][128], int channels, int n) override;

  Param* delayTime;  // "delayTime", 0 s, 0..maxDelay
  std::vector<float> lineL, lineR;
  int32_t lineLength;
  int32_t writePos = 0;      // where the next quantum's input goes
  int32_t lineChannels = 1;  // channels of the last block written

private:
  void readConstant(double d, int n);
  template <bool Flat>
  void readVarying(const float* t, double sr, int n);
  double framesBack(float seconds, double sr) const;

  float lastTime = 0.0f;  // the previous finite delay time
};

}  // namespace qv
