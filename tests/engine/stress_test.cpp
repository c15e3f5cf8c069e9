// Two threads as in the device: a control thread building, automating,
// releasing and resetting a graph through commands and draining the return
// rings, while an audio thread renders. Run under the address, undefined-
// behaviour and thread sanitizers.
#include <atomic>
#include <cmath>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using qv::Cmd;
using qv::CmdKind;
using qvtest::cmd;

// Random layers are drawn from 0 to 3, for new ids as well as for layer commands.
constexpr int kLayers = 4;

// Plays the control thread: each step sends one random operation as a command and now and then
// drains what the audio thread has returned. It never edits the graph directly. A node is deleted
// only after the audio thread has reported it dead, received Free for it and handed it back as
// deletable.
class Control {
public:
  // The fixed seed repeats the random numbers, but the operations can still differ between runs,
  // since they also depend on how far the audio thread has got.
  explicit Control(qv::Engine& engine) : e(engine), rng(12345) {}

  void step() {
    if (e.commands.size() > 8192) {  // let the audio thread catch up
      poll();
      std::this_thread::yield();
      return;
    }
    // The thresholds are cumulative percentages: 18 create, 18 connect, 6 disconnect, 20 automate
    // and so on. With fewer than 8 nodes the step always creates, so the other operations have
    // targets.
    const int op = pick(100);
    if (op < 18 || nodes.size() < 8)
      create();
    else if (op < 36)
      connect();
    else if (op < 42)
      disconnect();
    else if (op < 62)
      automate();
    else if (op < 68)
      release();
    else if (op < 70)
      resetLayer();
    else if (op < 72)
      runLayer();
    else if (op < 82)
      carry();
    else if (op < 90)
      startStop();
    else
      setProp();
    if (op % 4 == 0) poll();
  }

  // The control thread's drain (the page core's poll).
  struct Back : qv::Returns {
    explicit Back(Control& f) : f(f) {}
    void deadNode(qv::Node* n) override {
      // A layer reset has already dropped its nodes from the map, so a missing entry is normal
      // here. The node itself is still alive, because Free has not been sent yet.
      auto it = f.nodes.find(n->id);
      if (it != f.nodes.end() && it->second == n) f.nodes.erase(it);
      while (!f.e.commands.push(cmd(CmdKind::Free, n))) std::this_thread::yield();
    }
    void deletableNode(qv::Node* n) override {
      delete n;
      ++f.deleted;
    }
    void ended(uint32_t) override { ++f.endedCount; }
    Control& f;
  };
  void poll() {
    Back back(*this);
    qv::drainReturns(e, back);
  }

  void finish() {
    for (qv::Buffer* b : buffers) qvtest::releaseBuffer(b);
    buffers.clear();
  }

  qv::Engine& e;
  std::mt19937 rng;
  // Nodes that commands may still name; the map does not own them. A released node stays in it
  // until it comes back dead, so later commands can also hit nodes that are on their way out.
  std::map<int, qv::Node*> nodes;
  std::vector<qv::Buffer*> buffers;  // the page's references
  int counter = 1;
  int created = 0;
  int deleted = 0;
  int endedCount = 0;

private:
  int pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
  // Uses 24 random bits, so the result is at least 0 and always below 1.
  double uniform() { return (rng() & 0xFFFFFF) / double(0x1000000); }

  qv::Node* any() {
    if (nodes.empty()) return nullptr;
    auto it = nodes.begin();
    std::advance(it, pick(static_cast<int>(nodes.size())));
    return it->second;
  }
  qv::Param* anyParam(qv::Node* n) { return n->params.empty() ? nullptr : n->params[pick(n->params.size())]; }

  // False means the queue was full and the command was not taken, so the caller still owns any
  // object attached to it.
  bool send(const Cmd& c) { return e.commands.push(c); }

