// The shim's audio clock and its timers, driven by engine answers delivered
// through the environment, and page time advanced on the test's clock.
#include "tests/page-shim/ShimTest.h"

using qvtest::ShimPage;

namespace {

// Page code that spends ms milliseconds of page time.
std::string waitMs(double ms) { return "__spend(" + std::to_string(ms) + ")"; }

double numberOf(const std::string& text) { return std::stod(text); }

// Puts the page clock in the test's hands: performance.now() reads `fake`
// (milliseconds), which the test sets. The shim reads the page clock at
// every use, so its clock and timers follow; the environment's own timers
// keep the real clock.
void fakeClock(ShimPage& p, double ms) {
  p.run("globalThis.fake = " + std::to_string(ms) + "; performance.now = () => fake; 1");
}

}  // namespace

PAGE_TEST(ShimClock, BeforeAnyAnswerTheClockRunsFromTheLoadAhead) {
  ShimPage p;
  ASSERT_EQ(p.bootError, "");
  p.run("globalThis.ac = new AudioContext(); 1");
  p.run(waitMs(20));
  const std::string r = p.run(
      "const a = performance.now(); const t = ac.currentTime; const b = performance.now();"
      "[t - 0.025 - (a - bootedAt) / 1000, (b - bootAt) / 1000 - (t - 0.025)].join()");
  const size_t comma = r.find(',');
  // The load lies between the two marks around the shim's evaluation.
  EXPECT_GE(numberOf(r.substr(0, comma)), -1e-9) << r;
  EXPECT_GE(numberOf(r.substr(comma + 1)), -1e-9) << r;
  // No output yet: a browser's zeros, which the kit reads as "not ready".
  EXPECT_EQ(p.run("const o = ac.getOutputTimestamp(); [o.contextTime, o.performanceTime].join()"), "0,0");
}

// Once the engine has answered, the output timestamp is the engine's time
// now leaving the output, without the lead currentTime carries, at the page
// time read with it. It once gave currentTime itself, lead included, so a
// step placed on the host's grid through it landed the lead late.
PAGE_TEST(ShimClock, OutputTimestampIsTheEnginesTimeWithoutTheLead) {
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); 1");
  fakeClock(p, 1000);
  const char* stamp = "const o = ac.getOutputTimestamp(); [o.contextTime, o.performanceTime].join()";
  EXPECT_EQ(p.run(stamp), "0,0");
  p.answer("{t: 5, sr: 48000, ended: []}");
  EXPECT_EQ(p.run(stamp), "5,1000");
  p.run("fake += 100; 1");
  EXPECT_EQ(p.run(stamp), "5.1,1100");
  EXPECT_NEAR(numberOf(p.run("ac.currentTime")), 5.125, 1e-12);
  // A tenth of an answer's error is taken, as by the clock.
  p.answer("{t: 5.13, sr: 48000, ended: []}");
  EXPECT_NEAR(numberOf(p.run("ac.getOutputTimestamp().contextTime")), 5.103, 1e-12);
}

PAGE_TEST(ShimClock, FirstAnswerJumpsAndTheTimeNeverRunsBackwards) {
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); 1");
  fakeClock(p, 1000);
  p.answer("{t: 5, sr: 48000, ended: []}");
  EXPECT_NEAR(numberOf(p.run("ac.currentTime")), 5.025, 1e-12);
  // An answer far behind jumps the estimate back: the time holds until the
  // estimate passes it.
  p.answer("{t: 4, sr: 48000, ended: []}");
  EXPECT_NEAR(numberOf(p.run("ac.currentTime")), 5.025, 1e-12);
  p.run("fake += 500; 1");
  EXPECT_NEAR(numberOf(p.run("ac.currentTime")), 5.025, 1e-12);
  p.run("fake += 600; 1");
  EXPECT_NEAR(numberOf(p.run("ac.currentTime")), 5.125, 1e-12);
}

