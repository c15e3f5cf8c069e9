// A small rig for the effect-node tests: an engine in effect mode whose host
// input the test writes frame by frame, built from commands as the page core
// would build it, with the control thread's side of the return rings. The
// engine has no bus and an unprepared master, so the destinations mix
// straight into the output, which is exactly what they rendered.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVEngine.h"
#include "engine/QVNodes.h"
#include "engine/QVReturns.h"

namespace fxtest {

using qv::Cmd;
using qv::CmdKind;
using qv::NodeKind;

constexpr int kLayerBit = 1 << 20;  // ids carry their layer from bit 20 on

// Outputs `value` on every frame (NaN and infinities included), mono.
class ConstNode : public qv::Node {
public:
  explicit ConstNode(float v) : Node(NodeKind::Sink), value(v) {}
  void process(qv::Engine&, int n) override {
    for (int i = 0; i < n; ++i) out[0][i] = out[1][i] = value;
    channels = 1;
  }
  float value;
};

struct Rig {
  explicit Rig(double rate = 48000.0) {
    engine.sampleRate = rate;
    engine.effectMode = true;
  }
  ~Rig() { teardown(); }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // A node of the given kind, made as the page core makes it and created.
  qv::Node* make(NodeKind kind, const qv::NodeArgs& args = {}, int32_t id = 0) {
    return adopt(qv::makeNode(kind, args).release(), id);
  }
  qv::Node* delay(double maxDelay, int32_t id = 0) {
    qv::NodeArgs a;
    a.sampleRate = engine.sampleRate;
    a.maxDelay = maxDelay;
    return make(NodeKind::Delay, a, id);
  }
  qv::Node* adopt(qv::Node* node, int32_t id = 0) {
    node->setId(id ? id : nextId++);
    send(cmd(CmdKind::Create, node));
    return node;
  }

  static Cmd cmd(CmdKind kind, qv::Node* node = nullptr, qv::Node* dst = nullptr) {
    Cmd c;
    c.kind = kind;
    c.node = node;
    c.dst = dst;
    return c;
  }
  void send(const Cmd& c) { ASSERT_TRUE(engine.commands.push(c)); }
  void connect(qv::Node* from, qv::Node* to) { send(cmd(CmdKind::Connect, from, to)); }
  void connectParam(qv::Node* from, qv::Node* owner, qv::Param* p) {
    Cmd c = cmd(CmdKind::ConnectParam, from, owner);
    c.param = p;
    send(c);
  }
  void disconnect(qv::Node* from) { send(cmd(CmdKind::DisconnectAll, from)); }
  void setValue(qv::Param* p, float v) {
    Cmd c = cmd(CmdKind::SetValue);
    c.param = p;
    c.fvalue = v;
    send(c);
  }
  void schedule(qv::Param* p, qv::EventKind kind, double time, float v, double timeConstant = 0.0) {
    Cmd c = cmd(CmdKind::Schedule);
    c.param = p;
    c.eventKind = static_cast<uint8_t>(kind);
    c.time = time;
    c.fvalue = v;
    c.value = timeConstant;
    send(c);
  }
  void setProp(qv::Node* node, const char* name, double v) {
    Cmd c = cmd(CmdKind::SetProp, node);
    c.name = name;
    c.value = v;
    send(c);
  }
  // Hands the node a copy of the points, made with new[] as the bridge does.
  float* setCurve(qv::Node* node, const std::vector<float>& points) {
    Cmd c = cmd(CmdKind::SetCurve, node);
    c.curve = new float[points.size()];
    std::memcpy(c.curve, points.data(), points.size() * sizeof(float));
    c.curveLength = static_cast<int32_t>(points.size());
    send(c);
    return c.curve;
  }
  void watch(qv::Node* node) { send(cmd(CmdKind::Watch, node)); }

  // Renders `frames` frames in calls of at most `chunk`, feeding the host
  // input from inL/inR at the running frame count (silence past their end;
  // an empty inR repeats the left input), and appends the output to outL
  // and outR.
  void run(int frames, int chunk = 128) {
    std::vector<float> L(chunk), R(chunk), il(chunk), ir(chunk);
    for (int done = 0; done < frames;) {
      const int n = std::min(chunk, frames - done);
      for (int i = 0; i < n; ++i) {
        const size_t f = static_cast<size_t>(rendered + i);
        il[i] = f < inL.size() ? inL[f] : 0.0f;
        ir[i] = inR.empty() ? il[i] : (f < inR.size() ? inR[f] : 0.0f);
      }
      engine.inputL = il.data();
      engine.inputR = ir.data();
      engine.render(L.data(), R.data(), n);
      engine.inputL = engine.inputR = nullptr;
      outL.insert(outL.end(), L.begin(), L.begin() + n);
      outR.insert(outR.end(), R.begin(), R.begin() + n);
      rendered += n;
      done += n;
      poll();
    }
  }

  // The control thread's side (the engine's drain): two-phase deletion and
  // freeing.
  struct Back : qv::Returns {
    explicit Back(Rig& rig) : rig(rig) {}
    void deadNode(qv::Node* node) override { ASSERT_TRUE(rig.engine.commands.push(cmd(CmdKind::Free, node))); }
    void curve(float* curve) override {
      rig.retiredCurves.push_back(curve);
      delete[] curve;
    }
    Rig& rig;
  };
  void poll() {
    Back back(*this);
    qv::drainReturns(engine, back);
  }

  void teardown() {
    Cmd reset = cmd(CmdKind::ResetLayer);
    reset.value = -1.0;
    engine.commands.push(reset);
    for (int i = 0; i < 8; ++i) run(128);
    EXPECT_TRUE(engine.nodes.empty());
  }

  qv::Engine engine;
  std::vector<float> inL, inR;        // host input by frame
  std::vector<float> outL, outR;      // everything rendered so far
  std::vector<float*> retiredCurves;  // curves handed back (already freed)
  int64_t rendered = 0;
  int32_t nextId = 1;
};

// The frames of v that are not exactly zero.
inline std::vector<int> nonZero(const std::vector<float>& v) {
  std::vector<int> at;
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] != 0.0f) at.push_back(static_cast<int>(i));
  return at;
}

}  // namespace fxtest