  void create() {
    const int layer = pick(kLayers);
    // The counter grows by at most one per step, and 150000 steps stay far below 0x100000, so it
    // cannot spill into the layer part. Layer 2 with counter 7 gives 0x200007.
    const int id = layer * 0x100000 + counter++;
    std::unique_ptr<qv::Node> node;
    switch (pick(9)) {
      case 0: node = qv::makeNode(qv::NodeKind::Gain); break;
      case 1: node = qv::makeNode(qv::NodeKind::Pan); break;
      case 2: node = qv::makeNode(qv::NodeKind::Dest); break;
      case 3: node = qv::makeNode(qv::NodeKind::Sink); break;
      case 4: node = qv::makeNode(qv::NodeKind::Chan, {.place = pick(2) == 1, .index = pick(3)}); break;
      case 5: node = qv::makeNode(qv::NodeKind::Input); break;
      case 6: node = std::make_unique<qvtest::LineDelay>(128 + pick(500), 1024); break;
      case 7: node = std::make_unique<qvtest::TestSource>(0.1f); break;
      default: node = qv::makeNode(qv::NodeKind::Osc); break;  // a placeholder
    }
    node->setId(id);
    qv::Node* p = node.get();
    // From a successful push on, the audio thread may use the node, so its id is set before.
    // Giving up ownership afterwards is fine, since only this thread deletes nodes.
    if (!send(cmd(CmdKind::Create, p))) return;  // never registered: the unique_ptr deletes it
    node.release();
    nodes[id] = p;
    ++created;
  }

  void connect() {
    // Both picks may return the same node, so self-connections and cycles occur.
    qv::Node* a = any();
    qv::Node* b = any();
    if (!a || !b) return;
    if (pick(3) == 0 && !b->params.empty()) {
      Cmd c = cmd(CmdKind::ConnectParam, a, b);
      c.param = anyParam(b);
      send(c);
    } else {
      send(cmd(CmdKind::Connect, a, b));
    }
  }

  void disconnect() {
    qv::Node* a = any();
    qv::Node* b = any();
    if (!a || !b) return;
    const int k = pick(3);
    if (k == 0) {
      send(cmd(CmdKind::DisconnectAll, a));
    } else if (k == 1 || b->params.empty()) {
      send(cmd(CmdKind::Disconnect, a, b));
    } else {
      Cmd c = cmd(CmdKind::DisconnectParam, a, b);
      c.param = anyParam(b);
      send(c);
    }
  }

  void automate() {
    qv::Node* n = any();
    if (!n || n->params.empty()) return;
    qv::Param* p = anyParam(n);
    const double now = e.reportedTime.load(std::memory_order_relaxed);
    const int k = pick(10);
    if (k < 6) {
      // Times run from 20 ms before the reported time to 180 ms after it, so some events are
      // already late when they arrive.
      send(qvtest::schedule(p, static_cast<qv::EventKind>(pick(4)), now + uniform() * 0.2 - 0.02,
                            static_cast<float>(uniform() * 2.0 - 0.5), 0.0001 + uniform() * 0.05));
    } else if (k < 8) {
      send(qvtest::paramCmd(CmdKind::SetValue, p, 0.0, static_cast<float>(uniform())));
    } else {
      send(qvtest::paramCmd(CmdKind::Cancel, p, now + uniform() * 0.1));
    }
  }

  void release() {
    if (qv::Node* n = any()) send(cmd(CmdKind::Release, n));
  }

  void resetLayer() {
    const int layer = pick(20) == 0 ? -1 : pick(kLayers);
    // The nodes are forgotten only once the reset is queued; after a failed push they live on and
    // must stay in the map. Reading their layer below is still valid, as none can be deleted
    // before the next poll.
    if (!send(qvtest::layerCmd(CmdKind::ResetLayer, layer))) return;
    for (auto it = nodes.begin(); it != nodes.end();)
      it = (layer < 0 || it->second->layer == layer) ? nodes.erase(it) : std::next(it);
  }

  void runLayer() { send(qvtest::layerCmd(CmdKind::RunLayer, pick(kLayers), pick(3) == 0 ? 0.0f : 1.0f)); }

