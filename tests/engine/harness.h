// Test helpers for the engine: command builders, a few stand-in nodes, and a
// harness that owns an engine, plays the control thread's part (two-phase
// deletion, freeing what comes back) and renders on the calling thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVEngine.h"
#include "engine/QVNodes.h"
#include "engine/QVReturns.h"
#include "engine/QVSource.h"

namespace qvtest {

using qv::Cmd;
using qv::CmdKind;

inline Cmd cmd(CmdKind kind, qv::Node* node = nullptr, qv::Node* dst = nullptr) {
  Cmd c;
  c.kind = kind;
  c.node = node;
  c.dst = dst;
  return c;
}

inline Cmd paramCmd(CmdKind kind, qv::Param* p, double time = 0.0, float fvalue = 0.0f) {
  Cmd c;
  c.kind = kind;
  c.param = p;
  c.time = time;
  c.fvalue = fvalue;
  return c;
}

inline Cmd schedule(qv::Param* p, qv::EventKind k, double time, float value, double timeConstant = 0.0) {
  Cmd c = paramCmd(CmdKind::Schedule, p, time, value);
  c.eventKind = static_cast<uint8_t>(k);
  c.value = timeConstant;
  return c;
}

inline Cmd layerCmd(CmdKind kind, double layer, float on = 0.0f) {
  Cmd c;
  c.kind = kind;
  c.value = layer;
  c.fvalue = on;
  return c;
}

// Plays value(frame) = (frame mod 1000 + 1) * scale on row 0 and `right`
// times that on row 1, frame counted on the engine's clock. Distinct values
// per frame make delays measurable to the frame.
class SignalNode : public qv::Node {
public:
  explicit SignalNode(int outChannels = 1, float scaleBy = 1.0f / 4000.0f, float rightBy = -1.0f)
      : Node(qv::NodeKind::Sink), scale(scaleBy), right(rightBy) {
    channels = outChannels;
  }
  static float at(int64_t frame, float scaleBy = 1.0f / 4000.0f) {
    return frame < 0 ? 0.0f : static_cast<float>(frame % 1000 + 1) * scaleBy;
  }
  void process(qv::Engine& e, int n) override {
    for (int i = 0; i < n; ++i) {
      out[0][i] = at(static_cast<int64_t>(e.frames) + i, scale);
      out[1][i] = out[0][i] * right;
    }
  }
  float scale;
  float right;
};

// Outputs the same value on every frame (NaN and infinities allowed).
class ConstNode : public qv::Node {
public:
  explicit ConstNode(float v, int outChannels = 1) : Node(qv::NodeKind::Sink), value(v) {
    channels = outChannels;
    for (int i = 0; i < 128; ++i)  // ready for tests that call process on its consumers directly
      out[0][i] = out[1][i] = value;
  }
  void process(qv::Engine&, int n) override {
    for (int i = 0; i < n; ++i) out[0][i] = out[1][i] = value;
  }
  float value;
};

// Records what the engine asks of it: frame counts, property names, the
// quantum each property arrived in. An optional hook runs inside setProp,
// that is in the middle of the engine's command drain.
class RecorderNode : public qv::Node {
public:
  RecorderNode() : Node(qv::NodeKind::Sink) {
    counts.reserve(64);
    names.reserve(64);
    quanta.reserve(64);
  }
  void process(qv::Engine& e, int n) override {
    counts.push_back(n);
    e.sumInputs(this, out, n, channels);
  }
  void setProp(const char* name, double, const float*, int) override {
    names.emplace_back(name);
    quanta.push_back(engine ? engine->quantum : 0);
    if (hook) {
      auto h = std::move(hook);
      hook = nullptr;
      h();
    }
  }
  std::vector<int> counts;
  std::vector<std::string> names;
  std::vector<uint64_t> quanta;
  qv::Engine* engine = nullptr;
  std::function<void()> hook;
};

// A node with one parameter of any range, to drive paramBuffer.
class ParamNode : public qv::Node {
public:
  ParamNode(float def, float lo, float hi) : Node(qv::NodeKind::Sink) { p = addParam("p", def, lo, hi); }
  void process(qv::Engine& e, int n) override {
    const float* b = e.paramBuffer(p, n);
    for (int i = 0; i < n; ++i) out[0][i] = b[i];
    channels = 1;
  }
  qv::Param* p;
};

// A stand-in delay node (kind Delay): a fixed delay of at least one quantum,
// read in process and written through the engine's write-back hook.
class LineDelay : public qv::Node {
public:
  explicit LineDelay(int delayFrames = 128, int lineLength = 2048)
      : Node(qv::NodeKind::Delay), delay(std::max(delayFrames, 128)), length(lineLength) {
    line[0].assign(length, 0.0f);
    line[1].assign(length, 0.0f);
  }
  void process(qv::Engine&, int n) override {
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < n; ++i) out[c][i] = line[c][(writePos + i - delay + 4 * length) % length];
    channels = lineChannels;
  }
  void writeBack(const float block[2][128], int ch, int n) override {
    for (int i = 0; i < n; ++i) {
      line[0][(writePos + i) % length] = block[0][i];
      line[1][(writePos + i) % length] = block[ch == 2 ? 1 : 0][i];
    }
    lineChannels = ch;
    writePos = (writePos + n) % length;
    ++writes;
  }
  int delay;
  int length;
  std::vector<float> line[2];
  int writePos = 0;
  int lineChannels = 1;
  int writes = 0;
};

