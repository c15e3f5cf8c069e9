// What one bad sample or one bad parameter value must not do to the sound: a
// non-finite sample never lives on in a delay line or a convolver, never
// mutes a parallel path through the master limiter, a NaN parameter follows
// its next glide, and filters, lines and envelopes fall to exact zeros on
// silence instead of lingering in slow subnormal numbers.
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include <gtest/gtest.h>

#include "engine/QVBiquad.h"
#include "engine/QVBufSource.h"
#include "engine/QVComp.h"
#include "engine/QVDelay.h"
#include "engine/QVIIR.h"
#include "engine/QVOsc.h"
#include "engine/QVRouting.h"
#include "engine/fft/QVConv.h"
#include "sources_harness.h"

namespace {

using srctest::Capture;
using srctest::Rig;
using srctest::SignalNode;

constexpr double kRate = 48000.0;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Left row from a list of samples (then 0), right row a constant.
class SplitNode : public qv::Node {
public:
  SplitNode(std::vector<float> l, float r) : Node(qv::NodeKind::Sink), left(std::move(l)), right(r) { channels = 2; }
  void process(qv::Engine& e, int n) override {
    for (int i = 0; i < n; ++i) {
      const uint64_t f = e.frames + static_cast<uint64_t>(i);
      out[0][i] = f < left.size() ? left[f] : 0.0f;
      out[1][i] = right;
    }
    channels = 2;
  }
  std::vector<float> left;
  float right;
};

void schedule(Rig& rig, qv::Param* p, qv::EventKind kind, double time, float value, double tc = 0.0) {
  qv::Cmd c = srctest::command(qv::CmdKind::Schedule);
  c.param = p;
  c.eventKind = static_cast<uint8_t>(kind);
  c.time = time;
  c.fvalue = value;
  c.value = tc;
  rig.send(c);
}

TEST(RobustSamples, FeedbackLoopThatOverflowsLeavesTheDryPathAlone) {
  Rig rig;
  qv::Node* dest = rig.make(qv::NodeKind::Dest);
  auto* dry = rig.add<SignalNode>(SignalNode::Constant, 0.0, 0.25);
  rig.connect(dry, dest);
  // source -> feedback gain <-> delay; the loop is monitored at gain 0, so it
  // is silent as long as it stays finite.
  auto* src = rig.add<SignalNode>(SignalNode::Constant, 0.0, 1.0);
  auto* fb = rig.make<qv::GainNode>(qv::NodeKind::Gain);
  auto* line = rig.make<qv::DelayNode>(qv::NodeKind::Delay);
  auto* monitor = rig.make<qv::GainNode>(qv::NodeKind::Gain);
  rig.connect(src, fb);
  rig.connect(fb, line);
  rig.connect(line, fb);
  rig.connect(line, monitor);
  rig.connect(monitor, dest);
  rig.setValue(fb->gain, 1.05f);
  rig.setValue(monitor->gain, 0.0f);
  // 1.05 per 128-frame round trip overflows a float within 5 s.
  rig.renderUntil(6.0);
  rig.setValue(fb->gain, 0.5f);
  rig.render(128);
  rig.render(128);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(rig.L[i], 0.25f) << "frame " << i;
  for (float v : line->lineL) ASSERT_TRUE(std::isfinite(v));
}

TEST(RobustSamples, ConvolverForgetsANonFiniteQuantum) {
  Rig rig;
  // One second of response, unit first sample: the input comes back 512
  // frames late and unchanged.
  qv::Buffer ir;
  ir.frames = 48000;
  ir.data[0].assign(48000, 0.0f);
  ir.data[0][0] = 1.0f;
  auto* state = new qv::ConvState;
  ASSERT_TRUE(state->load(&ir, false));
  std::vector<float> in(128, kNaN);
  in.resize(48000, 0.25f);
  auto* play = rig.add<srctest::PlayNode>(in);
  qv::Node* conv = rig.make(qv::NodeKind::Conv);
  qv::Cmd set = srctest::command(qv::CmdKind::SetConv, conv);
  set.object = state;
  rig.send(set);
  rig.connect(play, conv);
  Capture* cap = rig.capture(conv);
  rig.renderUntil(0.2);
  for (size_t i = 4800; i < cap->left.size(); ++i) ASSERT_NEAR(cap->left[i], 0.25f, 1e-4f) << "frame " << i;
}

TEST(RobustSamples, InfiniteQuantumDoesNotDuckAParallelPath) {
  Rig rig;
  qv::Node* dest = rig.make(qv::NodeKind::Dest);
  std::vector<float> bad(4096, 0.0f);
  for (int i = 1024; i < 1152; ++i) bad[i] = kInf;
  auto* wild = rig.add<SplitNode>(bad, 0.0f);
  auto* clean = rig.add<SplitNode>(std::vector<float>{}, 0.25f);
  rig.connect(wild, dest);
  rig.connect(clean, dest);
  for (int q = 0; q < 32; ++q) {
    rig.render(128);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(rig.R[i], 0.25f) << "quantum " << q << " frame " << i;
  }
}

// ---- Silence falls to exact zeros ----

class Silence : public ::testing::Test {
protected:
  // Noise for 0.25 s, then silence.
  qv::Node* noise() {
    std::vector<float> v = srctest::noise(12000);
    return rig.add<srctest::PlayNode>(v);
  }
  Rig rig;
};

TEST_F(Silence, EveryBiquadTypeComesToRest) {
  const char* types[] = {"lowpass", "highpass", "bandpass", "notch", "allpass", "peaking", "lowshelf", "highshelf"};
  qv::Node* src = noise();
  std::vector<qv::BiquadNode*> filters;
  for (const char* t : types) {
    auto* f = rig.make<qv::BiquadNode>(qv::NodeKind::Biquad);
    rig.prop(f, t);
    rig.setValue(f->gain, 6.0f);
    rig.connect(src, f);
    rig.capture(f);
    filters.push_back(f);
  }
  rig.renderUntil(2.25);
  for (size_t k = 0; k < filters.size(); ++k) {
    SCOPED_TRACE(types[k]);
    EXPECT_EQ(filters[k]->s1[0], 0.0);
    EXPECT_EQ(filters[k]->s2[0], 0.0);
  }
}

TEST_F(Silence, IIRFilterComesToRest) {
  qv::Node* src = noise();
  auto* iir = rig.make<qv::IIRNode>(qv::NodeKind::IIR);
  auto* c = new qv::IIRCoefs;
  c->feedforward = {0.1};
  c->feedback = {1.0, -0.9};
  rig.setObject(qv::CmdKind::SetIIR, iir, c);
  rig.connect(src, iir);
  rig.capture(iir);
  rig.renderUntil(2.25);
  for (int ch = 0; ch < 2; ++ch)
    for (int k = 0; k < 2 * qv::IIRNode::kHistory; ++k) {
      ASSERT_EQ(iir->inHistory[ch][k], 0.0);
      ASSERT_EQ(iir->outHistory[ch][k], 0.0);
    }
}

TEST_F(Silence, FeedbackDelayComesToRest) {
  qv::Node* src = noise();
  auto* fb = rig.make<qv::GainNode>(qv::NodeKind::Gain);
  auto* line = rig.make<qv::DelayNode>(qv::NodeKind::Delay);
  rig.connect(src, fb);
  rig.connect(fb, line);
  rig.connect(line, fb);
  rig.capture(line);
  rig.setValue(fb->gain, 0.9f);
  // 0.9 per 128-frame round trip passes the smallest normal float after
  // about 2.2 s.
  rig.renderUntil(3.25);
  for (size_t i = 0; i < line->lineL.size(); ++i) {
    ASSERT_EQ(line->lineL[i], 0.0f) << i;
    ASSERT_EQ(line->lineR[i], 0.0f) << i;
  }
}

TEST_F(Silence, CompressorEnvelopeComesToRest) {
  qv::Node* src = noise();
  auto* comp = rig.make<qv::CompNode>(qv::NodeKind::Comp);
  rig.setValue(comp->release, 0.001f);  // the shortest release: its envelope leaves the normal range soonest
  rig.connect(src, comp);
  rig.capture(comp);
  rig.render(6000);
  ASSERT_GT(comp->envelope, 1.0);  // the noise was compressed
  rig.renderUntil(2.25);
  EXPECT_EQ(comp->envelope, 0.0);
}

#if defined(__SSE__) || defined(__x86_64__)
// Reads the floating-point mode while the engine renders it.
class ModeProbe : public qv::Node {
public:
  ModeProbe() : Node(qv::NodeKind::Analyser) {}
  void process(qv::Engine&, int n) override {
    mode = _mm_getcsr();
    for (int i = 0; i < n; ++i) out[0][i] = 0.0f;
  }
  unsigned mode = 0;
};

TEST(RobustMode, RenderFlushesSubnormalsAndRestoresTheCallersMode) {
  Rig rig;
  auto* probe = rig.add<ModeProbe>();
  const unsigned before = _mm_getcsr();
  _mm_setcsr(before & ~0x8040u);
  rig.render(128);
  EXPECT_EQ(_mm_getcsr(), before & ~0x8040u);
  EXPECT_EQ(probe->mode & 0x8040u, 0x8040u);
  _mm_setcsr(before);
}
#endif

// ---- NaN, then a glide ----

// The level of hz in the captured left row over its last 0.1 s.
double levelAt(const Capture* cap, double hz) {
  const size_t count = 4800;
  return srctest::amplitudeAt(cap->left, hz, kRate, cap->left.size() - count, count);
}

struct Glide {
  const char* name;
  float target;  // where the parameter glides after NaN
  double hz;     // the frequency heard afterwards
  double level;  // its level
};

void PrintTo(const Glide& g, std::ostream* os) { *os << g.name; }

class NanThenGlide : public ::testing::TestWithParam<Glide> {};

// A sine of 2000 Hz into a biquad: lowpass at 20 kHz with Q 0 dB passes it
// whole; a peaking filter at 2000 Hz with gain g lifts it by 10^(g/20).
TEST_P(NanThenGlide, IsHeard) {
  const Glide g = GetParam();
  const std::string name = g.name;
  Rig rig;
  qv::Node* heard = nullptr;
  qv::Param* p = nullptr;
  if (name == "osc.frequency" || name == "osc.detune") {
    auto* osc = rig.make<qv::OscNode>(qv::NodeKind::Osc);
    rig.start(osc, 0.0);
    p = name == "osc.frequency" ? osc->frequency : osc->detune;
    heard = osc;
  } else if (name == "buffer.playbackRate") {
    // One second of 440 Hz, looping.
    qv::Buffer* b = srctest::makeBuffer(48000, kRate, 1,
                                        [](int, int k) { return std::sin(2.0 * srctest::kPi * 440.0 * k / kRate); });
    auto* buf = rig.make<qv::BufNode>(qv::NodeKind::Buf);
    rig.setBuffer(buf, b);
    rig.prop(buf, "loop", 1.0);
    rig.start(buf, 0.0);
    p = buf->playbackRate;
    heard = buf;
  } else {
    auto* sine = rig.add<SignalNode>(SignalNode::Sine, 2000.0, 0.25);
    auto* f = rig.make<qv::BiquadNode>(qv::NodeKind::Biquad);
    rig.connect(sine, f);
    if (name == "biquad.gain") {
      rig.prop(f, "peaking");
      rig.setValue(f->frequency, 2000.0f);
      p = f->gain;
    } else {
      rig.setValue(f->Q, 0.0f);
      rig.setValue(f->frequency, 20000.0f);
      p = name == "biquad.frequency" ? f->frequency : f->Q;
    }
    heard = f;
  }
  Capture* cap = rig.capture(heard);
  rig.render(4800);
  rig.setValue(p, kNaN);
  rig.render(4800);
  schedule(rig, p, qv::EventKind::Target, rig.engine.time, g.target, 0.05);
  rig.render(48000);
  EXPECT_NEAR(p->value, g.target, std::fabs(g.target) * 1e-3 + 1e-3);
  EXPECT_NEAR(levelAt(cap, g.hz), g.level, g.level * 0.03);
}

INSTANTIATE_TEST_SUITE_P(
    EachParameter, NanThenGlide,
    ::testing::Values(Glide{"osc.frequency", 880.0f, 880.0, 1.0}, Glide{"osc.detune", 1200.0f, 880.0, 1.0},
                      Glide{"buffer.playbackRate", 2.0f, 880.0, 1.0}, Glide{"biquad.frequency", 20000.0f, 2000.0, 0.25},
                      Glide{"biquad.Q", 0.0f, 2000.0, 0.25}, Glide{"biquad.gain", 12.0f, 2000.0, 0.25 * 3.98107}),
    [](const auto& info) {
      std::string s = info.param.name;
      for (char& c : s)
        if (c == '.') c = '_';
      return s;
    });

// ---- A delay of an absurd maximum ----

TEST(RobustDelay, HugeMaximumIsClampedBeforeTheSlack) {
  // Web Audio's own limit for a delay's maximum: three minutes.
  for (double seconds : {1e9, 1e300}) {
    SCOPED_TRACE(seconds);
    qv::DelayNode d(kRate, seconds);
    EXPECT_EQ(d.lineLength, 180 * 48000 + 260);
    EXPECT_EQ(static_cast<size_t>(d.lineLength), d.lineL.size());
  }
  qv::DelayNode inf(kRate, static_cast<double>(kInf));
  EXPECT_EQ(inf.lineLength, 260);
}

}  // namespace
