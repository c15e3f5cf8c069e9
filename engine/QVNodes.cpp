#include "QVNodes.h"

#include "QVConvNode.h"

namespace qv {

std::unique_ptr<Node> makeNode(NodeKind kind, const NodeArgs& args) {
  switch (kind) {
  case NodeKind::Dest:
    return std::make_unique<DestNode>();
  case NodeKind::Gain:
    return std::make_unique<GainNode>();
  case NodeKind::Pan:
    return std::make_unique<PanNode>();
  case NodeKind::Sink:
    return std::make_unique<SinkNode>();
  case NodeKind::Chan:
    return std::make_unique<ChanNode>(args.place, args.index);
  case NodeKind::Input:
    return std::make_unique<InputNode>();
  case NodeKind::Conv:
    return std::make_unique<ConvNode>();

  // The other kinds join here as their classes arrive, each with its own
  // files listed in engine/CMakeLists.txt:
  //   Osc, Buf (sources); Biquad, IIR (filters); Delay, Shaper, Comp;
  //   Analyser.
  case NodeKind::Osc:
  case NodeKind::Buf:
  case NodeKind::Biquad:
  case NodeKind::Delay:
  case NodeKind::Shaper:
  case NodeKind::Comp:
  case NodeKind::Analyser:
  case NodeKind::IIR:
    break;
  }
  return std::make_unique<SinkNode>();
}

} // namespace qv
