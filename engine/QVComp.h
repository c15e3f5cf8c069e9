// A feed-forward dynamics compressor with the Web Audio
// DynamicsCompressorNode's parameters, defaults and makeup rule, without its
// look-ahead and adaptive release. Its parameters act once per quantum.
#pragma once

#include "QVNode.h"

namespace qv {

class CompNode : public Node {
public:
  CompNode();
  void process(Engine& engine, int n) override;

  Param* threshold;       // "threshold", -24 dB
  Param* knee;            // "knee", 30 dB
  Param* ratio;           // "ratio", 12
  Param* attack;          // "attack", 0.003 s
  Param* release;         // "release", 0.25 s
  double envelope = 0.0;  // smoothed gain reduction in dB (positive reduces)

private:
  // The previous finite value of each parameter, in the order above: a
  // non-finite value reads as this one.
  float held[5] = {-24.0f, 30.0f, 12.0f, 0.003f, 0.25f};
};

}  // namespace qv
