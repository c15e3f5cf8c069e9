// A small rig for the source and filter node tests: it owns an engine, plays
// the control thread's part (commands in; dead nodes, retired objects and
// ended ids out) and renders on the calling thread. Output is measured with a
// capture node that records every frame of its input.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVEngine.h"
#include "engine/QVNodes.h"
#include "engine/QVReturns.h"

namespace srctest {

constexpr double kPi = std::numbers::pi;

// Records its summed input, every frame since the engine started, up to its
// capacity. It is of kind Analyser so the engine pulls it every quantum
// whether or not anything downstream does.
class Capture : public qv::Node {
public:
  explicit Capture(size_t capacity = 1 << 18) : Node(qv::NodeKind::Analyser) {
    left.reserve(capacity);
    right.reserve(capacity);
  }
  void process(qv::Engine& e, int n) override {
    e.sumInputs(this, out, n, channels);
    lastChannels = channels;
    for (int i = 0; i < n && left.size() < left.capacity(); ++i) {
      left.push_back(out[0][i]);
      right.push_back(channels == 2 ? out[1][i] : out[0][i]);
    }
  }
  std::vector<float> left, right;
  int lastChannels = 0;
};

// Exact test signals, computed from the engine's frame count (kind Sink).
class SignalNode : public qv::Node {
public:
  enum Shape { Sine, Impulse, Constant };
  SignalNode(Shape s, double hz = 0.0, double amp = 1.0, int outChannels = 1, double rightAmp = 1.0)
      : Node(qv::NodeKind::Sink), shape(s), freq(hz), amplitude(amp), rightAmplitude(rightAmp) {
    channels = outChannels;
  }
  double at(const qv::Engine& e, uint64_t frame) const {
    switch (shape) {
      case Sine: return amplitude * std::sin(2.0 * kPi * freq * static_cast<double>(frame) / e.sampleRate);
      case Impulse: return frame == 0 ? amplitude : 0.0;
      default: return amplitude;
    }
  }
  void process(qv::Engine& e, int n) override {
    for (int i = 0; i < n; ++i) {
      const double v = at(e, e.frames + static_cast<uint64_t>(i));
      out[0][i] = static_cast<float>(v);
      out[1][i] = static_cast<float>(v * rightAmplitude);
    }
  }
  Shape shape;
  double freq;
  double amplitude;
  double rightAmplitude;
};

// Plays a given signal from the engine's first frame on, then silence; the
// right row is the left times rightAmp (kind Sink).
class PlayNode : public qv::Node {
public:
  explicit PlayNode(std::vector<float> samples, int outChannels = 1, float rightAmp = 1.0f)
      : Node(qv::NodeKind::Sink), signal(std::move(samples)), rightAmplitude(rightAmp) {
    channels = outChannels;
  }
  void process(qv::Engine& e, int n) override {
    for (int i = 0; i < n; ++i) {
      const uint64_t f = e.frames + static_cast<uint64_t>(i);
      out[0][i] = f < signal.size() ? signal[f] : 0.0f;
      out[1][i] = out[0][i] * rightAmplitude;
    }
  }
  std::vector<float> signal;
  float rightAmplitude;
};

// A repeatable noise in -1..1.
inline std::vector<float> noise(size_t n, uint32_t seed = 12345) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
  }
  return v;
}

inline qv::Cmd command(qv::CmdKind kind, qv::Node* node = nullptr, qv::Node* dst = nullptr) {
  qv::Cmd c;
  c.kind = kind;
  c.node = node;
  c.dst = dst;
  return c;
}

struct Rig {
  explicit Rig(double rate = 48000.0) {
    engine.sampleRate = rate;
    engine.busL.assign(4096, 0.0f);
    engine.busR.assign(4096, 0.0f);
    engine.master.prepare(rate);
    L.assign(4096, 0.0f);
    R.assign(4096, 0.0f);
  }
  ~Rig() { teardown(); }

  qv::Node* make(qv::NodeKind kind) {
    qv::Node* node = qv::makeNode(kind).release();
    node->setId(nextId++);
    send(command(qv::CmdKind::Create, node));
    return node;
  }
  template <class T>
  T* make(qv::NodeKind kind) {
    qv::Node* node = make(kind);
    T* typed = dynamic_cast<T*>(node);
    EXPECT_NE(typed, nullptr) << "makeNode gave no node of the expected class for kind " << static_cast<int>(kind);
    return typed;
  }
  template <class T, class... A>
  T* add(A&&... args) {
    T* node = new T(std::forward<A>(args)...);
    node->setId(nextId++);
    send(command(qv::CmdKind::Create, node));
    return node;
  }
  // A capture node fed by from.
  Capture* capture(qv::Node* from) {
    Capture* c = add<Capture>();
    connect(from, c);
    return c;
  }

