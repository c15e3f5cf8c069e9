// Step clocks on the host's beat grid, measured in engine time: a small
// effect whose clock records every step it books, run by the real page
// scripts in the rig (which keeps the page clock on the engine's time), with
// the host's tempo given through the Live glue as the worker gives it.
//
// Steps were once booked the shim's 25 ms scheduling lead late; after a boot
// with the tempo already set they stayed off the grid until the tempo
// changed; and a page that stalled longer than the booking horizon played
// one step off the grid under its old number.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/effects-motion/Motion.h"

namespace qvtest {
namespace {

// Sixteenth steps (a clock of its own at 120 bpm, the host's tempo when
// set), each booked step kept as [audio time, step number].
const char* const kStepsFx = R"js(QV.define({
  kind: 'effect',
  title: 'Steps',
  mix: 1,
  build(m) {
    m.input.connect(m.out);
    const steps = (globalThis.__steps = []);
    m.clock({ div: 4, tick: (time, step) => steps.push([time, step]) });
  },
});
)js";

constexpr double kSd = 0.125;  // a sixteenth at 120 bpm

bool bootSteps(Rig& rig) {
  rig.cacheEffect("fx-900-steps.js", kStepsFx);
  return rig.bootFile("fx-900-steps.js", "Steps", "lab", "900");
}

// The steps booked from index from on.
std::vector<std::pair<double, double>> booked(Rig& rig, size_t from = 0) {
  std::string text = rig.run("__steps.slice(" + std::to_string(from) + ").map((s) => s.join(' ')).join('\\n')");
  std::vector<std::pair<double, double>> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    double t = 0, s = 0;
    if (std::sscanf(text.substr(start, end - start).c_str(), "%lf %lf", &t, &s) == 2) out.emplace_back(t, s);
    start = end + 1;
  }
  return out;
}

size_t bookedCount(Rig& rig) { return size_t(rig.num("__steps.length")); }

// The page clock, which the rig keeps on the engine's time.
double engineTime(Rig& rig) { return rig.num("performance.now() / 1000"); }

void print(const char* what, const GridCheck& g) {
  std::printf("[measured] %s: %zu steps, worst %+.3f ms off the grid; %d off by > 1 ms, %d doubled, %d misnumbered\n",
              what, g.steps, 1000 * g.worst, g.off, g.doubled, g.misnumbered);
}

void expectOnGrid(const GridCheck& g, size_t atLeast, const char* what) {
  EXPECT_GE(g.steps, atLeast) << what;
  EXPECT_LT(std::fabs(g.worst), 0.001) << what;
  EXPECT_EQ(g.off, 0) << what;
  EXPECT_EQ(g.doubled, 0) << what;
  EXPECT_EQ(g.misnumbered, 0) << what;
}

TEST(BeatGrid, StepsFallOnTheHostsGridInEngineTime) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(bootSteps(rig)) << rig.err;
    rig.idle(1);
    // Beat 0 off every round time, so no other grid can pass for this one.
    const double anchor = hostTempo(rig, 120, engineTime(rig) - 7.3371);
    const size_t from = bookedCount(rig);
    rig.idle(3);
    std::vector<std::pair<double, double>> steps = booked(rig, from);
    GridCheck g = checkGrid(steps, anchor, kSd);
    print("steady state at 120 bpm", g);
    expectOnGrid(g, 20, "steady");
    // One step every sixteenth, none left out.
    for (size_t i = 1; i < steps.size(); i++) EXPECT_NEAR(steps[i].first - steps[i - 1].first, kSd, 1e-9) << i;
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// The worker gives the tempo in its first frame, before the engine has
// answered the page even once. Nothing can be placed on the grid before the
// page knows the engine's time, so the first steps are booked once it does,
// and every one of them on the grid.
TEST(BeatGrid, AfterABootWithTheTempoAlreadySetEveryStepIsOnTheGrid) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(bootSteps(rig)) << rig.err;
    ASSERT_EQ(rig.run("String(__qvCtx.getOutputTimestamp().performanceTime)"), "0");
    // A grid point lies within the booking horizon of the first pump, which
    // runs before the first answer.
    const double anchor = hostTempo(rig, 120, engineTime(rig) + 0.1137);
    rig.idle(3);
    GridCheck g = checkGrid(booked(rig), anchor, kSd);
    print("after a boot with the tempo set", g);
    expectOnGrid(g, 20, "boot");
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// A page stalled for 300 ms (its timers did not run while the engine played
// on) books nothing for the steps it missed and picks up on the grid, with
// each step's own number.
TEST(BeatGrid, AfterAStallTheClockPicksUpOnTheGrid) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(bootSteps(rig)) << rig.err;
    rig.idle(1);
    const double anchor = hostTempo(rig, 120, engineTime(rig) - 3.0517);
    rig.idle(1);
    const size_t from = bookedCount(rig);
    const double stalledAt = engineTime(rig);
    rig.stall(0.3);
    const double resumedAt = engineTime(rig);
    rig.idle(1.5);
    std::vector<std::pair<double, double>> steps = booked(rig, from);
    GridCheck g = checkGrid(steps, anchor, kSd);
    print("after a 300 ms stall", g);
    expectOnGrid(g, 10, "stall");
    // Only the steps that fell in the stall (or too close after it to be
    // booked in time) are missing.
    int gaps = 0;
    for (size_t i = 1; i < steps.size(); i++) {
      double gap = steps[i].first - steps[i - 1].first;
      if (gap > kSd * 1.5) {
        gaps++;
        EXPECT_GE(steps[i - 1].first, stalledAt - 1e-9);
        EXPECT_LE(steps[i].first, resumedAt + 0.1 + kSd);
      }
    }
    EXPECT_LE(gaps, 1);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

}  // namespace
}  // namespace qvtest