// A stand-in analyser (kind Analyser): passes its input and counts frames.
class TapNode : public qv::Node {
public:
  TapNode() : Node(qv::NodeKind::Analyser) { seen.reserve(8192); }
  void process(qv::Engine& e, int n) override {
    e.sumInputs(this, out, n, channels);
    for (int i = 0; i < n && seen.size() < seen.capacity(); ++i) seen.push_back(out[0][i]);
  }
  std::vector<float> seen;
};

// A stand-in source: plays `level` from its start to its stop frame.
class TestSource : public qv::SourceNode {
public:
  explicit TestSource(float lvl = 0.25f) : SourceNode(qv::NodeKind::Osc), level(lvl) {}
  void process(qv::Engine& e, int n) override {
    channels = 1;
    for (int i = 0; i < n; ++i) out[0][i] = 0.0f;
    if (!started || ended) return;
    const int first = e.framesUntil(startTime, n);
    const int last = std::max(first, e.framesUntil(stopTime, n));
    for (int i = first; i < last; ++i) out[0][i] = level;
    if (e.framesUntil(stopTime, n) < n) ended = true;
  }
  float level;
};

// An object for SetWave and SetIIR that counts how many are alive.
struct CountedOwned : qv::Owned {
  static inline int alive = 0;
  CountedOwned() { ++alive; }
  ~CountedOwned() override { --alive; }
};

// Releases one reference of a buffer, freeing it when it was the last.
inline void releaseBuffer(qv::Buffer* b) {
  if (b && b->refcount-- <= 1) delete b;
}

struct Harness {
  explicit Harness(bool effect = false, double rate = 48000.0, int busFrames = 4096) {
    engine.sampleRate = rate;
    engine.busL.assign(busFrames, 0.0f);
    engine.busR.assign(busFrames, 0.0f);
    engine.master.prepare(rate);
    engine.effectMode = effect;
    L.assign(8192, 0.0f);
    R.assign(8192, 0.0f);
  }

  ~Harness() { teardown(); }

  // Makes a node, gives it an id and hands it to the engine.
  template <class T, class... A>
  T* add(int32_t id, A&&... args) {
    auto node = std::make_unique<T>(std::forward<A>(args)...);
    node->setId(id);
    T* p = node.release();
    send(cmd(CmdKind::Create, p));
    return p;
  }
  qv::Node* make(qv::NodeKind kind, int32_t id, const qv::NodeArgs& args = {}) {
    qv::Node* p = qv::makeNode(kind, args).release();
    p->setId(id);
    send(cmd(CmdKind::Create, p));
    return p;
  }

  void send(const Cmd& c) { ASSERT_TRUE(engine.commands.push(c)); }
  void connect(qv::Node* from, qv::Node* to) { send(cmd(CmdKind::Connect, from, to)); }
  void connectParam(qv::Node* from, qv::Node* owner, qv::Param* p) {
    Cmd c = cmd(CmdKind::ConnectParam, from, owner);
    c.param = p;
    send(c);
  }

  // Renders n frames (n at most 8192) with an optional host input.
  void render(int n, const float* inL = nullptr, const float* inR = nullptr) {
    engine.inputL = inL;
    engine.inputR = inR;
    engine.render(L.data(), R.data(), n);
    engine.inputL = engine.inputR = nullptr;
  }

  // The control thread's side of the return rings (the engine's drain):
  // the two-phase deletion and the freeing of everything handed back.
  struct Back : qv::Returns {
    explicit Back(Harness& h) : h(h) {}
    void deadNode(qv::Node* node) override {
      h.dead.push_back(node->id);
      ASSERT_TRUE(h.engine.commands.push(cmd(CmdKind::Free, node)));
    }
    void deletableNode(qv::Node* node) override {
      h.deleted.push_back(node->id);
      delete node;
    }
    void conv(qv::ConvState* state) override {
      h.convsBack.push_back(state);  // tests hand in stand-in pointers only
    }
    void ended(uint32_t id) override { h.ended.push_back(id); }
    Harness& h;
  };
  void poll() {
    Back back(*this);
    qv::drainReturns(engine, back);
  }

  // Renders and polls until every node has been killed and deleted.
  void teardown() {
    engine.commands.push(layerCmd(CmdKind::ResetLayer, -1.0));
    for (int i = 0; i < 64 && (!engine.nodes.empty() || engine.commands.size() || pendingRings()); ++i) {
      render(128);
      poll();
    }
    EXPECT_TRUE(engine.nodes.empty());
  }

  bool pendingRings() {
    return engine.deadNodes.size() || engine.deleteNodes.size() || engine.retiredBuffers.size() ||
           engine.retiredCurves.size() || engine.retiredOwned.size();
  }

  qv::Engine engine;
  std::vector<float> L, R;
  std::vector<int32_t> dead;     // ids reported dead, in order
  std::vector<int32_t> deleted;  // ids deleted, in order
  std::vector<uint32_t> ended;   // ended source ids, in order
  std::vector<qv::ConvState*> convsBack;
};

}  // namespace qvtest
