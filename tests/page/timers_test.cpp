// Timers, animation frames and the tick, on a page clock moved by hand.
#include "tests/page/EnvPage.h"

using qvtest::EnvPage;

PAGE_TEST(Timers, OneIdCounterForTimeoutsFramesAndIntervals) {
  EnvPage env;
  ENV_READY(env);
  // Since the three kinds share one counter, an id names one callback whatever kind it is.
  EXPECT_EQ(env.run("[setTimeout(() => {}), requestAnimationFrame(() => {}), setInterval(() => {}, 10)].join()"),
            "1,2,3");
}

PAGE_TEST(Timers, ZeroAndNonNumberDelaysFireAtTheNextTick) {
  EnvPage env;
  ENV_READY(env);
  // A missing delay, text that is no number and a negative number count as 0. Arguments after the
  // delay are handed to the callback, so 'x' and 'y' arrive as xy.
  env.run(
      "globalThis.fired = [];"
      "setTimeout(() => fired.push('none'));"
      "setTimeout(() => fired.push('zero'), 0);"
      "setTimeout(() => fired.push('nan'), 'soon');"
      "setTimeout(() => fired.push('negative'), -5);"
      "setTimeout((a, b) => fired.push(a + b), 0, 'x', 'y');");
  EXPECT_EQ(env.run("fired.length"), "0");
  // The clock has not moved, yet the timers run: a timer is due as soon as the tick's time is
  // equal to its due time.
  env.tickAt(0);
  EXPECT_EQ(env.run("fired.join()"), "none,zero,nan,negative,xy");
}

PAGE_TEST(Timers, DueTimesAndOrder) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "globalThis.fired = [];"
      "setTimeout(() => fired.push('b50'), 50);"
      "setTimeout(() => fired.push('a20'), 20);"
      "requestAnimationFrame((t) => fired.push('frame@' + t));"
      "setTimeout(() => fired.push('c20'), 20);");
  // At 19 no timer is due. The frame runs regardless, since it waits for a tick and not for a
  // time, and it is passed the tick's time.
  env.tickAt(19);
  EXPECT_EQ(env.run("fired.join()"), "frame@19");
  // Timers run in creation order, before the frames.
  env.run("fired = []; requestAnimationFrame((t) => fired.push('frame@' + t));");
  // b50 comes first because it was created first, although a20 was due 30 ms earlier.
  env.tickAt(60);
  EXPECT_EQ(env.run("fired.join()"), "b50,a20,c20,frame@60");
}

// An interval's period is at least 4 ms; it fires at most once per tick and
// keeps its phase while on time.
PAGE_TEST(Timers, ShortIntervalFiresOncePerTickWithAFourMsPeriod) {
  EnvPage env;
  ENV_READY(env);
  env.run("globalThis.at = []; setInterval(() => at.push(__clock), 1);");
  for (int ms = 1; ms <= 12; ++ms) env.tickAt(ms);
  EXPECT_EQ(env.run("at.join()"), "4,8,12");
  env.run("at = [];");
  // The interval was next due at 16, so both 16 and 20 have passed by now. It fires once, and the
  // tick at 21 does not make up for the other.
  env.tickAt(20);
  env.tickAt(21);
  EXPECT_EQ(env.run("at.join()"), "20");
}

// After a stall an interval fires once, and its next due time is a period
// after the tick that ran it.
PAGE_TEST(Timers, StalledIntervalFiresOnceThenResumes) {
  EnvPage env;
  ENV_READY(env);
  env.run("globalThis.at = []; setInterval(() => at.push(__clock), 100);");
  // On time at 100, next due at 200. The tick at 1000 fires once and sets 1100, so 1016.5 and 1099
  // are too early, 1100 fires and sets 1200, and 1150 is skipped.
  env.tickAt(100);
  env.tickAt(1000);
  env.tickAt(1016.5);
  env.tickAt(1099);
  env.tickAt(1100);
  env.tickAt(1150);
  env.tickAt(1200);
  EXPECT_EQ(env.run("at.join()"), "100,1000,1100,1200");
}

