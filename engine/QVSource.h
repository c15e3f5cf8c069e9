// The schedule every source node shares (oscillator, buffer source): when it
// starts, when it stops, whether it has ended and been reported. The engine
// reads ended and reported to hand ended ids back (endedIds) and asks
// sourceDone when it collects.
#pragma once

#include "QVNode.h"

namespace qv {

class SourceNode : public Node {
public:
  bool isSource() const final { return true; }
  // Done once ended, or when the page dropped it without ever starting it.
  bool sourceDone() const override { return ended || (released && !started); }
  // Only the first start counts.
  void start(double when, double, double) override {
    if (started) return;
    started = true;
    startTime = when;
  }
  // Every stop counts, the last one wins, also before any start.
  void stop(double when) override { stopTime = when; }

  double startTime = -1.0;
  double stopTime = 1e30;
  bool started = false;
  bool ended = false;     // has played its last sample
  bool reported = false;  // the engine has pushed its id on endedIds

protected:
  explicit SourceNode(NodeKind nodeKind) : Node(nodeKind) {}
};

}  // namespace qv
