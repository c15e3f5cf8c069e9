// The delay write-back, driven through a stand-in delay node: every delay
// line takes its input once per quantum, whatever the order of creation and
// the topology, and every delay stays at least one quantum long.
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using qv::CmdKind;
using qvtest::Harness;
using qvtest::LineDelay;
using qvtest::SignalNode;

constexpr int kLayer = 0x100000;

// Checks that the output is the test signal lagged by `lag` frames.
void expectLag(const Harness& h, int from, int n, int lag, const char* what) {
  for (int i = 0; i < n; ++i) {
    const int64_t frame = from + i;
    ASSERT_EQ(h.L[i], SignalNode::at(frame - lag)) << what << " at frame " << frame;
  }
}

TEST(DelayWriteBack, ChainCreatedUpstreamFirst) {
  for (bool upstreamFirst : {true, false}) {
    Harness h;
    auto* src = h.add<SignalNode>(1);
    LineDelay* a;
    LineDelay* b;
    if (upstreamFirst) {
      a = h.add<LineDelay>(2, 128);
      b = h.add<LineDelay>(3, 200);
    } else {
      b = h.add<LineDelay>(3, 200);
      a = h.add<LineDelay>(2, 128);
    }
    auto* dest = h.make(qv::NodeKind::Dest, 4);
    h.connect(src, a);
    h.connect(a, b);
    h.connect(b, dest);
    for (int q = 0; q < 10; ++q) {
      h.render(128);
      expectLag(h, q * 128, 128, 328, upstreamFirst ? "a first" : "b first");
    }
    EXPECT_EQ(a->writes, 10);
    EXPECT_EQ(b->writes, 10);
  }
}

TEST(DelayWriteBack, DelayFeedingOnlyAnAnalyserIsWritten) {
  Harness h;
  auto* src = h.add<SignalNode>(1);
  auto* d = h.add<LineDelay>(2, 128);
  auto* tap = h.add<qvtest::TapNode>(3);
  h.connect(src, d);
  h.connect(d, tap);
  for (int q = 0; q < 8; ++q) h.render(128);
  EXPECT_EQ(d->writes, 8);
  ASSERT_EQ(tap->seen.size(), 8u * 128u);
  for (int f = 0; f < 8 * 128; ++f) ASSERT_EQ(tap->seen[f], SignalNode::at(f - 128)) << f;
}

// A delay of a stopped layer that a running layer reads must still advance,
// or it replays one stale window every quantum.
TEST(DelayWriteBack, DelayOfAStoppedLayerReadByARunningLayer) {
  Harness h;
  h.send(qvtest::layerCmd(CmdKind::RunLayer, 2, 0.0f));
  auto* src = h.add<SignalNode>(2 * kLayer + 1);
  auto* d = h.add<LineDelay>(2 * kLayer + 2, 256);
  auto* dest = h.make(qv::NodeKind::Dest, 3);
  h.connect(src, d);
  h.connect(d, dest);
  for (int q = 0; q < 12; ++q) {
    h.render(128);
    expectLag(h, q * 128, 128, 256, "stopped layer");
  }
}

TEST(DelayWriteBack, UnreadDelayOfAStoppedLayerStaysStill) {
  Harness h;
  h.send(qvtest::layerCmd(CmdKind::RunLayer, 2, 0.0f));
  auto* src = h.add<SignalNode>(2 * kLayer + 1);
  auto* d = h.add<LineDelay>(2 * kLayer + 2, 128);
  h.connect(src, d);
  for (int q = 0; q < 4; ++q) h.render(128);
  EXPECT_EQ(d->writes, 0);
}

// A delay of a running layer keeps its line current while nothing reads it,
// so connecting it later plays the recent input, not a stale window.
TEST(DelayWriteBack, UnreadDelayOfARunningLayerKeepsItsLineCurrent) {
  Harness h;
  auto* src = h.add<SignalNode>(1);
  auto* d = h.add<LineDelay>(2, 300);
  auto* dest = h.make(qv::NodeKind::Dest, 3);
  h.connect(src, d);
  for (int q = 0; q < 10; ++q) h.render(128);
  EXPECT_EQ(d->writes, 10);
  h.connect(d, dest);
  h.render(128);
  expectLag(h, 10 * 128, 128, 300, "connected late");
}

// gain -> delay -> gain: y[t] = x[t] + 0.5 * y[t - 128], without recursion.
TEST(DelayWriteBack, FeedbackCycleThroughADelay) {
  Harness h;
  auto* src = h.add<SignalNode>(1);
  auto* sum = h.make(qv::NodeKind::Gain, 2);
  auto* d = h.add<LineDelay>(3, 128);
  auto* fb = static_cast<qv::GainNode*>(h.make(qv::NodeKind::Gain, 4));
  auto* dest = h.make(qv::NodeKind::Dest, 5);
  fb->gain->value = 0.5f;
  h.connect(src, sum);
  h.connect(fb, sum);
  h.connect(sum, d);
  h.connect(d, fb);
  h.connect(sum, dest);
  std::vector<float> y;
  for (int q = 0; q < 12; ++q) {
    h.render(128);
    for (int i = 0; i < 128; ++i) {
      const int t = q * 128 + i;
      const float back = t >= 128 ? y[t - 128] * 0.5f : 0.0f;
      y.push_back(SignalNode::at(t) + back);
      ASSERT_EQ(h.L[i], y.back()) << "frame " << t;
    }
  }
  EXPECT_EQ(d->writes, 12);
}

// Delays feeding one another in a ring and in a chain created backwards:
// each is written exactly once per quantum.
TEST(DelayWriteBack, EachDelayWrittenOncePerQuantum) {
  Harness h;
  auto* src = h.add<SignalNode>(1);
  std::vector<LineDelay*> ds;
  for (int i = 0; i < 6; ++i) ds.push_back(h.add<LineDelay>(10 + i, 128 + 16 * i));
  auto* dest = h.make(qv::NodeKind::Dest, 20);
  // A chain 5 -> 4 -> 3 (the reverse of creation), a ring 0 -> 1 -> 2 -> 0.
  h.connect(src, ds[5]);
  h.connect(ds[5], ds[4]);
  h.connect(ds[4], ds[3]);
  h.connect(ds[3], dest);
  h.connect(src, ds[0]);
  h.connect(ds[0], ds[1]);
  h.connect(ds[1], ds[2]);
  h.connect(ds[2], ds[0]);
  h.connect(ds[2], dest);
  for (int q = 0; q < 20; ++q) h.render(128);
  for (LineDelay* d : ds) EXPECT_EQ(d->writes, 20) << d->id;
}

TEST(DelayWriteBack, DeadDelayIsNotWritten) {
  Harness h;
  auto* src = h.add<SignalNode>(1);
  auto* d = h.add<LineDelay>(1 * kLayer + 2, 128);
  h.connect(src, d);
  h.render(128);
  h.send(qvtest::layerCmd(CmdKind::ResetLayer, 1));
  h.render(128);
  EXPECT_EQ(d->writes, 1);
  EXPECT_TRUE(h.engine.delays.empty());
}

}  // namespace
