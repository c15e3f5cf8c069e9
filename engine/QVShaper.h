// The wave shaper: maps every sample through a curve, as the Web Audio
// WaveShaperNode does without oversampling.
#pragma once

#include "QVNode.h"

namespace qv {

class ShaperNode : public Node {
public:
  ShaperNode();
  ~ShaperNode() override;  // deletes the curve it holds

  // Without a curve of at least two points the input passes unchanged.
  void process(Engine& engine, int n) override;
  // SetCurve: takes the new curve (made with new[]) and returns the old one.
  void* swapObject(CmdKind kind, void* object, int32_t length) override;

  float* curve = nullptr;  // owned
  int32_t curveLength = 0;
};

}  // namespace qv
