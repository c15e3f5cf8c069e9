#include "QVConvNode.h"

#include "../QVEngine.h"
#include "../QVVec.h"
#include "QVConv.h"

namespace qv {

ConvNode::ConvNode() : Node(NodeKind::Conv) {}

ConvNode::~ConvNode() { delete conv; }

void ConvNode::process(Engine& engine, int n) {
  alignas(32) float in[2][128];
  int inChannels = 1;
  engine.sumInputs(this, in, n, inChannels);
  channels = 2;
  if (!conv) {
    vclear(out[0], n);
    vclear(out[1], n);
    return;
  }
  // The input history never holds a sample that is not finite: one NaN
  // would otherwise silence the convolver for the length of its response.
  vfinite(in[0], in[0], n);
  if (inChannels == 2) vfinite(in[1], in[1], n);
  // A mono sum feeds both channels.
  conv->run(in[0], inChannels == 2 ? in[1] : in[0], out[0], out[1], n);
}

void* ConvNode::swapObject(CmdKind kind, void* object, int32_t length) {
  if (kind != CmdKind::SetConv) return Node::swapObject(kind, object, length);
  ConvState* old = conv;
  conv = static_cast<ConvState*>(object);
  return old;
}

}  // namespace qv
