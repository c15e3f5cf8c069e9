// Time: step clocks on the audio clock and on the host's beat grid, the
// timers, the frame loop's governor and failures, and unseen frames.
#include <cmath>

#include "tests/page-widgets/WidgetTest.h"

using qvtest::Paced;
using qvtest::Wid;

namespace {

// Every booked step of the clock fixture after index from: on the grid of
// anchor + k · sd (wall clock) with step = k mod 26880, in order, none twice.
void expectOnGrid(Wid& kit, double anchor, double sd, int from, const std::string& what) {
  int n = std::stoi(kit.run("String(__ticks.length)"));
  ASSERT_GT(n - from, 3) << what;
  double lastTime = -1;
  for (int i = from; i < n; ++i) {
    std::string idx = std::to_string(i);
    double time = kit.num("__ticks[" + idx + "][0]");
    double step = kit.num("__ticks[" + idx + "][1]");
    double wall = kit.num("__ticks[" + idx + "][2]");
    double k = std::round((wall - anchor) / sd);
    EXPECT_NEAR(wall, anchor + k * sd, 0.012) << what << " tick " << i;
    EXPECT_EQ(step, std::fmod(std::fmod(k, 26880) + 26880, 26880)) << what << " tick " << i;
    EXPECT_GT(time - lastTime, sd / 2) << what << " tick " << i;
    lastTime = time;
  }
}

// The first booked step from index from that lies on the grid.
int firstOnGrid(Wid& kit, double anchor, double sd, int from) {
  int n = std::stoi(kit.run("String(__ticks.length)"));
  for (int i = from; i < n; ++i) {
    double wall = kit.num("__ticks[" + std::to_string(i) + "][2]");
    if (std::abs(wall - anchor - std::round((wall - anchor) / sd) * sd) < 0.012) return i;
  }
  return n;
}

}  // namespace

PAGE_TEST(Time, AClockAloneStartsOnTheGridOfWholeSteps) {
  Wid kit;
  ASSERT_TRUE(kit.boot("clock", "", "globalThis.__clockOpts = { bpm: 120, div: 4 };")) << kit.err;
  EXPECT_EQ(kit.num("__clock.stepDur()"), 0.125);
  // Pumps at pinned audio times: the first at 10.0 s finds the next grid
  // point, the later ones book it once it is less than 0.12 s ahead.
  kit.page->clock.step(30);
  kit.run("__qvAt(10.0, () => __qvTick())");
  EXPECT_EQ(kit.run("__clock.step + ' ' + __ticks.length"), "81 0");
  kit.page->clock.step(30);
  kit.run("__qvAt(10.004, () => __qvTick())");
  EXPECT_EQ(kit.run("String(__ticks.length)"), "0");
  kit.page->clock.step(30);
  kit.run("__qvAt(10.01, () => __qvTick())");
  EXPECT_EQ(kit.run("__ticks.map((t) => t[0] + '@' + t[1]).join()"), "10.125@81");
  // A bpm that is no number is ignored; div below 1 counts as 1.
  kit.run("__clock.bpm = 'fast'; __clock.div = 0.5");
  EXPECT_EQ(kit.num("__clock.stepDur()"), 0.5);
}

