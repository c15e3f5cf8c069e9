// Biquads in chains and other graphs against a plain reference: each case is
// built twice, once from the engine's biquad nodes (which render the left and
// right channel together, and a biquad together with the one it feeds) and
// once from a reference node that runs the plain per-sample, per-channel
// recursion; every captured sample must be the same, bit for bit.
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "engine/QVBiquad.h"
#include "sources_harness.h"

namespace {

using namespace srctest;
constexpr double kRate = 48000.0;

// The biquad as a plain loop: coefficients checked every frame (changed at
// most every fourth frame while parameters move, at once after a type
// change), then each channel on its own, one sample after another, reset
// when its output stops being finite.
class RefBiquad : public qv::BiquadNode {
public:
  void process(qv::Engine& engine, int n) override {
    engine.sumInputs(this, out, n, channels);
    const float* fb = engine.paramBuffer(frequency, n);
    const float* qb = engine.paramBuffer(Q, n);
    const float* gb = engine.paramBuffer(gain, n);
    const float* db = engine.paramBuffer(detune, n);
    int runStart = 0;
    for (int i = 0; i < n; ++i) {
      if (std::isfinite(db[i])) held = db[i];
      float f = fb[i];
      if (held != 0.0f) f *= std::exp2(held / 1200.0f);
      if (std::isnan(f)) f = 0.0f;
      const bool moved = !(f == lastFrequency && qb[i] == lastQ && gb[i] == lastGain);
      if (moved && (i % 4 == 0 || lastFrequency < 0.0f)) {
        for (int c = 0; c < channels; ++c) run(c, runStart, i);
        runStart = i;
        coefs(engine.sampleRate, f, qb[i], gb[i]);
        lastFrequency = f;
        lastQ = qb[i];
        lastGain = gb[i];
      }
    }
    for (int c = 0; c < channels; ++c) run(c, runStart, n);
  }

private:
  void run(int c, int from, int to) {
    for (int i = from; i < to; ++i) {
      const double x = out[c][i];
      double y = b0 * x + s1[c];
      s1[c] = b1 * x - a1 * y + s2[c];
      s2[c] = b2 * x - a2 * y;
      if (!std::isfinite(y)) {
        s1[c] = s2[c] = 0.0;
        y = 0.0;
      }
      out[c][i] = static_cast<float>(y);
    }
  }
  float held = 0.0f;
};

// Two independent rows from the engine's first frame on (kind Sink).
class StereoPlay : public qv::Node {
public:
  StereoPlay(std::vector<float> l, std::vector<float> r, int outChannels)
      : Node(qv::NodeKind::Sink), left(std::move(l)), right(std::move(r)) {
    channels = outChannels;
  }
  void process(qv::Engine& e, int n) override {
    for (int i = 0; i < n; ++i) {
      const uint64_t f = e.frames + static_cast<uint64_t>(i);
      out[0][i] = f < left.size() ? left[f] : 0.0f;
      out[1][i] = f < right.size() ? right[f] : 0.0f;
    }
  }
  std::vector<float> left, right;
};

// One build of a case: its filters, its input and what is captured.
struct Graph {
  Rig& rig;
  std::function<qv::BiquadNode*()> biquad;
  std::vector<qv::BiquadNode*> filters = {};
  std::vector<Capture*> taps = {};