  // Commands that carry an object: each one must come back or be owned.
  void carry() {
    qv::Node* n = any();
    if (!n) return;
    switch (pick(4)) {
      case 0: {
        if (buffers.empty() || pick(4) == 0) {
          auto* b = new qv::Buffer{};
          b->refcount = 1;
          b->frames = 16;
          b->data[0].assign(16, 0.5f);
          buffers.push_back(b);
        }
        if (pick(5) == 0) {  // the page drops its reference
          qvtest::releaseBuffer(buffers.front());
          buffers.erase(buffers.begin());
          return;
        }
        qv::Buffer* b = buffers[pick(buffers.size())];
        // The command carries a reference of its own. If the push fails it is taken back, which
        // cannot reach zero because the page still holds one.
        ++b->refcount;
        Cmd c = cmd(CmdKind::SetBuffer, n);
        c.buffer = b;
        if (!send(c)) --b->refcount;
        break;
      }
      case 1: {
        Cmd c = cmd(CmdKind::SetCurve, n);
        c.curve = new float[4]{-1.0f, 0.0f, 0.5f, 1.0f};
        c.curveLength = 4;
        if (!send(c)) delete[] c.curve;
        break;
      }
      default: {
        // The target is a node of any kind, so objects also reach nodes that have no use for them;
        // the alive count at the end shows whether each was destroyed.
        Cmd c = cmd(pick(2) ? CmdKind::SetWave : CmdKind::SetIIR, n);
        auto* o = new qvtest::CountedOwned;
        c.object = static_cast<qv::Owned*>(o);
        if (!send(c)) delete o;
        break;
      }
    }
  }

  void startStop() {
    qv::Node* n = any();
    if (!n) return;
    const double now = e.reportedTime.load(std::memory_order_relaxed);
    Cmd c = cmd(pick(2) ? CmdKind::Start : CmdKind::Stop, n);
    c.time = now + uniform() * 0.05;
    c.duration = -1;
    send(c);
  }

  void setProp() {
    qv::Node* n = any();
    if (!n) return;
    Cmd c = cmd(pick(4) == 0 ? CmdKind::Watch : CmdKind::SetProp, n);
    // A string literal outlives the queue, so the pointer stays valid however late the command
    // runs. Null names are sent as well.
    c.name = pick(2) ? "loop" : nullptr;
    c.value = uniform();
    send(c);
  }
};

TEST(EngineStress, ControlAndAudioThreads) {
  qv::Engine engine;
  engine.busL.assign(4096, 0.0f);
  engine.busR.assign(4096, 0.0f);
  engine.master.prepare(48000.0);
  engine.effectMode = true;

  std::atomic<bool> stop{false};
  std::atomic<int> badSamples{0};
  std::atomic<long> quanta{0};
  std::thread audio([&] {
    std::vector<float> L(4096), R(4096), in(4096);
    for (int i = 0; i < 4096; ++i) in[i] = 0.5f * std::sin(i * 0.01f);
    uint32_t x = 1;
    while (!stop.load(std::memory_order_acquire)) {
      x = x * 1664525u + 1013904223u;
      // Lengths run from 1 to 700 frames, so calls rarely line up with the engine's blocks of 128.
      const int n = 1 + static_cast<int>((x >> 8) % 700);
      engine.inputL = in.data();
      engine.inputR = (x & 1) ? in.data() : nullptr;
      engine.render(L.data(), R.data(), n);
      for (int i = 0; i < n; ++i)
        if (!std::isfinite(L[i]) || std::fabs(L[i]) > 0.9661f || std::fabs(R[i]) > 0.9661f)
          badSamples.fetch_add(1, std::memory_order_relaxed);
      quanta.fetch_add(1, std::memory_order_relaxed);
    }
  });

  Control control(engine);
  for (int i = 0; i < 150000; ++i) control.step();
  // Make sure the audio thread has seen a good part of it.
  while (quanta.load() < 2000) control.poll(), std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  audio.join();

  // The audio thread has let go: tear down on this thread.
  std::vector<float> L(128), R(128);
  // These pointed into a vector local to the audio thread, which is gone after the join; rendering
  // with them would read freed memory.
  engine.inputL = engine.inputR = nullptr;
  engine.commands.push(qvtest::layerCmd(CmdKind::ResetLayer, -1));
  control.nodes.clear();
  // One round is not enough: a node comes back dead, Free goes out in the poll, and a later render
  // has to process it before the node returns as deletable.
  for (int i = 0; i < 64 && control.deleted < control.created; ++i) {
    engine.render(L.data(), R.data(), 128);
    control.poll();
  }
  control.finish();

  EXPECT_EQ(badSamples.load(), 0);
  EXPECT_TRUE(engine.nodes.empty());
  EXPECT_EQ(control.deleted, control.created);
  EXPECT_EQ(qvtest::CountedOwned::alive, 0);
  // Guards against a run that passes only because almost nothing was created.
  EXPECT_GT(control.created, 1000);
}

}  // namespace
