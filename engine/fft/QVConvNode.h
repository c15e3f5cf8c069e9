// The convolver: convolves its input with an impulse response of up to 10
// seconds, in stereo, 512 frames late. The work is done by the ConvState the
// page core loads on the control thread and hands over with SetConv.
#pragma once

#include "../QVNode.h"

namespace qv {

class ConvNode : public Node {
public:
  ConvNode();
  ~ConvNode() override;  // destroys the state it holds

  // Always stereo; silence until a state arrives.
  void process(Engine& engine, int n) override;
  // SetConv: takes the new state and returns the one it replaces (or null).
  void* swapObject(CmdKind kind, void* object, int32_t length) override;

  ConvState* conv = nullptr;  // owned
  // Control thread only: whether the next buffer set on this node is loaded
  // with normalisation. The audio thread never reads it.
  bool normalize = true;
};

}  // namespace qv