PAGE_TEST(Timers, ClearingRules) {
  EnvPage env;
  ENV_READY(env);
  // clearTimeout also ends an interval, but timers and frames are cleared apart:
  // cancelAnimationFrame leaves t running and clearTimeout leaves f, so 'timer' and 'frame'
  // appear. victim is cleared by a timer of the same tick just before its turn. Unknown or missing
  // ids are ignored.
  env.run(
      "globalThis.fired = [];"
      "const self = setInterval(() => { fired.push('self'); clearInterval(self); }, 5);"
      "setTimeout(() => { fired.push('first'); clearTimeout(victim); }, 0);"
      "const victim = setTimeout(() => fired.push('victim'), 0);"
      "const iv = setInterval(() => fired.push('iv'), 5);"
      "clearTimeout(iv);"
      "const t = setTimeout(() => fired.push('timer'), 5);"
      "cancelAnimationFrame(t);"
      "const f = requestAnimationFrame(() => fired.push('frame'));"
      "clearTimeout(f);"
      "clearTimeout(12345); clearTimeout(); cancelAnimationFrame('x');");
  for (int ms = 5; ms <= 30; ms += 5) env.tickAt(ms);
  EXPECT_EQ(env.run("fired.join()"), "self,first,timer,frame");
}

PAGE_TEST(Timers, CallbacksMadeDuringATickWaitForTheNext) {
  EnvPage env;
  ENV_READY(env);
  // t2 has no delay and the frame asks for itself again. If a tick also took in callbacks added
  // while it runs, the frame loop would never end.
  env.run(
      "globalThis.fired = [];"
      "setTimeout(() => { fired.push('t1'); setTimeout(() => fired.push('t2'), 0); }, 0);"
      "requestAnimationFrame(function loop(t) { fired.push('f' + t); requestAnimationFrame(loop); });");
  env.tickAt(10);
  EXPECT_EQ(env.run("fired.join()"), "t1,f10");
  env.tickAt(20);
  EXPECT_EQ(env.run("fired.join()"), "t1,f10,t2,f20");
}

PAGE_TEST(Timers, FailingCallbacksAreReportedAndIntervalsStay) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "globalThis.n = 0; setInterval(() => { n++; throw new Error('again'); }, 10);"
      "setTimeout('not a function', 0);");
  // The interval is due at 10 and again at 20, and n reaching 2 shows that throwing does not
  // remove it. Each failure is caught at its own callback, so no "tick: " line is logged for the
  // tick itself.
  env.tickAt(10);
  env.tickAt(20);
  EXPECT_EQ(env.run("n"), "2");
  EXPECT_EQ(env.linesStarting("error: Error: again").size(), 2u);
  EXPECT_EQ(env.linesStarting("error: TypeError").size(), 1u);
  EXPECT_TRUE(env.linesStarting("tick: ").empty());
}

// Promise jobs queued by callbacks run after the whole tick, not between
// its callbacks.
PAGE_TEST(Timers, PromiseJobsRunAfterTheTick) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "globalThis.order = [];"
      "setTimeout(() => { order.push('t1'); Promise.resolve().then(() => order.push('job'));"
      "  queueMicrotask(() => order.push('micro')); }, 0);"
      "setTimeout(() => order.push('t2'), 0);"
      "requestAnimationFrame(() => order.push('frame'));");
  env.tickAt(1);
  // A browser would run job and micro right after t1, before t2. Here they wait for the end of the
  // tick, in the order they were queued.
  EXPECT_EQ(env.run("order.join()"), "t1,t2,frame,job,micro");
}

PAGE_TEST(Timers, PerformanceIsThePageClock) {
  EnvPage env;
  ENV_READY(env);
  env.run("__clock = 1234.5;");
  EXPECT_EQ(env.run("performance.now()"), "1234.5");
  // timeOrigin is the wall-clock moment at which the page clock read 0.
  EXPECT_EQ(env.run("Math.abs(performance.timeOrigin - Date.now()) < 5000"), "true");
  EXPECT_EQ(env.run("Object.keys(performance).sort().join()"), "now,timeOrigin");
}
