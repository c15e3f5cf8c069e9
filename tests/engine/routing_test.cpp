/*
 * Runs single routing nodes by hand, without the render loop: a test puts source nodes into
 * inputs, calls process for one block of 128 frames and reads channels and out. Since nothing
 * schedules the nodes here, sources must hold their output before the node under test runs.
 * Several tests first write junk into out, because a node has to overwrite what an earlier block
 * left there. The last tests cover the factory that builds nodes by kind and the layer number
 * derived from a node's id.
 */
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Fills a node's output by hand: row 0 = l, row 1 = r (when stereo).
void fill(qv::Node& node, int channels, float l, float r = 0.0f) {
  node.channels = channels;
  for (int i = 0; i < 128; ++i) {
    node.out[0][i] = l;
    node.out[1][i] = channels == 2 ? r : 0.0f;
  }
}

TEST(GainNode, WithoutInputsOutputsMonoSilence) {
  qv::Engine engine;
  qv::GainNode gain;
  // A leftover sample that process must clear, although there is no input to write over it.
  gain.out[0][5] = 1.0f;
  gain.process(engine, 128);
  EXPECT_EQ(gain.channels, 1);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(gain.out[0][i], 0.0f);
}

TEST(GainNode, MultipliesByAConstantOrAnAutomatedGain) {
  qv::Engine engine;
  qvtest::ConstNode a(0.5f, 2), b(0.25f, 1);
  qv::GainNode gain;
  // The mono input is added to both rows, 0.5 + 0.25 = 0.75, and the gain of 0.5 makes that 0.375.
  gain.inputs = {&a, &b};  // stereo sum: (0.75, 0.75)
  gain.gain->value = 0.5f;
  gain.process(engine, 128);
  ASSERT_EQ(gain.channels, 2);
  EXPECT_EQ(gain.out[0][0], 0.375f);
  EXPECT_EQ(gain.out[1][127], 0.375f);

  // The ramp ends on the block's last frame at 48 kHz, so frame 127 has the full gain: 0.75 * 1.5
  // = 1.125.
  gain.gain->insert({qv::EventKind::Linear, 127.0 / 48000.0, 1.5f, 0.0}, 0.0);  // 0.5 -> 1.5 over the block
  gain.process(engine, 128);
  EXPECT_EQ(gain.out[0][0], 0.375f);
  EXPECT_FLOAT_EQ(gain.out[1][127], 1.125f);
  EXPECT_FALSE(gain.gain->blockConstant);
}

TEST(PanNode, EqualPowerPanning) {
  struct Case {
    const char* name;
    int channels;
    float l, r, pan;
    float wantL, wantR;
  };
  const float x = 0.8f, l = 0.6f, r = 0.2f;
  const float c45 = static_cast<float>(std::cos(std::numbers::pi / 4));
  // Mono input is split by the cosine and sine of an angle running from 0 to 90 degrees, so the
  // centre gives 0.8 * 0.7071 = 0.566 on each side. Stereo input keeps the side panned towards and
  // splits only the other one: at -0.5 the right channel is split at 45 degrees, giving 0.6 + 0.2
  // * 0.7071 = 0.741 on the left and 0.141 on the right.
  const Case cases[] = {
      {"mono centre", 1, x, 0, 0.0f, x * c45, x * c45},
      {"mono hard left", 1, x, 0, -1.0f, x, 0.0f},
      {"mono hard right", 1, x, 0, 1.0f, 0.0f, x},
      {"stereo centre", 2, l, r, 0.0f, l, r},
      {"stereo hard left", 2, l, r, -1.0f, l + r, 0.0f},
      {"stereo hard right", 2, l, r, 1.0f, 0.0f, r + l},
      {"stereo beyond the range clamps", 2, l, r, 3.0f, 0.0f, r + l},
      {"stereo half left", 2, l, r, -0.5f, static_cast<float>(l + r * std::cos(std::numbers::pi / 4)),
       static_cast<float>(r * std::sin(std::numbers::pi / 4))},
  };
  for (const Case& c : cases) {
    qv::Engine engine;
    qvtest::ConstNode in(0.0f);
    // The source is never processed, so the rows written here are exactly what the pan node reads.
    fill(in, c.channels, c.l, c.r);
    qv::PanNode pan;
    pan.inputs = {&in};
    pan.pan->value = c.pan;
    pan.process(engine, 128);
    EXPECT_EQ(pan.channels, 2) << c.name;
    EXPECT_NEAR(pan.out[0][64], c.wantL, 1e-6f) << c.name;
    EXPECT_NEAR(pan.out[1][64], c.wantR, 1e-6f) << c.name;
  }
}

