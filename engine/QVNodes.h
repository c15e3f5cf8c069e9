// Making a node of a given kind. The page core turns a page's node type into
// a NodeKind and its arguments, makes the node here, sets its id and hands it
// to the engine with a Create command.
#pragma once

#include <memory>

#include "QVNode.h"
#include "QVRouting.h"

namespace qv {

// Constructor arguments; each kind reads only its own.
struct NodeArgs {
  double sampleRate = 48000.0;  // Delay: the engine's rate
  double maxDelay = 0.01;       // Delay: the longest delay in seconds
  bool place = false;           // Chan: place (merger input) rather than pick
  int32_t index = 0;            // Chan: the channel number
};

// A new node of that kind. A number outside the enumeration comes back as a
// SinkNode (kind Sink): it accepts connections and commands and outputs
// silence.
std::unique_ptr<Node> makeNode(NodeKind kind, const NodeArgs& args = {});

}  // namespace qv