PAGE_TEST(ShimClock, SmallErrorsAreCorrectedByATenthLargeOnesJump) {
  const struct {
    double ahead;
    double now;  // the time read right after
  } cases[] = {
      {0.03, 5.028},   // a tenth of 0.03
      {-0.03, 5.022},  // nothing was read between the answers: nothing to hold
      {0.05, 5.030},   // still a correction
      {0.06, 5.085},   // a jump
      {-0.06, 4.965},
  };
  for (const auto& c : cases) {
    ShimPage p;
    p.run("globalThis.ac = new AudioContext(); 1");
    fakeClock(p, 1000);
    p.answer("{t: 5, sr: 48000, ended: []}");
    p.answer("{t: 5 + " + std::to_string(c.ahead) + ", sr: 48000, ended: []}");
    EXPECT_NEAR(numberOf(p.run("ac.currentTime")), c.now, 1e-9) << c.ahead;
  }
  // The correction is taken against the estimate at the answer's arrival.
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); 1");
  fakeClock(p, 1000);
  p.answer("{t: 5, sr: 48000, ended: []}");
  p.run("fake += 100; 1");
  p.answer("{t: 5.14, sr: 48000, ended: []}");
  EXPECT_NEAR(numberOf(p.run("ac.currentTime")), 5.104 + 0.025, 1e-9);
}

PAGE_TEST(ShimClock, AnswerWithoutTimeLeavesTheClockButDoesTheRest) {
  ShimPage p;
  p.run(R"js(
    globalThis.ac = new AudioContext();
    globalThis.src = ac.createBufferSource();
    globalThis.log = [];
    src.onended = () => log.push('ended');
    setTimeout(() => log.push('timer'), 0);
    globalThis.an = ac.createAnalyser(); an.fftSize = 32;
    1)js");
  // Four samples 1, -0.5, 0.25, 3 as little-endian floats.
  const float four[4] = {1.0f, -0.5f, 0.25f, 3.0f};
  const std::string b64 = qvcore::base64(reinterpret_cast<const uint8_t*>(four), sizeof four);
  p.answer("{t: null, sr: 96000, ended: [2], an: {'3': '" + b64 + "'}}");
  EXPECT_EQ(p.run("log.join()"), "timer,ended");
  EXPECT_LT(numberOf(p.run("ac.currentTime")), 1.0);
  EXPECT_EQ(p.run("const a = new Float32Array(32); an.getFloatTimeDomainData(a); Array.from(a.slice(26)).join()"),
            "0,0,1,-0.5,0.25,3");
  // The rate of an answer without a time is not taken either.
  EXPECT_EQ(p.run("ac.createBuffer(1, 1).sampleRate"), "48000");
  p.answer("{t: 1, sr: 96000, ended: []}");
  EXPECT_EQ(p.run("[ac.createBuffer(1, 1).sampleRate, ac.sampleRate].join()"), "96000,48000");
}

PAGE_TEST(ShimClock, PinnedTimeInsideQvAt) {
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); 1");
  fakeClock(p, 1000);
  p.answer("{t: 9.475, sr: 48000, ended: []}");
  EXPECT_EQ(p.run("__qvAt(10, () => ac.currentTime)"), "10");
  EXPECT_NEAR(numberOf(p.run("ac.currentTime")), 9.5, 1e-12);
  EXPECT_EQ(p.run("let r; try { __qvAt(11, () => { throw new Error('x'); }); } catch (e) { r = e.message; }"
                  " r + ':' + (ac.currentTime < 10)"),
            "x:true");
  // A pinned time behind the clock is not handed out.
  EXPECT_EQ(p.run("__qvAt(1, () => ac.currentTime) >= 9.5"), "true");
}

PAGE_TEST(ShimTimers, IntervalsRunAtMostEveryFourMsAndLateOnesDoNotCatchUp) {
  ShimPage p;
  fakeClock(p, 1000);
  p.run(
      "globalThis.fast = 0; globalThis.slow = 0; globalThis.ids = [setInterval(() => fast++, 0),"
      " setInterval(() => slow++, 20)]; 1");
  EXPECT_EQ(p.run("ids.join()"), "10000001,10000002");
  const struct {
    double at;
    int answers;
    const char* counts;
  } steps[] = {
      {1002, 1, "0,0"}, {1004, 2, "1,0"},  // due at 1004; next at 1008
      {1070, 2, "2,1"},                    // both late: once each, next due 1 ms after now
      {1071, 1, "3,2"},                    // fast next at 1075, slow at 1091 (on its period again)
      {1090, 1, "4,2"}, {1091, 1, "5,3"},
  };
  for (const auto& s : steps) {
    std::string code = "fake = " + std::to_string(s.at) + ";";
    for (int i = 0; i < s.answers; ++i) code += " __qvDeliver({qvwaIn: {ended: []}});";
    p.run(code + " 1");
    EXPECT_EQ(p.run("fast + ',' + slow"), s.counts) << s.at;
  }
  p.run("clearInterval(ids[0]); clearTimeout(ids[1]); fake = 1200; __qvDeliver({qvwaIn: {ended: []}}); 1");
  EXPECT_EQ(p.run("fast + ',' + slow"), "5,3");
}