PAGE_TEST(Time, ClocksFollowTheHostsBeatGridAndATempoChange) {
  Wid kit;
  Paced a;
  ASSERT_TRUE(kit.boot("clock", "", "globalThis.__clockOpts = { bpm: 97, div: 4, swing: 0 };")) << kit.err;
  // The engine's clock runs a while first, so its mapping to wall time is
  // settled when the tempo arrives.
  a.play(kit, 300);
  double now = kit.num("(performance.timeOrigin + performance.now()) / 1000");
  double anchor = std::floor(now) - 3.3;
  int before = std::stoi(kit.run("String(__ticks.length)"));
  kit.deliver("{ qv: 'tempo', bpm: 120, anchor: " + std::to_string(anchor) + " }");
  EXPECT_EQ(kit.num("QV._m.bpm"), 120);
  a.play(kit, 900);
  int from = firstOnGrid(kit, anchor, 0.125, before);
  EXPECT_LE(from - before, 1);
  expectOnGrid(kit, anchor, 0.125, from, "master 120");

  // A new tempo and anchor: the clock snaps at the next pump and never
  // books a step twice.
  before = std::stoi(kit.run("String(__ticks.length)"));
  double anchor2 = anchor + 0.05;
  const double sd2 = 60.0 / 90 / 4;
  kit.deliver("{ qv: 'tempo', bpm: 90, anchor: " + std::to_string(anchor2) + " }");
  a.play(kit, 900);
  from = firstOnGrid(kit, anchor2, sd2, before);
  EXPECT_LE(from - before, 1);
  expectOnGrid(kit, anchor2, sd2, from, "master 90");
  EXPECT_EQ(kit.run("String(__ticks.every((t, i) => i === 0 || t[0] - __ticks[i - 1][0] > 0.06))"), "true");
  EXPECT_TRUE(kit.page->lines.empty()) << kit.page->lines.front();
}

PAGE_TEST(Time, AClockStartedAgainOrHeardAgainPicksUpOnTheGrid) {
  for (const char* how : {"start", "power"}) {
    Wid kit;
    Paced a;
    ASSERT_TRUE(kit.boot("clock", "", "globalThis.__clockOpts = { div: 4 };")) << kit.err;
    a.play(kit, 300);
    double anchor = std::floor(kit.num("(performance.timeOrigin + performance.now()) / 1000")) - 7.01;
    kit.deliver("{ qv: 'tempo', bpm: 120, anchor: " + std::to_string(anchor) + " }");
    a.play(kit, 400);
    if (std::string(how) == "start")
      kit.run("__clock.stop()");
    else
      kit.deliver("{ qv: 'power', on: false }");
    a.play(kit, 300);
    int from = std::stoi(kit.run("String(__ticks.length)"));
    if (std::string(how) == "start")
      kit.run("__clock.start()");
    else
      kit.deliver("{ qv: 'power', on: true }");
    a.play(kit, 600);
    expectOnGrid(kit, anchor, 0.125, from, how);
  }
}

PAGE_TEST(Time, TimersReportTheirFaultsAndGoOn) {
  Wid kit;
  ASSERT_TRUE(kit.boot("clock")) << kit.err;
  kit.run(
      "globalThis.__every = 0; globalThis.__at = 0;"
      "QV._m.every(0.02, () => { __every++; throw new Error('every broke'); });"
      "QV._m.at(QV._m.ac.currentTime - 5, () => { __at++; throw new Error('at broke'); });"
      "QV._m.at(QV._m.ac.currentTime + 0.2, () => { __at += 10; });"
      "__clock.tick = (t, s) => { throw new Error('tick broke'); };");
  kit.page->tickAfter(qvtest::kFrameMs);
  EXPECT_EQ(kit.run("String(__at)"), "1");
  Paced a;
  a.play(kit, 400);
  EXPECT_EQ(kit.run("String(__at)"), "11");
  int every = std::stoi(kit.run("String(__every)"));
  EXPECT_GE(every, 8);
  EXPECT_LE(every, 25);
  EXPECT_EQ(kit.run("QV._m._errors.filter((e) => e === 'every broke').length"), std::to_string(every));
  EXPECT_EQ(kit.run("QV._m._errors.filter((e) => e === 'at broke').length"), "1");
  // The clock goes on booking after a tick that throws.
  EXPECT_GE(std::stoi(kit.run("String(QV._m._errors.filter((e) => e === 'tick broke').length)")), 2);
  // A repeat of 5 ms runs on a period of 16 ms, however often the page is
  // ticked (a late run may be followed closely by the next, once).
  kit.run(
      "globalThis.__fast = []; globalThis.__from = performance.now();"
      "QV._m.every(0.005, () => __fast.push(performance.now()))");
  for (int i = 0; i < 200; ++i) kit.page->tickAfter(1);
  double elapsed = kit.num("performance.now() - __from");
  double runs = kit.num("__fast.length");
  EXPECT_GE(runs, 3);
  EXPECT_LE(runs, elapsed / 16 + 1) << elapsed;
}

