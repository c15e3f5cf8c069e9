// The node base every vertex of the audio graph derives from. A node is made
// on the control thread and handed to the engine with a Create command; from
// then on only the audio thread touches it until the engine hands it back
// for deletion (deadNodes, then Free, then deleteNodes).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "QVCmd.h"

namespace qv {

class Engine;
class Param;
struct Buffer;

// Every kind of node, that is every node class, once, with its fixed
// number. NodeKind and kNodeKinds are made from this list; makeNode
// (QVNodes.cpp) and the page core's type table (AudioGraph.cpp) fail to
// compile until they handle every kind on it.
#define QV_NODE_KINDS(X)             \
  X(Dest, 0)      /* DestNode */     \
  X(Gain, 1)      /* GainNode */     \
  X(Osc, 2)       /* OscNode */      \
  X(Buf, 3)       /* BufNode */      \
  X(Biquad, 4)    /* BiquadNode */   \
  X(Pan, 5)       /* PanNode */      \
  X(Delay, 6)     /* DelayNode */    \
  X(Shaper, 7)    /* ShaperNode */   \
  X(Comp, 8)      /* CompNode */     \
  X(Conv, 9)      /* ConvNode */     \
  X(Analyser, 10) /* AnalyserNode */ \
  X(Sink, 11)     /* SinkNode */     \
  X(IIR, 12)      /* IIRNode */      \
  X(Chan, 13)     /* ChanNode */     \
  X(Input, 14)    /* InputNode */

// The kind of a node, that is its class. The numbers are fixed.
enum class NodeKind : uint8_t {
#define QV_NODE_KIND_ENUMERATOR(name, number) name = number,
  QV_NODE_KINDS(QV_NODE_KIND_ENUMERATOR)
#undef QV_NODE_KIND_ENUMERATOR
};

// Every kind, in the list's order.
inline constexpr NodeKind kNodeKinds[] = {
#define QV_NODE_KIND_ENTRY(name, number) NodeKind::name,
    QV_NODE_KINDS(QV_NODE_KIND_ENTRY)
#undef QV_NODE_KIND_ENTRY
};

constexpr int kQuantum = 128;  // frames per quantum, the length of every block
constexpr int kLayers = 16;    // layers 0..15; ids carry the layer in bits 20 and up

class Node {
public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Deletes the parameters. A subclass that owns an object (wave table, IIR
  // coefficients, curve, convolution state, delay lines) frees it in its own
  // destructor. The buffer is not released here: the engine handed it back
  // when it killed the node.
  virtual ~Node();

  // Renders n frames (1..128) into out and sets channels. Audio thread; never
  // allocates, frees or locks.
  virtual void process(Engine& engine, int n) = 0;
  // Sources (SourceNode and only its subclasses) answer true.
  virtual bool isSource() const { return false; }
  virtual bool sourceDone() const { return false; }
  // A SetProp command. name is never null. The engine passes no data.
  virtual void setProp(const char* name, double value, const float* data, int count);
  virtual void start(double when, double offset, double duration);
  virtual void stop(double when);

  // Engine hooks beyond the node's Web Audio face.

  // The write side of a delay node (kind Delay): once per quantum, after the
  // node has been read, the engine sums its inputs into block (channels 1 or
  // 2; a mono block holds row 0 only) and hands them over here, n frames.
  virtual void writeBack(const float block[2][128], int channels, int n);
  // Takes the object a SetCurve, SetConv, SetWave or SetIIR command carries
  // (kind says which; length is the curve length of SetCurve) and returns the
  // object it replaces, or null when it held none. A node with no use for that
  // kind of object returns the object itself, so it goes back to the control
  // thread instead of leaking.
  virtual void* swapObject(CmdKind kind, void* object, int32_t length);

  // Sets id and the layer it carries (id >> 20 when that is 0..15, else 0).
  void setId(int32_t nodeId);

  NodeKind kind;
  int32_t id = 0;
  int32_t layer = 0;
  int32_t channels = 1;  // valid rows of out after the last process
  alignas(32) float out[2][128] = {};
  uint64_t stamp = 0;  // the engine stamp of the quantum last rendered
  std::vector<Node*> inputs;
  std::vector<std::pair<Node*, Param*>> outputs;  // (target, parameter or null for its input)
  std::vector<Param*> params;                     // owned, in construction order
  bool released = false;                          // the page has let go of it
  bool dead = false;                              // killed by the engine
  bool watched = false;                           // an analyser takes snapshots
  Buffer* buffer = nullptr;                       // holds one reference while set
  uint64_t writeStamp = 0;                        // engine use: the stamp of the last delay write-back

protected:
  explicit Node(NodeKind nodeKind);
  // Makes a parameter owned by this node and appends it to params.
  Param* addParam(const char* name, float defaultValue, float min, float max);
};

}  // namespace qv