PAGE_TEST(ShimTimers, TimeoutsRunOnceWithTheirArgumentsAtTicksAndAnswers) {
  ShimPage p;
  p.run(
      "globalThis.got = []; setTimeout(function (a, b) { got.push(this === window, a, b); }, 5, 'x', 7);"
      " setTimeout(() => got.push('nan'), 'soon'); 1");
  p.run(waitMs(6));
  p.core.tick();
  EXPECT_EQ(p.run("got.join()"), "true,x,7,nan");
  p.run(waitMs(6));
  p.core.tick();
  EXPECT_EQ(p.run("got.length"), "4");
}

PAGE_TEST(ShimTimers, ErrorsAreReportedAndTheRunGoesOn) {
  ShimPage p;
  p.run(
      "globalThis.after = 0; setTimeout(() => { throw new Error('timer boom'); }, 0);"
      " setTimeout(() => after++, 0); 1");
  p.answer("{ended: []}");
  EXPECT_EQ(p.run("after"), "1");
  EXPECT_FALSE(p.logged("timer boom"));
  p.core.tick();  // the environment's own timeout rethrows it
  EXPECT_TRUE(p.logged("timer boom"));
}

PAGE_TEST(ShimTimers, StringHandlersBelongToTheEnvironment) {
  ShimPage p;
  // Cleared: nothing runs. Not cleared: the environment calls it and reports
  // the handler that is not a function.
  p.run("globalThis.a = setTimeout('no function', 1); clearTimeout(a); 1");
  EXPECT_LT(std::stod(p.run("a")), 1e7);
  p.run(waitMs(3));
  p.core.tick();
  const size_t quiet = p.page.lines.size();
  p.run("globalThis.b = setTimeout('no function', 1); 1");
  p.run(waitMs(3));
  p.core.tick();
  EXPECT_GT(p.page.lines.size(), quiet);
  // An id the shim does not know goes to the environment.
  p.run("globalThis.c = setInterval('no function', 1); clearInterval(c); 1");
  const size_t before = p.page.lines.size();
  p.run(waitMs(6));
  p.core.tick();
  EXPECT_EQ(p.page.lines.size(), before);
}

PAGE_TEST(ShimTimers, ARunInProgressIsNotReentered) {
  ShimPage p;
  p.run(
      "globalThis.depth = 0; globalThis.most = 0; globalThis.n = 0;"
      " setInterval(() => { depth++; most = Math.max(most, depth); n++;"
      " __qvDeliver({qvwaIn: {ended: []}}); depth--; }, 4); 1");
  p.run(waitMs(5));
  p.answer("{ended: []}");
  EXPECT_EQ(p.run("most + ',' + n"), "1,1");
}

// One run takes the timers as they stood when it began: one cleared by an
// earlier callback does not run, and those made during the run (even with
// no delay, even one that replaces itself) wait for the next run.
PAGE_TEST(ShimTimers, ARunSkipsTimersClearedAndLeavesThoseMadeDuringIt) {
  ShimPage p;
  fakeClock(p, 0);
  p.run(
      "globalThis.got = [];"
      " setTimeout(() => { got.push('a'); clearTimeout(victim); setTimeout(() => got.push('new'), 0); }, 5);"
      " globalThis.victim = setTimeout(() => got.push('victim'), 5);"
      " globalThis.again = setInterval(function self() { got.push('iv'); clearInterval(again);"
      "   again = setInterval(self, 5); }, 5);"
      " setTimeout(() => got.push('z'), 5); 1");
  p.run("fake = 6; __qvDeliver({qvwaIn: {ended: []}}); 1");
  EXPECT_EQ(p.run("got.join()"), "a,iv,z");
  p.run("fake = 7; __qvDeliver({qvwaIn: {ended: []}}); 1");
  EXPECT_EQ(p.run("got.join()"), "a,iv,z,new");
  p.run("fake = 12; __qvDeliver({qvwaIn: {ended: []}}); 1");
  EXPECT_EQ(p.run("got.join()"), "a,iv,z,new,iv");
}