PAGE_TEST(Time, AFrameCallbackThatAlwaysThrowsIsDroppedAfter21Faults) {
  Wid kit;
  ASSERT_TRUE(kit.boot("frames", "", "globalThis.__throws = true;")) << kit.err;
  for (int i = 0; i < 40; ++i) kit.tick();
  EXPECT_EQ(kit.run("String(__thrown)"), "21");
  EXPECT_EQ(kit.json("QV._m._errors"), "[\"frame broke 1\",\"frame broke 21\"]");
  EXPECT_EQ(kit.run("String(__calls)"), "40");
  // dt stays within 1 to 50 ms, the first frame's too.
  EXPECT_EQ(kit.run("String(__dts.every((d) => d >= 0.001 && d <= 0.05))"), "true");
}

PAGE_TEST(Time, TheGovernorSkipsFramesOfASlowPageAndRecovers) {
  Wid kit;
  ASSERT_TRUE(kit.boot("frames", "", "")) << kit.err;
  kit.run("__busy = 10");
  // One step per animation frame (one per tick) while skip is 1; the
  // governor looks every 30 steps.
  for (int i = 0; i < 100 && kit.num("__calls") < 29; ++i) kit.tick();
  EXPECT_EQ(kit.json("QV._m._perf().skip"), "1");
  kit.tick();
  EXPECT_EQ(kit.run("String(__calls)"), "30");
  // want = ceil(cost / 7 ms): 2 for a page that spends 10 ms a frame.
  EXPECT_EQ(kit.num("QV._m._perf().cost"), 10);
  EXPECT_EQ(kit.num("QV._m._perf().skip"), 2);
  const double skip2 = 2;
  EXPECT_EQ(kit.run("document.querySelector('.led').className"), "led hot");
  EXPECT_EQ(kit.run("document.querySelector('.led').getAttribute('title')"),
            "Running hot: drawing slowed down to keep your device cool");
  // Every skip-th frame now.
  for (int i = 0; i < 12; ++i) kit.tick();
  EXPECT_EQ(kit.num("__calls"), 30 + 12 / skip2);

  kit.run("__busy = 50");
  for (int i = 0; i < 2000 && kit.num("QV._m._perf().skip") < 6; ++i) kit.tick();
  EXPECT_EQ(kit.num("QV._m._perf().skip"), 6);
  EXPECT_EQ(kit.num("__calls % 30"), 0);
  EXPECT_GT(kit.num("QV._m._perf().cost"), 35);

  // Fast again: down by one per 30 steps once the cost is below 2.8 ms.
  kit.run("__busy = 1");
  std::string drops;
  double skip = 6;
  for (int i = 0; i < 6000 && skip > 1; ++i) {
    kit.tick();
    double now = kit.num("QV._m._perf().skip");
    if (now != skip) {
      drops += std::to_string(int(now)) + "@" + std::to_string(int(kit.num("__calls % 30"))) + " ";
      EXPECT_EQ(now, skip - 1);
      skip = now;
    }
  }
  EXPECT_EQ(drops, "5@0 4@0 3@0 2@0 1@0 ");
  EXPECT_LT(kit.num("QV._m._perf().cost"), 2.8);
}

PAGE_TEST(Time, AnUnseenEffectStepsNoFramesButItsTimersRunOn) {
  Wid kit;
  ASSERT_TRUE(kit.boot("frames")) << kit.err;
  kit.run("globalThis.__ticksSeen = 0; QV._m.every(0.02, () => __ticksSeen++)");
  kit.tickFor(100);
  kit.deliver("{ qv: 'seen', on: false }");
  std::string calls = kit.run("String(__calls)");
  std::string timers = kit.run("String(__ticksSeen)");
  kit.tickFor(300);
  EXPECT_EQ(kit.run("String(__calls)"), calls);
  EXPECT_NE(kit.run("String(__ticksSeen)"), timers);
  kit.deliver("{ qv: 'seen', on: true }");
  kit.tickFor(100);
  EXPECT_NE(kit.run("String(__calls)"), calls);
}