  void send(const qv::Cmd& c) { ASSERT_TRUE(engine.commands.push(c)); }
  void connect(qv::Node* from, qv::Node* to) { send(command(qv::CmdKind::Connect, from, to)); }
  void connectParam(qv::Node* from, qv::Node* owner, qv::Param* p) {
    qv::Cmd c = command(qv::CmdKind::ConnectParam, from, owner);
    c.param = p;
    send(c);
  }
  void start(qv::Node* node, double when, double offset = 0.0, double duration = -1.0) {
    qv::Cmd c = command(qv::CmdKind::Start, node);
    c.time = when;
    c.value = offset;
    c.duration = duration;
    send(c);
  }
  void stop(qv::Node* node, double when) {
    qv::Cmd c = command(qv::CmdKind::Stop, node);
    c.time = when;
    send(c);
  }
  void prop(qv::Node* node, const char* name, double value = 0.0) {
    qv::Cmd c = command(qv::CmdKind::SetProp, node);
    c.name = name;
    c.value = value;
    send(c);
  }
  void setValue(qv::Param* p, float v) {
    qv::Cmd c = command(qv::CmdKind::SetValue);
    c.param = p;
    c.fvalue = v;
    send(c);
  }
  // Hands the node a buffer; the node holds its only reference.
  void setBuffer(qv::Node* node, qv::Buffer* b) {
    b->refcount = 1;
    qv::Cmd c = command(qv::CmdKind::SetBuffer, node);
    c.buffer = b;
    send(c);
  }
  void setObject(qv::CmdKind kind, qv::Node* node, qv::Owned* object) {
    qv::Cmd c = command(kind, node);
    c.object = object;
    send(c);
  }

  // Renders n frames, a call of at most 4096 at a time, polling after each.
  void render(int n) {
    while (n > 0) {
      const int q = n < 4096 ? n : 4096;
      engine.render(L.data(), R.data(), q);
      poll();
      n -= q;
    }
  }
  // Renders until t seconds on the engine clock (whole quanta).
  void renderUntil(double t) {
    while (engine.time < t - 1e-12) render(128);
  }

  // The control side of the return rings (the engine's drain).
  struct Back : qv::Returns {
    explicit Back(Rig& rig) : rig(rig) {}
    void deadNode(qv::Node* node) override {
      rig.dead.push_back(node->id);
      rig.engine.commands.push(command(qv::CmdKind::Free, node));
    }
    void owned(qv::Owned* object) override {
      ++rig.ownedBack;
      delete object;
    }
    void ended(uint32_t id) override { rig.ended.push_back(static_cast<int32_t>(id)); }
    Rig& rig;
  };
  void poll() {
    Back back(*this);
    qv::drainReturns(engine, back);
  }

  void teardown() {
    qv::Cmd reset = command(qv::CmdKind::ResetLayer);
    reset.value = -1.0;
    engine.commands.push(reset);
    for (int i = 0; i < 16 && (!engine.nodes.empty() || engine.commands.size() || engine.deleteNodes.size()); ++i)
      render(128);
  }

  qv::Engine engine;
  std::vector<float> L, R;
  int32_t nextId = 1;
  std::vector<int32_t> dead;
  std::vector<int32_t> ended;
  int ownedBack = 0;
};

// A mono or stereo buffer; channel c of frame k is f(c, k).
template <class F>
qv::Buffer* makeBuffer(int frames, double rate, int channels, F f) {
  auto* b = new qv::Buffer;
  b->channels = channels;
  b->frames = frames;
  b->sampleRate = rate;
  for (int c = 0; c < channels; ++c) {
    b->data[c].resize(static_cast<size_t>(frames));
    for (int k = 0; k < frames; ++k) b->data[c][static_cast<size_t>(k)] = static_cast<float>(f(c, k));
  }
  return b;
}

// The amplitude of the sinusoid of frequency hz in x (a least-squares fit of
// a·sin + b·cos), over frames [from, from + count).
inline double amplitudeAt(const std::vector<float>& x, double hz, double rate, size_t from, size_t count) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (size_t i = from; i < from + count; ++i) {
    const double w = 2.0 * kPi * hz * static_cast<double>(i) / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s;
    cc += c * c;
    sc += s * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det;
  const double b = (xc * ss - xs * sc) / det;
  return std::sqrt(a * a + b * b);
}

}  // namespace srctest
