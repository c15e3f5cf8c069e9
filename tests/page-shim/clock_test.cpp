// The shim's audio clock and its timers, driven by engine answers delivered
// through the environment, and page time advanced by waiting.
#include "tests/page-shim/ShimTest.h"

using qvtest::ShimPage;

namespace {

// Page code that waits ms milliseconds of page time.
std::string waitMs(double ms) {
  return "{ const until = performance.now() + " + std::to_string(ms) + "; while (performance.now() < until) {} }";
}

double numberOf(const std::string& text) { return std::stod(text); }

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
  EXPECT_EQ(p.run("const o = ac.getOutputTimestamp(); o.contextTime <= ac.currentTime && o.performanceTime > 0"), "true");
}

PAGE_TEST(ShimClock, FirstAnswerJumpsAndTheTimeNeverRunsBackwards) {
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); 1");
  p.answer("{t: 5, sr: 48000, ended: []}");
  const double first = numberOf(p.run("ac.currentTime"));
  EXPECT_GE(first, 5.025);
  EXPECT_LT(first, 5.035);
  // An answer far behind jumps the estimate back: the time holds.
  p.answer("{t: 4, sr: 48000, ended: []}");
  EXPECT_EQ(numberOf(p.run("ac.currentTime")), first);
  EXPECT_EQ(p.run("const a = ac.currentTime, b = ac.currentTime; a === b || a < b"), "true");
}

PAGE_TEST(ShimClock, SmallErrorsAreCorrectedByATenthLargeOnesJump) {
  const struct {
    double ahead;
    double low, high;  // of the time read right after, minus 5.025
  } cases[] = {
      {0.03, 0.0029, 0.0045},  // a tenth of 0.03
      {-0.03, -0.0031, -0.0015},  // nothing was read between the answers: nothing to hold
      {0.06, 0.0599, 0.0615},  // a jump
  };
  for (const auto& c : cases) {
    ShimPage p;
    p.run("globalThis.ac = new AudioContext(); 1");
    const std::string r = p.run("__qvDeliver({qvwaIn: {t: 5, sr: 48000, ended: []}});"
                                "__qvDeliver({qvwaIn: {t: 5 + " + std::to_string(c.ahead) +
                                ", sr: 48000, ended: []}});"
                                "String(ac.currentTime - 5.025)");
    const double moved = numberOf(r);
    EXPECT_GE(moved, c.low) << c.ahead;
    EXPECT_LE(moved, c.high) << c.ahead;
  }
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
  p.answer("{t: 9.475, sr: 48000, ended: []}");
  EXPECT_EQ(p.run("__qvAt(10, () => ac.currentTime)"), "10");
  const double after = numberOf(p.run("ac.currentTime"));
  EXPECT_GE(after, 9.5);
  EXPECT_LT(after, 9.51);
  EXPECT_EQ(p.run("let r; try { __qvAt(11, () => { throw new Error('x'); }); } catch (e) { r = e.message; }"
                  " r + ':' + (ac.currentTime < 10)"),
            "x:true");
  // A pinned time behind the clock is not handed out.
  EXPECT_EQ(p.run("__qvAt(1, () => ac.currentTime) >= 9.5"), "true");
}

PAGE_TEST(ShimTimers, IntervalsRunAtMostEveryFourMsAndLateOnesDoNotCatchUp) {
  ShimPage p;
  // Timed inside one entry into the page, against the page clock.
  const std::string r = p.run(R"js(
    const seen = [];
    const deliver = () => __qvDeliver({qvwaIn: {ended: []}});
    const waitUntil = t => { while (performance.now() < t) {} };
    let fast = 0, slow = 0;
    const t0 = performance.now();
    const ids = [setInterval(() => fast++, 0), setInterval(() => slow++, 20)];
    seen.push(ids.join(' '));
    waitUntil(t0 + 2); deliver(); seen.push(fast);
    waitUntil(t0 + 4.5); deliver(); deliver(); seen.push(fast);
    // The slow one is due 50 ms ago: it runs once, then is due 1 ms after now.
    waitUntil(t0 + 70); deliver(); seen.push(slow);
    deliver(); seen.push(slow);
    waitUntil(performance.now() + 1.2); deliver(); seen.push(slow);
    clearInterval(ids[0]); clearTimeout(ids[1]);
    const f = fast, s = slow;
    waitUntil(performance.now() + 30); deliver(); seen.push(fast - f, slow - s);
    seen.join())js");
  EXPECT_EQ(r, "10000001 10000002,0,1,1,1,2,0,0");
}

PAGE_TEST(ShimTimers, TimeoutsRunOnceWithTheirArgumentsAtTicksAndAnswers) {
  ShimPage p;
  p.run("globalThis.got = []; setTimeout(function (a, b) { got.push(this === window, a, b); }, 5, 'x', 7);"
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
  p.run("globalThis.after = 0; setTimeout(() => { throw new Error('timer boom'); }, 0);"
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
  p.run("globalThis.depth = 0; globalThis.most = 0; globalThis.n = 0;"
        " setInterval(() => { depth++; most = Math.max(most, depth); n++;"
        " __qvDeliver({qvwaIn: {ended: []}}); depth--; }, 4); 1");
  p.run(waitMs(5));
  p.answer("{ended: []}");
  EXPECT_EQ(p.run("most + ',' + n"), "1,1");
}
