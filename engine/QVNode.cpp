/*
 * Base behaviour for nodes: do-nothing defaults to override, and ownership of the parameters
 * addParam creates until the destructor deletes them.
 */
#include "QVNode.h"

#include "QVParam.h"

namespace qv {

Node::Node(NodeKind nodeKind) : kind(nodeKind) {
  inputs.reserve(4);
  outputs.reserve(4);
}

Node::~Node() {
  for (Param* p : params) delete p;
}

void Node::setProp(const char*, double, const float*, int) {}
void Node::start(double, double, double) {}
void Node::stop(double) {}
void Node::writeBack(const float[2][128], int, int) {}
// Handing the object straight back leaves it with the caller.
void* Node::swapObject(CmdKind, void* object, int32_t) { return object; }

void Node::setId(int32_t nodeId) {
  id = nodeId;
  // The bits from 20 up pick the layer: 3145733 gives 3, negative ids 0.
  const int32_t l = nodeId >> 20;
  layer = (l >= 0 && l < kLayers) ? l : 0;
}

Param* Node::addParam(const char* name, float defaultValue, float min, float max) {
  params.push_back(new Param(name, defaultValue, min, max));
  return params.back();
}

}  // namespace qv
