// The analyser on one thread: its snapshot is the last fftSize input samples
// as of the last fourth quantum, mixed to mono, while its output is its
// input; it fills its ring with nothing downstream, and only its running
// layer and a Watch make it take snapshots.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVAnalyser.h"
#include "fx_rig.h"

namespace {

using fxtest::NodeKind;
using fxtest::Rig;

qv::AnalyserNode* asAnalyser(qv::Node* n) {
  EXPECT_EQ(n->kind, NodeKind::Analyser);
  return static_cast<qv::AnalyserNode*>(n);
}

TEST(Analyser, FftSizeSetsTheSnapshotSize) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double value;
    int count;
  } cases[] = {
      {"fftSize", 32768, 8192}, {"fftSize", 100, 100},  {"fftSize", 100.9, 100}, {"fftSize", 32, 32},
      {"fftSize", 31, 32},      {"fftSize", -5, 32},    {"fftSize", 8192, 8192}, {"fftSize", inf, 8192},
      {"fftSize", -inf, 32},    {"fftSize", nan, 2048}, {"fftsize", 100, 2048},  {"", 100, 2048},
  };
  for (const Case& c : cases) {
    qv::AnalyserNode an;
    an.setProp(c.name, c.value, nullptr, 0);
    EXPECT_EQ(an.snapshotCount, c.count) << c.name << " " << c.value;
  }
}

// The frame count at the end of the last quantum whose number is a multiple
// of four, when `frames` are rendered in calls of `chunk` (each call is cut
// into quanta of at most 128 frames).
int lastSnapshotEnd(int frames, int chunk) {
  int done = 0, quantum = 0, end = 0;
  while (done < frames) {
    const int call = std::min(chunk, frames - done);
    for (int c = 0; c < call; c += 128) {
      done += std::min(128, call - c);
      if (++quantum % 4 == 0) end = done;
    }
  }
  return end;
}

// The snapshot holds the newest fftSize samples of the input as of the end of
// the last quantum whose number is a multiple of four, oldest first (zeros
// before the first input frame).
TEST(Analyser, SnapshotIsTheLastFftSizeSamples) {
  struct Case {
    int fftSize;
    int frames;  // rendered in all
    int chunk;
  } cases[] = {
      {2048, 4096, 128},  {2048, 1024, 128},  {32, 512, 128},   {100, 640, 128},
      {8192, 20000, 300}, {8192, 9000, 4096}, {1000, 700, 128}, {4000, 8191, 1000},
  };
  for (const Case& c : cases) {
    const int upTo = lastSnapshotEnd(c.frames, c.chunk);
    Rig rig;
    auto* in = rig.make(NodeKind::Input);
    auto* an = asAnalyser(rig.make(NodeKind::Analyser));
    auto* dest = rig.make(NodeKind::Dest);
    rig.connect(in, an);
    rig.connect(an, dest);
    rig.setProp(an, "fftSize", c.fftSize);
    rig.watch(an);
    for (int i = 0; i < c.frames; ++i) rig.inL.push_back(static_cast<float>(i + 1));
    rig.run(c.frames, c.chunk);
    std::vector<float> snap;
    ASSERT_TRUE(an->readSnapshot(snap));
    ASSERT_EQ(snap.size(), static_cast<size_t>(c.fftSize));
    for (int k = 0; k < c.fftSize; ++k) {
      const int frame = upTo - c.fftSize + k;
      ASSERT_EQ(snap[k], frame >= 0 ? static_cast<float>(frame + 1) : 0.0f) << c.fftSize << " at " << k;
    }
    EXPECT_EQ(rig.outL, rig.inL);  // passed through unchanged
  }
}

// Stereo (1, -1) mixes to zeros in the ring; the output stays (1, -1).
TEST(Analyser, StereoMixesToMonoButPassesStereo) {
  Rig rig;
  auto* in = rig.make(NodeKind::Input);
  auto* an = asAnalyser(rig.make(NodeKind::Analyser));
  auto* dest = rig.make(NodeKind::Dest);
  rig.connect(in, an);
  rig.connect(an, dest);
  rig.watch(an);
  rig.inL.assign(512, 1.0f);
  rig.inR.assign(512, -1.0f);
  rig.run(512);
  std::vector<float> snap;
  ASSERT_TRUE(an->readSnapshot(snap));
  for (float v : snap) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(an->channels, 2);
  EXPECT_EQ(rig.outL.back(), 1.0f);
  EXPECT_EQ(rig.outR.back(), -1.0f);
}

// Unwatched: the ring fills but the snapshot and its counter never change;
// a read gives the 2048 zeros of a fresh node.
TEST(Analyser, UnwatchedNeverTakesSnapshots) {
  Rig rig;
  auto* in = rig.make(NodeKind::Input);
  auto* an = asAnalyser(rig.make(NodeKind::Analyser));
  rig.connect(in, an);
  rig.inL.assign(2048, 0.5f);
  rig.run(2048);
  EXPECT_EQ(an->seq.load(), 0u);
  EXPECT_EQ(an->ring[2047], 0.5f);
  std::vector<float> snap;
  ASSERT_TRUE(an->readSnapshot(snap));
  EXPECT_EQ(snap, std::vector<float>(2048, 0.0f));
}

// With nothing downstream the analyser still renders every quantum; in a
// stopped layer it does not (unless a running layer pulls it).
TEST(Analyser, RendersWithNothingDownstreamWhileItsLayerRuns) {
  for (bool layerRuns : {true, false}) {
    Rig rig;
    fxtest::Cmd run = Rig::cmd(fxtest::CmdKind::RunLayer);
    run.value = 3;
    run.fvalue = layerRuns ? 1.0f : 0.0f;
    rig.send(run);
    auto* in = rig.make(NodeKind::Input);
    auto* an = asAnalyser(rig.make(NodeKind::Analyser, {}, 3 * fxtest::kLayerBit + 1));
    rig.connect(in, an);
    rig.watch(an);
    rig.setProp(an, "fftSize", 256);
    for (int i = 0; i < 1024; ++i) rig.inL.push_back(static_cast<float>(i + 1));
    rig.run(1024);
    std::vector<float> snap;
    ASSERT_TRUE(an->readSnapshot(snap));
    if (layerRuns) {
      ASSERT_EQ(snap.size(), 256u);
      EXPECT_EQ(snap.front(), 1024.0f - 255.0f);
      EXPECT_EQ(snap.back(), 1024.0f);
      EXPECT_EQ(an->seq.load(), 2u * (1024 / 512));
    } else {
      EXPECT_EQ(an->seq.load(), 0u);
      EXPECT_EQ(snap, std::vector<float>(2048, 0.0f));
    }
  }
}

// A read that finds a copy under way (odd counter) is refused.
TEST(Analyser, ReadRefusedWhileACopyIsUnderWay) {
  qv::AnalyserNode an;
  std::vector<float> snap;
  an.seq.store(1);
  EXPECT_FALSE(an.readSnapshot(snap));
  an.seq.store(2);
  EXPECT_TRUE(an.readSnapshot(snap));
}

}  // namespace
