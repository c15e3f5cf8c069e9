// Destroying a core frees every node, buffer and carried object its page
// made, wherever the object is at that moment, each exactly once. Counted
// nodes and carried objects show it in every build; the sanitizer build's
// leak check covers buffers and curves as well.
#include <atomic>

#include "engine/QVEngine.h"
#include "engine/QVNodes.h"
#include "engine/fft/QVConv.h"
#include "native/core/audio/AudioState.h"
#include "tests/core/PageTest.h"

using qvtest::Files;

namespace {

std::atomic<int> liveTestNodes{0};
std::atomic<int> liveTestObjects{0};

// A node that counts itself; a source of silence with one parameter.
class CountedNode : public qv::Node {
public:
  CountedNode() : qv::Node(qv::NodeKind::Gain) {
    ++liveTestNodes;
    addParam("gain", 1, -1e9f, 1e9f);
  }
  ~CountedNode() override { --liveTestNodes; }
  void process(qv::Engine&, int) override { channels = 1; }
};

struct CountedTable : qv::WaveTable {
  CountedTable() { ++liveTestObjects; }
  ~CountedTable() override { --liveTestObjects; }
};

// Builds a small graph the way the audio bridge does: nodes made here,
// entered in the core's maps and handed over with commands.
struct Graph {
  qvcore::Core& core;
  qv::Engine& e;
  explicit Graph(qvcore::Core& c) : core(c), e(*c.audioState->engine) {}

  void send(qv::Cmd cmd) { ASSERT_TRUE(e.commands.push(cmd)); }
  qv::Node* node(int id, bool counted = true) {
    qv::Node* n = counted ? new CountedNode() : qv::makeNode(qv::NodeKind::Dest).release();
    n->setId(id);
    core.audioState->nodes[id] = n;
    qv::Cmd cmd;
    cmd.kind = qv::CmdKind::Create;
    cmd.node = n;
    send(cmd);
    return n;
  }
  void connect(qv::Node* a, qv::Node* b) {
    qv::Cmd cmd;
    cmd.kind = qv::CmdKind::Connect;
    cmd.node = a;
    cmd.dst = b;
    send(cmd);
  }
  qv::Buffer* buffer(int id) {
    auto* b = new qv::Buffer();
    b->channels = 2;
    b->frames = 64;
    b->data[0].assign(64, 0.25f);
    b->data[1].assign(64, -0.25f);
    b->refcount = 1;
    core.audioState->buffers[id] = b;
    return b;
  }
  void setBuffer(qv::Node* n, qv::Buffer* b) {
    ++b->refcount;
    qv::Cmd cmd;
    cmd.kind = qv::CmdKind::SetBuffer;
    cmd.node = n;
    cmd.buffer = b;
    send(cmd);
  }
  void carry(qv::Node* n) {  // objects a plain node has no use for and hands back
    qv::Cmd curve;
    curve.kind = qv::CmdKind::SetCurve;
    curve.node = n;
    curve.curve = new float[256]();
    curve.curveLength = 256;
    send(curve);
    qv::Cmd wave;
    wave.kind = qv::CmdKind::SetWave;
    wave.node = n;
    wave.object = static_cast<qv::Owned*>(new CountedTable());
    send(wave);
    qv::Cmd conv;
    conv.kind = qv::CmdKind::SetConv;
    conv.node = n;
    conv.object = new qv::ConvState();
    send(conv);
  }
  void release(qv::Node* n) {
    qv::Cmd cmd;
    cmd.kind = qv::CmdKind::Release;
    cmd.node = n;
    send(cmd);
  }
  void render(int frames) {
    std::vector<float> L(frames), R(frames);
    core.render(L.data(), R.data(), frames);
  }
  // What the engine answers will do: forget dead nodes and send their Free.
  void freeDead() {
    qv::Node* n = nullptr;
    while (e.deadNodes.pop(n)) {
      auto it = core.audioState->nodes.find(n->id);
      if (it != core.audioState->nodes.end() && it->second == n) core.audioState->nodes.erase(it);
      qv::Cmd cmd;
      cmd.kind = qv::CmdKind::Free;
      cmd.node = n;
      send(cmd);
    }
  }
};

// One page graph, left in the state the step names when the core goes.
void buildAndDestroy(int stage) {
  Files files;
  auto core = std::make_unique<qvcore::Core>("", 48000, files.reader(), 2);
  core->setEffect(true);
  Graph g(*core);
  qv::Node* dest = g.node(1, false);
  qv::Node* a = g.node(2);
  qv::Node* b = g.node(3);
  qv::Node* c = g.node(4);
  g.connect(a, dest);
  g.connect(b, a);
  qv::Buffer* shared = g.buffer(10);
  g.buffer(11);
  g.setBuffer(a, shared);
  g.setBuffer(a, g.buffer(12));  // replaces the first: one reference comes back
  g.carry(c);
  g.release(c);
  if (stage >= 1) {
    g.render(128 * 20);  // applied; c collected onto deadNodes
    g.node(4);           // the page reuses c's id: c is now only on that ring
  }
  if (stage >= 2) g.freeDead();   // Free waiting on the command ring
  if (stage >= 3) g.render(128);  // c now waits on deleteNodes
  if (stage >= 4) {
    g.setBuffer(b, shared);  // more still waiting at the end
    g.carry(b);
  }
  core->enter();
  core.reset();
}

}  // namespace

TEST(Teardown, FreesEverythingTheGraphHeldWhereverItWas) {
  for (int stage = 0; stage <= 4; ++stage) {
    qvtest::onPageThread([stage] { buildAndDestroy(stage); });
    EXPECT_EQ(liveTestNodes.load(), 0) << "stage " << stage;
    EXPECT_EQ(liveTestObjects.load(), 0) << "stage " << stage;
  }
}
