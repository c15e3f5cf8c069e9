/*
 * Builds the node object for a kind number, choosing its class in one switch and passing
 * constructor arguments on to the two kinds that take them. The caller gets sole ownership through
 * the unique_ptr; the node still has id 0 and layer 0 until setId is called.
 */
#include "QVNodes.h"

#include "QVAnalyser.h"
#include "QVBiquad.h"
#include "QVBufSource.h"
#include "QVComp.h"
#include "QVDelay.h"
#include "QVIIR.h"
#include "QVOsc.h"
#include "QVShaper.h"
#include "fft/QVConvNode.h"

namespace qv {

// No default case: a kind without its case here is a compile error.
#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"

std::unique_ptr<Node> makeNode(NodeKind kind, const NodeArgs& args) {
  // A default label here would silence -Wswitch, so a number outside the enumeration has to fall
  // through to the return after the switch.
  switch (kind) {
    case NodeKind::Dest: return std::make_unique<DestNode>();
    case NodeKind::Gain: return std::make_unique<GainNode>();
    case NodeKind::Pan: return std::make_unique<PanNode>();
    case NodeKind::Sink: return std::make_unique<SinkNode>();
    // A negative index becomes 0 in the ChanNode constructor.
    case NodeKind::Chan: return std::make_unique<ChanNode>(args.place, args.index);
    case NodeKind::Input: return std::make_unique<InputNode>();
    case NodeKind::Conv: return std::make_unique<ConvNode>();
    case NodeKind::Osc: return std::make_unique<OscNode>();
    case NodeKind::Buf: return std::make_unique<BufNode>();
    case NodeKind::Biquad: return std::make_unique<BiquadNode>();
    case NodeKind::IIR: return std::make_unique<IIRNode>();
    case NodeKind::Delay: return std::make_unique<DelayNode>(args.sampleRate, args.maxDelay);
    case NodeKind::Shaper: return std::make_unique<ShaperNode>();
    case NodeKind::Comp: return std::make_unique<CompNode>();
    case NodeKind::Analyser: return std::make_unique<AnalyserNode>();
  }
  // A kind number from outside the enumeration: a silent stand-in.
  return std::make_unique<SinkNode>();
}

#pragma GCC diagnostic pop

}  // namespace qv