TEST(PanNode, FollowsAMovingPan) {
  qv::Engine engine;
  qvtest::ConstNode in(1.0f);
  qv::PanNode pan;
  pan.inputs = {&in};
  pan.pan->value = -1.0f;
  pan.pan->insert({qv::EventKind::Linear, 127.0 / 48000.0, 1.0f, 0.0}, 0.0);
  pan.process(engine, 128);
  EXPECT_NEAR(pan.out[0][0], 1.0f, 1e-6f);
  EXPECT_NEAR(pan.out[1][127], 1.0f, 1e-6f);
  // The input is 1, so the squares of the two gains must sum to 1 at each frame, not just at the
  // ends of the sweep.
  for (int i = 0; i < 128; ++i)  // equal power all the way
    ASSERT_NEAR(pan.out[0][i] * pan.out[0][i] + pan.out[1][i] * pan.out[1][i], 1.0f, 1e-5f);
}

TEST(ChanNode, PicksAndPlacesChannels) {
  struct Case {
    const char* name;
    bool place;
    int index;
    int inChannels;
    float l, r;
    int wantChannels;
    float wantL, wantR;
  };
  // Picking copies one input row to a mono output, and a row the input lacks gives silence.
  // Placing mixes the input down to mono, (0.5 + 0.25) / 2 = 0.375, and writes it to one row of a
  // stereo output; index 2 has no row there, so both stay silent.
  const Case cases[] = {
      {"pick 0 of mono", false, 0, 1, 0.5f, 0, 1, 0.5f, 0},
      {"pick 1 of mono is silent", false, 1, 1, 0.5f, 0, 1, 0.0f, 0},
      {"pick 1 of stereo", false, 1, 2, 0.5f, 0.25f, 1, 0.25f, 0},
      {"pick 5 of stereo is silent", false, 5, 2, 0.5f, 0.25f, 1, 0.0f, 0},
      {"negative index picks 0", false, -3, 2, 0.5f, 0.25f, 1, 0.5f, 0},
      {"place 1 of stereo mixes to mono", true, 1, 2, 0.5f, 0.25f, 2, 0.0f, 0.375f},
      {"place 0 of mono", true, 0, 1, 0.5f, 0, 2, 0.5f, 0.0f},
      {"place 2 is silent", true, 2, 2, 0.5f, 0.25f, 2, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    qv::Engine engine;
    qvtest::ConstNode in(0.0f);
    fill(in, c.inChannels, c.l, c.r);
    qv::ChanNode chan(c.place, c.index);
    chan.out[1][7] = 9.0f;  // stale data must not survive
    chan.inputs = {&in};
    chan.process(engine, 128);
    EXPECT_EQ(chan.channels, c.wantChannels) << c.name;
    EXPECT_EQ(chan.out[0][7], c.wantL) << c.name;
    if (c.wantChannels == 2) {
      EXPECT_EQ(chan.out[1][7], c.wantR) << c.name;
    }
  }
}

TEST(ChanNode, MergerOfPlacedChannels) {
  qv::Engine engine;
  qvtest::ConstNode a(0.5f), b(0.25f);
  qv::ChanNode left(true, 0), right(true, 1);
  left.inputs = {&a};
  right.inputs = {&b};
  // Both placers must run before the merger, which sums their finished stereo outputs: (0.5, 0) +
  // (0, 0.25).
  left.process(engine, 128);
  right.process(engine, 128);
  qv::GainNode merger;
  merger.inputs = {&left, &right};
  merger.process(engine, 128);
  EXPECT_EQ(merger.channels, 2);
  EXPECT_EQ(merger.out[0][0], 0.5f);
  EXPECT_EQ(merger.out[1][0], 0.25f);
}

TEST(DestNode, MonoInputFeedsBothRows) {
  qv::Engine engine;
  qvtest::ConstNode in(0.3f);
  qv::DestNode dest;
  dest.inputs = {&in};
  dest.process(engine, 128);
  EXPECT_EQ(dest.channels, 2);
  EXPECT_EQ(dest.out[0][100], 0.3f);
  EXPECT_EQ(dest.out[1][100], 0.3f);
}

TEST(InputNode, CopiesTheHostInputAndIgnoresItsInputs) {
  qv::Engine engine;
  for (int i = 0; i < 128; ++i) {
    // The values repeat every three frames, so frame 4 holds 0.1 * (4 % 3) = 0.1.
    engine.inputBlock[0][i] = 0.1f * (i % 3);
    engine.inputBlock[1][i] = -0.2f;
  }
  qvtest::ConstNode other(1.0f);
  qv::InputNode input;
  input.inputs = {&other};
  input.process(engine, 128);
  EXPECT_EQ(input.channels, 2);
  EXPECT_EQ(input.out[0][4], 0.1f);
  EXPECT_EQ(input.out[1][4], -0.2f);
}

TEST(SinkNode, IsSilentMono) {
  qv::Engine engine;
  qvtest::ConstNode in(1.0f, 2);
  qv::SinkNode sink;
  sink.inputs = {&in};
  // Row 1 must be zeroed too, even though the node reports a single channel.
  sink.out[1][0] = 5.0f;
  sink.process(engine, 128);
  EXPECT_EQ(sink.channels, 1);
  EXPECT_EQ(sink.out[0][0], 0.0f);
  EXPECT_EQ(sink.out[1][0], 0.0f);
}

TEST(MakeNode, BuildsEveryKindAndAStandInForUnknownNumbers) {
  using K = qv::NodeKind;
  const K built[] = {K::Dest, K::Gain,   K::Pan, K::Sink,  K::Chan,   K::Input, K::Conv,    K::Osc,
                     K::Buf,  K::Biquad, K::IIR, K::Delay, K::Shaper, K::Comp,  K::Analyser};
  for (K k : built) EXPECT_EQ(qv::makeNode(k)->kind, k);
  // A number that matches no kind still yields a usable node, a silent sink, rather than null.
  EXPECT_EQ(qv::makeNode(static_cast<K>(250))->kind, K::Sink);
  auto chan = qv::makeNode(K::Chan, {.place = true, .index = 1});
  EXPECT_TRUE(static_cast<qv::ChanNode&>(*chan).place);
  EXPECT_EQ(static_cast<qv::ChanNode&>(*chan).index, 1);
  auto gain = qv::makeNode(K::Gain);
  ASSERT_EQ(gain->params.size(), 1u);
  EXPECT_EQ(gain->params[0]->name, "gain");
  auto pan = qv::makeNode(K::Pan);
  EXPECT_EQ(pan->params[0]->min, -1.0f);
  EXPECT_EQ(pan->params[0]->max, 1.0f);
}

TEST(Node, LayerComesFromTheId) {
  struct Case {
    int32_t id;
    int32_t layer;
  };
  // The layer is the id divided by 0x100000, valid up to 15. A quotient of 16 or more, as for
  // INT32_MAX, and negative ids fall back to layer 0.
  for (const Case& c : {Case{5, 0}, Case{3 * 0x100000 + 5, 3}, Case{15 * 0x100000, 15}, Case{16 * 0x100000 + 1, 0},
                        Case{-5, 0}, Case{INT32_MAX, 0}}) {
    qv::SinkNode n;
    n.setId(c.id);
    EXPECT_EQ(n.id, c.id);
    EXPECT_EQ(n.layer, c.layer) << c.id;
  }
}

}  // namespace
