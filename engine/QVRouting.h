// The nodes that route and mix signal: gain, stereo panner, destination,
// host input, silent sink, and channel pick/place (the pieces of channel
// splitters and mergers).
#pragma once

#include "QVNode.h"

namespace qv {

class GainNode : public Node {
public:
  GainNode();
  void process(Engine& engine, int n) override;
  Param* gain;  // "gain", 1, unbounded
};

// Equal-power panning as the Web Audio StereoPannerNode does it.
class PanNode : public Node {
public:
  PanNode();
  void process(Engine& engine, int n) override;
  Param* pan;  // "pan", 0, -1..1
};

// Where the page's sound leaves the graph: the engine mixes every live
// destination of a running layer into the bus. Always stereo.
class DestNode : public Node {
public:
  DestNode();
  void process(Engine& engine, int n) override;
};

// The host's input (silence outside effect mode). Its own inputs are ignored.
class InputNode : public Node {
public:
  InputNode();
  void process(Engine& engine, int n) override;
};

// Accepts connections and passes nothing on.
class SinkNode : public Node {
public:
  SinkNode();
  void process(Engine& engine, int n) override;
};

// Pick (place false): one output of a channel splitter, the row `index` of
// the input sum. Place (place true): one input of a channel merger, the input
// mixed to mono into row `index` of a stereo output.
class ChanNode : public Node {
public:
  ChanNode(bool placeMode, int channelIndex);  // a negative index counts as 0
  void process(Engine& engine, int n) override;
  bool place;
  int32_t index;
};

}  // namespace qv
