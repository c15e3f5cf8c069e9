// The control thread's face of the engine: what the audio thread hands back.
//
// The audio thread never frees. Everything it lets go of travels back on
// the engine's seven return rings (QVEngine.h) and is taken off them by
// drainReturns on the control thread, the rings' only consumer, which hands
// each element to the Returns member for its kind. The defaults free each
// object as its owner must; an owner overrides what it also keeps track of.
#pragma once

#include <cstdint>

namespace qv {

class Engine;
class Node;
struct Buffer;
struct ConvState;
struct Owned;

class Returns {
public:
  virtual ~Returns() = default;

  // A node the audio thread detached from the graph (deadNodes). The owner
  // forgets its id and pushes the node's Free on the command ring: the
  // second phase of the deletion, which comes back on deleteNodes.
  virtual void deadNode(Node* node) = 0;
  // A node whose Free has been applied (deleteNodes): nothing refers to it
  // any more. Default: delete it.
  virtual void deletableNode(Node* node);
  // One reference of a buffer a node dropped (retiredBuffers). Default:
  // release it, freeing the buffer with its last reference.
  virtual void buffer(Buffer* buffer);
  // A shaper curve replaced by a newer one (retiredCurves). Default: delete[].
  virtual void curve(float* curve);
  // A convolution state replaced by a newer one (retiredConvs). Default:
  // delete it.
  virtual void conv(ConvState* state);
  // A wave table or IIR coefficient set (retiredOwned). Default: delete it
  // through the virtual destructor.
  virtual void owned(Owned* object);
  // The page id of a source node that ended (endedIds). Default: nothing.
  virtual void ended(uint32_t id);
};

// Pops every return ring until it is empty, in the order of the two-phase
// deletion: dead nodes, nodes to delete, then buffers, curves, convolution
// states, owned objects and ended ids, handing each element to `to` (null
// pointers are skipped). A dead node is popped only while the command ring
// has room for its Free (this thread is that ring's only producer); the
// rest wait on deadNodes for the next drain. Control thread only.
void drainReturns(Engine& engine, Returns& to);

}  // namespace qv
