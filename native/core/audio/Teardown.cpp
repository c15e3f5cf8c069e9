// The last step of a core's destruction: every node, buffer and carried
// object the page created and that is still alive is freed, exactly once,
// wherever it is held at that moment: in the core's maps, in the engine's
// node list, on a node, in a command still waiting on the command ring, or
// on a return ring. The audio thread has let go of the core by then, so the
// rings are drained from this side.
#include <set>

#include "engine/QVReturns.h"
#include "engine/fft/QVConv.h"
#include "native/core/Core.h"
#include "native/core/audio/AudioState.h"

namespace qvcore {

namespace {

// Everything found alive, each pointer once.
struct Alive {
  std::set<qv::Node*> nodes;
  std::set<qv::Buffer*> buffers;
  std::set<float*> curves;
  std::set<qv::ConvState*> convs;
  std::set<qv::Owned*> owned;

  void add(const qv::Cmd& cmd) {
    // A Create not yet applied, a Free on its way, or a node known anyway.
    if (cmd.node) nodes.insert(cmd.node);
    if (cmd.dst) nodes.insert(cmd.dst);
    // Objects a command carries belong to it until it is applied.
    switch (cmd.kind) {
      case qv::CmdKind::SetBuffer: buffers.insert(cmd.buffer); break;
      case qv::CmdKind::SetCurve: curves.insert(cmd.curve); break;
      case qv::CmdKind::SetConv: convs.insert(static_cast<qv::ConvState*>(cmd.object)); break;
      case qv::CmdKind::SetWave:
      case qv::CmdKind::SetIIR: owned.insert(static_cast<qv::Owned*>(cmd.object)); break;
      default: break;
    }
  }
};

// What the return rings hold, added to the objects found alive. Dead nodes
// get no Free: the engine goes with them.
class Collect : public qv::Returns {
public:
  explicit Collect(Alive& alive) : alive(alive) {}
  void deadNode(qv::Node* node) override { alive.nodes.insert(node); }
  void deletableNode(qv::Node* node) override { alive.nodes.insert(node); }
  void buffer(qv::Buffer* buffer) override { alive.buffers.insert(buffer); }
  void curve(float* curve) override { alive.curves.insert(curve); }
  void conv(qv::ConvState* state) override { alive.convs.insert(state); }
  void owned(qv::Owned* object) override { alive.owned.insert(object); }

private:
  Alive& alive;
};

}  // namespace

void Core::freeEngineObjects() {
  AudioState& audio = *audioState;
  qv::Engine& e = *audio.engine;
  Alive alive;
  alive.nodes.insert(e.nodes.begin(), e.nodes.end());
  for (auto& [id, node] : audio.nodes) alive.nodes.insert(node);
  for (auto& [id, buffer] : audio.buffers) alive.buffers.insert(buffer);
  // Watched analysers are always in the node list, on the command ring or on
  // a return ring as well, so they are found there.
  qv::Cmd cmd;
  while (e.commands.pop(cmd)) alive.add(cmd);
  // The command ring is empty now, so the drain takes every dead node.
  Collect collect(alive);
  qv::drainReturns(e, collect);

  alive.nodes.erase(nullptr);
  // A node's own buffer reference is not released by its destructor.
  for (qv::Node* node : alive.nodes)
    if (node->buffer) alive.buffers.insert(node->buffer);
  for (qv::Node* node : alive.nodes) delete node;  // frees what the node itself owns
  for (qv::Buffer* buffer : alive.buffers) delete buffer;
  for (float* curve : alive.curves) delete[] curve;
  for (qv::ConvState* conv : alive.convs) delete conv;
  for (qv::Owned* object : alive.owned) delete object;

  e.nodes.clear();
  e.dests.clear();
  e.delays.clear();
  e.analysers.clear();
}

}  // namespace qvcore
