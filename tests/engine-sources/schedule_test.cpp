// The schedule both source kinds share: start and stop placed on the first
// frame at or after their time, ended ids reported once, collection.
#include <algorithm>
#include <string>

#include "engine/QVBufSource.h"
#include "engine/QVOsc.h"
#include "sources_harness.h"

namespace {

using namespace srctest;
constexpr double kRate = 48000.0;

// A source that outputs 1.0 on every frame it plays: a square wave at 0 Hz,
// or a looping buffer of ones.
qv::Node* makeSteadySource(Rig& rig, bool buffer) {
  if (!buffer) {
    auto* osc = rig.make<qv::OscNode>(qv::NodeKind::Osc);
    rig.prop(osc, "square");
    rig.setValue(osc->frequency, 0.0f);
    return osc;
  }
  auto* buf = rig.make<qv::BufNode>(qv::NodeKind::Buf);
  rig.setBuffer(buf, makeBuffer(64, kRate, 1, [](int, int) { return 1.0; }));
  rig.prop(buf, "loop", 1.0);
  return buf;
}

// Frames [first, last) that hold 1.0; fails when the ones are not one run.
std::pair<int, int> playedRun(const std::vector<float>& x) {
  int first = -1, last = -1;
  for (int i = 0; i < static_cast<int>(x.size()); ++i) {
    if (x[i] == 1.0f) {
      if (first < 0) first = i;
      EXPECT_TRUE(last < 0) << "a second run of ones begins at frame " << i;
    } else {
      EXPECT_EQ(x[i], 0.0f) << "frame " << i;
      if (first >= 0 && last < 0) last = i;
    }
  }
  if (first >= 0 && last < 0) last = static_cast<int>(x.size());
  return {first, last};
}

struct ScheduleCase {
  const char* what;
  double startFrames;  // start time, in frames
  double stopFrames;   // stop time in frames, negative: no stop
  int first, last;     // frames played; first = -1: none
  int endedQuantum;    // quantum in which the end is reported; -1: never
};

const ScheduleCase kScheduleCases[] = {
    {"start at 1.5 quanta", 192.0, -1.0, 192, 1024, -1},   {"fractional start and stop", 100.5, 300.25, 101, 301, 2},
    {"stop on a quantum boundary", 0.0, 128.0, 0, 128, 0}, {"stop inside the first quantum", 0.0, 50.0, 0, 50, 0},
    {"start in the past", -1000.0, 700.0, 0, 700, 5},      {"stop before start", 200.0, 100.0, -1, -1, 1},
    {"stop equal to start", 300.0, 300.0, -1, -1, 3},      {"start at the end of a quantum", 383.9, 640.0, 384, 640, 4},
};

TEST(SourceSchedule, PlaysFromTheFrameAtOrAfterStartUntilTheFrameAtOrAfterStop) {
  for (bool buffer : {false, true}) {
    for (const ScheduleCase& c : kScheduleCases) {
      SCOPED_TRACE(std::string(buffer ? "buffer source: " : "oscillator: ") + c.what);
      Rig rig(kRate);
      qv::Node* src = makeSteadySource(rig, buffer);
      Capture* cap = rig.capture(src);
      rig.start(src, c.startFrames / kRate);
      if (c.stopFrames >= 0.0) rig.stop(src, c.stopFrames / kRate);
      int endedIn = -1;
      for (int q = 0; q < 8; ++q) {
        rig.render(128);
        if (endedIn < 0 && !rig.ended.empty()) endedIn = q;
      }
      const auto [first, last] = playedRun(cap->left);
      EXPECT_EQ(first, c.first);
      if (c.first >= 0) {
        EXPECT_EQ(last, c.last);
      }
      EXPECT_EQ(endedIn, c.endedQuantum);
      EXPECT_EQ(std::count(rig.ended.begin(), rig.ended.end(), src->id), c.endedQuantum >= 0 ? 1 : 0);
    }
  }
}

TEST(SourceSchedule, OnlyTheFirstStartCountsAndTheLastStopWins) {
  for (bool buffer : {false, true}) {
    SCOPED_TRACE(buffer ? "buffer source" : "oscillator");
    Rig rig(kRate);
    qv::Node* src = makeSteadySource(rig, buffer);
    Capture* cap = rig.capture(src);
    rig.stop(src, 900.0 / kRate);  // a stop before the start still counts
    rig.start(src, 10.0 / kRate);
    rig.start(src, 500.0 / kRate);  // ignored
    rig.render(256);
    rig.stop(src, 1000.0 / kRate);
    rig.stop(src, 600.0 / kRate);  // the last one wins
    rig.render(1024);
    rig.start(src, 0.0);  // a start after the end changes nothing
    rig.render(256);
    const auto [first, last] = playedRun(cap->left);
    EXPECT_EQ(first, 10);
    EXPECT_EQ(last, 600);
    EXPECT_EQ(std::count(rig.ended.begin(), rig.ended.end(), src->id), 1);
  }
}

TEST(SourceSchedule, EndedSourcesAreCollectedOnceReleasedOrUnconnected) {
  Rig rig(kRate);
  // Ended and released: collected.
  auto* released = rig.make<qv::OscNode>(qv::NodeKind::Osc);
  rig.connect(released, rig.make(qv::NodeKind::Dest));
  // Ended, not released, still connected: stays until disconnected.
  auto* kept = rig.make<qv::BufNode>(qv::NodeKind::Buf);
  qv::Node* dest = rig.make(qv::NodeKind::Dest);
  rig.connect(kept, dest);
  // Released without ever being started: done, collected.
  auto* neverStarted = rig.make<qv::OscNode>(qv::NodeKind::Osc);
  rig.connect(neverStarted, dest);
  for (qv::Node* s : {static_cast<qv::Node*>(released), static_cast<qv::Node*>(kept)}) {
    rig.start(s, 0.0);
    rig.stop(s, 0.001);
  }
  rig.send(command(qv::CmdKind::Release, released));
  rig.send(command(qv::CmdKind::Release, neverStarted));
  // Ids are read now: a collected node is deleted by the rig.
  const int32_t releasedId = released->id, neverStartedId = neverStarted->id, keptId = kept->id;
  rig.render(128 * 40);
  auto isDead = [&](int32_t id) { return std::count(rig.dead.begin(), rig.dead.end(), id) == 1; };
  EXPECT_TRUE(isDead(releasedId));
  EXPECT_TRUE(isDead(neverStartedId));
  EXPECT_FALSE(isDead(keptId));
  EXPECT_EQ(std::count(rig.ended.begin(), rig.ended.end(), keptId), 1);
  rig.send(command(qv::CmdKind::DisconnectAll, kept));
  rig.render(128 * 20);
  EXPECT_EQ(std::count(rig.dead.begin(), rig.dead.end(), keptId), 1);
  EXPECT_EQ(std::count(rig.ended.begin(), rig.ended.end(), keptId), 1);  // reported once, ever
}

}  // namespace