  // n biquads in series after from; the last one is captured.
  qv::BiquadNode* chain(qv::Node* from, int n) {
    qv::Node* prev = from;
    for (int i = 0; i < n; ++i) {
      qv::BiquadNode* b = biquad();
      filters.push_back(b);
      rig.connect(prev, b);
      prev = b;
    }
    taps.push_back(rig.capture(prev));
    return static_cast<qv::BiquadNode*>(prev);
  }
  void schedule(qv::Param* p, qv::EventKind kind, double time, float value, double timeConstant = 0.0) {
    qv::Cmd c = command(qv::CmdKind::Schedule);
    c.param = p;
    c.eventKind = static_cast<uint8_t>(kind);
    c.time = time;
    c.fvalue = value;
    c.value = timeConstant;
    rig.send(c);
  }
};

constexpr int kFrames = 48 * 128;

qv::Node* stereoNoise(Graph& g, uint32_t seed = 1) {
  return g.rig.add<StereoPlay>(noise(kFrames, seed), noise(kFrames, seed + 99), 2);
}

struct Case {
  std::string name;
  std::function<void(Graph&)> build;
  std::function<void(Graph&)> midway = nullptr;  // sent after half the frames, when set
  int call = 128;                                // frames per render call
};

const char* const kTypes[] = {"lowpass", "highpass", "bandpass", "notch",
                              "allpass", "peaking",  "lowshelf", "highshelf"};

std::vector<Case> cases() {
  std::vector<Case> all;
  all.push_back({"64 constant lowpasses in stereo, calls of 130 frames",
                 [](Graph& g) {
                   g.chain(stereoNoise(g), 64);
                   for (qv::BiquadNode* b : g.filters) {
                     b->frequency->value = 1000.0f;
                     b->Q->value = 2.0f;
                   }
                 },
                 nullptr, 130});
  all.push_back({"5 filters of every type on a mono input", [](Graph& g) {
                   g.chain(g.rig.add<PlayNode>(noise(kFrames, 5), 1), 5);
                   for (size_t i = 0; i < g.filters.size(); ++i) g.rig.prop(g.filters[i], kTypes[(i * 3) % 8]);
                 }});
  all.push_back({"6 automated filters, calls of 301 frames",
                 [](Graph& g) {
                   g.chain(stereoNoise(g, 7), 6);
                   for (size_t i = 0; i < g.filters.size(); ++i) {
                     qv::BiquadNode* b = g.filters[i];
                     g.rig.prop(b, kTypes[(i + 5) % 8]);
                     g.schedule(b->frequency, qv::EventKind::Linear, 0.05 + 0.01 * i, 4000.0f);
                     g.schedule(b->Q, qv::EventKind::Exponential, 0.08, 8.0f);
                     g.schedule(b->gain, qv::EventKind::Target, 0.02, 12.0f, 0.01);
                     if (i % 2 == 0) g.schedule(b->detune, qv::EventKind::Linear, 0.1, -700.0f);
                   }
                 },
                 nullptr, 301});
  all.push_back({"audio-rate frequency on every third of 7 filters", [](Graph& g) {
                   g.chain(stereoNoise(g, 11), 7);
                   for (size_t i = 0; i < g.filters.size(); i += 3) {
                     auto* lfo = g.rig.add<SignalNode>(SignalNode::Sine, 3.0 + i, 500.0);
                     g.rig.connectParam(lfo, g.filters[i], g.filters[i]->frequency);
                   }
                 }});
  all.push_back({"type changes and set values half way", [](Graph& g) { g.chain(stereoNoise(g, 13), 4); },
                 [](Graph& g) {
                   g.rig.prop(g.filters[1], "highshelf");
                   g.rig.prop(g.filters[2], "notch");
                   g.rig.setValue(g.filters[3]->frequency, 9000.0f);
                   g.rig.setValue(g.filters[0]->Q, 12.0f);
                 }});
  all.push_back({"diverging input and gain reset the state", [](Graph& g) {
                   std::vector<float> l = noise(kFrames, 17), r = noise(kFrames, 18);
                   l[200] = std::numeric_limits<float>::quiet_NaN();
                   r[1000] = std::numeric_limits<float>::infinity();
                   l[3001] = 3e38f;
                   g.chain(g.rig.add<StereoPlay>(l, r, 2), 4);
                   g.rig.prop(g.filters[1], "peaking");
                   g.filters[1]->gain->value = 400.0f;  // overflows a float on loud frames
                   g.filters[1]->frequency->value = 3000.0f;
                 }});
  all.push_back({"fan-out, a second input and a tap in a chain",
                 [](Graph& g) {
                   qv::Node* in = stereoNoise(g, 21);
                   qv::BiquadNode* a = g.chain(in, 3);
                   g.chain(a, 2);  // a feeds its tap and this chain
                   qv::BiquadNode* b = g.chain(g.rig.add<PlayNode>(noise(kFrames, 23), 1), 3);
                   g.rig.connect(b, g.filters[4]);  // the fifth filter has two inputs
                   g.taps.push_back(g.rig.capture(g.filters[1]));
                 },
                 [](Graph& g) {  // the taps move: other biquads pair from here on
                   g.rig.send(command(qv::CmdKind::Disconnect, g.filters[1], g.taps.back()));
                   g.taps.push_back(g.rig.capture(g.filters[0]));
                 }});
  all.push_back({"Targets that arrive, one that keeps moving, a diverging sample after", [](Graph& g) {
                   std::vector<float> l = noise(kFrames, 31), r = noise(kFrames, 32);
                   l[4000] = std::numeric_limits<float>::quiet_NaN();
                   r[5000] = 3e38f;
                   g.chain(g.rig.add<StereoPlay>(l, r, 2), 6);
                   for (size_t i = 0; i < g.filters.size(); ++i) {
                     qv::BiquadNode* b = g.filters[i];
                     g.rig.prop(b, kTypes[(i * 5) % 8]);
                     // Arrived in float precision well before the end: the
                     // blocks then hold one value, the filters pair up.
                     g.schedule(b->frequency, qv::EventKind::Target, 0.002 * i, 2000.0f + 300.0f * i, 0.001);
                     g.schedule(b->gain, qv::EventKind::Target, 0.01, 6.0f, 0.0005);
                     g.schedule(b->Q, qv::EventKind::Target, 0.0, 3.0f, i == 3 ? 10.0 : 0.002);
                   }
                 }});
  return all;
}

TEST(BiquadChain, RendersBitForBitAsThePlainRecursion) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    Rig fastRig(kRate), refRig(kRate);
    Graph fast{fastRig, [&] { return fastRig.make<qv::BiquadNode>(qv::NodeKind::Biquad); }};
    Graph ref{refRig, [&] { return static_cast<qv::BiquadNode*>(refRig.add<RefBiquad>()); }};
    c.build(fast);
    c.build(ref);
    for (int done = 0; done < kFrames; done += c.call) {
      if (c.midway && done <= kFrames / 2 && done + c.call > kFrames / 2) {
        c.midway(fast);
        c.midway(ref);
      }
      fastRig.render(c.call);
      refRig.render(c.call);
    }
    ASSERT_EQ(fast.taps.size(), ref.taps.size());
    for (size_t t = 0; t < fast.taps.size(); ++t) {
      SCOPED_TRACE("tap " + std::to_string(t));
      const Capture& a = *fast.taps[t];
      const Capture& b = *ref.taps[t];
      ASSERT_EQ(a.left.size(), b.left.size());
      ASSERT_GT(a.left.size(), 0u);
      EXPECT_EQ(a.lastChannels, b.lastChannels);
      EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0);
      EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)), 0);
    }
    for (size_t i = 0; i < fast.filters.size(); ++i) {
      EXPECT_EQ(fast.filters[i]->b0, ref.filters[i]->b0) << "filter " << i;
      EXPECT_EQ(fast.filters[i]->s1[0], ref.filters[i]->s1[0]) << "filter " << i;
      EXPECT_EQ(fast.filters[i]->s2[1], ref.filters[i]->s2[1]) << "filter " << i;
    }
  }
}

}  // namespace