PAGE_TEST(Time, LevelReportsRunOnlyWhileMetersAreOn) {
  Wid kit;
  Paced a;
  ASSERT_TRUE(kit.boot("pass", "", "globalThis.__mix = 1;")) << kit.err;
  a.play(kit, 600, 0.5);
  kit.clearPosts();
  a.play(kit, 300, 0.5);
  EXPECT_EQ(kit.posts("level"), "[]");
  kit.deliver("{ qv: 'meter', on: true }");
  a.play(kit, 500, 0.5);
  int n = std::stoi(kit.run("String(__posts.filter((p) => p.qv === 'level').length)"));
  EXPECT_GE(n, 4);
  EXPECT_LE(n, 9);
  EXPECT_NEAR(kit.num("__posts.filter((p) => p.qv === 'level').pop().p"), 0.5, 0.01);
  EXPECT_EQ(kit.run("typeof __posts.filter((p) => p.qv === 'level').pop().c"), "number");
  // Not audible: nothing to show.
  kit.deliver("{ qv: 'power', on: false }");
  a.play(kit, 200, 0.5);
  EXPECT_EQ(kit.num("__posts.filter((p) => p.qv === 'level').pop().p"), 0);
}

PAGE_TEST(Time, HalfRatePaceAndBackgroundModeThinTheFrames) {
  const struct {
    const char* cfg;
    const char* message;
    int calls;
  } cases[] = {
      {"{ seed: 1, power: true, state: {} }", "", 60},
      // cfg.low: half rate, every 2nd frame (every fpsDiv-th when given).
      {"{ seed: 1, power: true, state: {}, low: true }", "", 30},
      {"{ seed: 1, power: true, state: {}, low: true, fpsDiv: 3 }", "", 20},
      {"{ seed: 1, power: true, state: {} }", "{ qv: 'pace', div: 3 }", 20},
      {"{ seed: 1, power: true, state: {}, pace: 2 }", "", 30},
      {"{ seed: 1, power: true, state: {}, pace: 2 }", "{ qv: 'pace', div: 'x' }", 60},
      {"{ seed: 1, power: true, state: {}, low: true }", "{ qv: 'pace', div: 2 }", 15},
  };
  for (const auto& c : cases) {
    Wid kit;
    ASSERT_TRUE(kit.bootWith("frames", c.cfg)) << kit.err;
    if (*c.message) kit.deliver(c.message);
    // A tick every device frame: the backup timer has nothing to add.
    for (int i = 0; i < 60; ++i) kit.page->tickAfter(qvtest::kFrameMs);
    EXPECT_EQ(kit.num("__calls"), c.calls) << c.cfg << c.message;
  }
  // Background mode: frames at most every 48 ms, steps booked half a
  // second ahead.
  Wid kit;
  ASSERT_TRUE(kit.bootWith("frames", "{ seed: 1, power: true, state: {}, idle: true }")) << kit.err;
  kit.run("globalThis.__from = performance.now()");
  for (int i = 0; i < 100; ++i) kit.page->tickAfter(3);
  double elapsed = kit.num("performance.now() - __from");
  EXPECT_GE(kit.num("__calls"), 2);
  EXPECT_LE(kit.num("__calls"), elapsed / 48 + 2) << elapsed;
  // Only a step of the backup timer after a stalled tick comes sooner.
  EXPECT_LE(kit.num("__dts.slice(1).filter((d) => d < 0.047).length"), 3);
  Wid clock;
  qvtest::Paced a;
  ASSERT_TRUE(clock.bootWith("clock", "{ seed: 1, power: true, state: {}, idle: true }")) << clock.err;
  a.play(clock, 300);
  // Booked up to 0.5 s ahead (0.12 s otherwise), less a step and a pump.
  EXPECT_GT(clock.num("__ticks[__ticks.length - 1][0] - QV._m.ac.currentTime"), 0.3);
}
