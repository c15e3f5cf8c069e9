// The host features: worker timers, master key, drift, background mode,
// learn mode, text size and touch moves.
#include "tests/page-machine/MachineTest.h"

using qvtest::Machine;

PAGE_TEST(MachineHost, WorkerTimersFallBackToTheWindowWithoutAWorker) {
  Machine mach;
  // Booted with the power off, so that turning it on is a separate step the test can watch.
  ASSERT_TRUE(mach.bootMachine("host", "{ seed: 1, power: false, workerTimers: true, state: {} }")) << mach.err;
  EXPECT_EQ(mach.run("typeof Worker"), "undefined");
  // The interval is started while the power is still off and is expected to go on running through
  // the switch.
  mach.run("globalThis.__n = 0; globalThis.__id = setInterval(() => __n++, 1);");
  EXPECT_GE(mach.num("__id"), double(0x40000001));
  // Power on uses the worker; none can be made, so power on completes and
  // the master glides up.
  mach.run("__m.power(true)");
  EXPECT_EQ(mach.run("String(__m.on)"), "true");
  EXPECT_FALSE(mach.logged("rror"));
  mach.tickFor(200);
  // A loose bound: a 1 ms interval could fire far more often in 200 ms, but the test only needs to
  // see that it runs.
  EXPECT_GT(mach.num("__n"), 5);
  // The count is noted in the same script that clears the interval, so no tick can fall between
  // the two.
  mach.run("clearInterval(__id); globalThis.__k = __n");
  mach.tickFor(100);
  EXPECT_EQ(mach.num("__n"), mach.num("__k"));
  // A failing interval does not stop the others.
  mach.run(
      "globalThis.__m2 = 0; setInterval(() => { throw new Error('tick fault'); }, 10); setInterval(() => __m2++, 10)");
  mach.tickFor(150);
  EXPECT_GT(mach.num("__m2"), 3);
}

PAGE_TEST(MachineHost, AMasterKeyLocksTheKeyAndGivesItBack) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("host")) << mach.err;
  // Taken before any key is set, since this is what unlocking must bring back, on the machine and
  // in its two selects alike.
  const std::string before = mach.run("[__m.root, __m.scale, __root.value, __scale.value].join(' ')");
  // Classes wrap at 12, so 14 means 2, which is D.
  mach.run("__m._setKey({ pc: 14, scale: 'minor' })");
  // The note of class D nearest the page's own root, then the Root
  // select's own change (D of its octave) moved to the nearest D again.
  EXPECT_EQ(mach.run("[__m.root, __m.scale, __root.value, __scale.value].join(' ')"), "50 minor D minor");
  EXPECT_EQ(mach.run("__picked.join()"), "root D,scale minor");
  EXPECT_EQ(mach.run("document.querySelectorAll('.mastered').length"), "2");
  // Locked: other scales are refused, roots move to class D.
  mach.run("__m.setScale('major'); __m.setRoot(61)");
  // The scale stays as it was, while the root is not refused but moved: 61 is one below a D, so it
  // becomes 62.
  EXPECT_EQ(mach.run("__m.scale + ' ' + __m.root"), "minor 62");
  // Another key keeps the originals kept first; then any other key unlocks.
  mach.run("__m._setKey({ pc: -1, scale: 'dorian' })");
  // -1 wraps upwards to class 11, B, and not to a negative remainder.
  EXPECT_EQ(mach.run("__m.root % 12 + ' ' + __root.value"), "11 B");
  // The class is valid but the scale is unknown, and that is enough to unlock. What comes back is
  // the state from before the first key, not the D minor that the second one replaced.
  mach.run("__m._setKey({ pc: 3, scale: 'nope' })");
  EXPECT_EQ(mach.run("[__m.root, __m.scale, __root.value, __scale.value].join(' ')"), before);
  EXPECT_EQ(mach.run("document.querySelectorAll('.mastered').length"), "0");
  mach.run("__m.setScale('dorian')");
  // A scale can be set again, which shows that the lock itself is gone and not only its marks.
  EXPECT_EQ(mach.run("__m.scale"), "dorian");
}

PAGE_TEST(MachineHost, DriftMovesOnlyTheFirstSixFineKnobs) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("host", "{ seed: 1, power: true, drift: true, state: {} }")) << mach.err;
  mach.tickFor(1300);
  // Writes one digit for each knob, 1 if it is away from its home: 120 for the first, 4 for the
  // second, 0.5 for the others. "0011111100" is therefore two that stay, six fine knobs that move
  // and two fine knobs beyond the limit.
  const std::string moved =
      "__knobs.map((k) => (Math.abs(k.value - (k === __knobs[0] ? 120 : k === __knobs[1] ? 4 : 0.5)) > 1e-9 ? 1 : "
      "0)).join('')";
  EXPECT_EQ(mach.run(moved), "0011111100");
  EXPECT_LT(mach.num("Math.max(...__knobs.slice(2).map((k) => Math.abs(k.value - 0.5)))"), 0.26);
  // A knob moved by hand keeps its new home; off brings the rest home.
  mach.run("__knobs[2].set(0.9)");
  mach.tickFor(400);
  mach.run("__m._setDrift(false)");
  EXPECT_EQ(mach.run("__knobs.slice(3).map((k) => k.value).join(' ')"), "0.5 0.5 0.5 0.5 0.5 0.5 0.5");
  // Checked with a tolerance, where the knobs that were not touched must be back at exactly 0.5.
  EXPECT_NEAR(mach.num("__knobs[2].value"), 0.9, 0.01);
}

PAGE_TEST(MachineHost, BackgroundModeHidesTheScreensAfterAWhile) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("host")) << mach.err;
  const std::string width = "String(__screen.canvas.width)";
  // Kept as text for the equality checks and turned into a number only for the size comparison.
  const std::string seen = mach.run(width);
  mach.deliver("{ qv: 'idle', on: true }");
  mach.tickFor(1000);
  EXPECT_EQ(mach.run(width), seen);
  // Off and on again within 2.5 s changes nothing.
  mach.deliver("{ qv: 'idle', on: false }");
  mach.deliver("{ qv: 'idle', on: true }");
  // The wait counts from the second "on": 2700 ms is just past the 2.5 s. The canvas is then
  // shrunk to under a tenth of its width.
  mach.tickFor(2700);
  EXPECT_LT(mach.num("__screen.canvas.width"), std::stod(seen) * 0.1);
  mach.deliver("{ qv: 'idle', on: false }");
  // No time is moved on before this check, so the screens must be back as soon as the message is
  // handled.
  EXPECT_EQ(mach.run(width), seen);
}

PAGE_TEST(MachineHost, LearnModePicksControlsAndMarksMappings) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine(
      "host", "{ seed: 1, power: true, learn: true, ctxLearn: true, maps: { 'k4:Fine 0': 7 }, state: {} }"))
      << mach.err;
  EXPECT_EQ(mach.run("String(document.body.classList.contains('learning'))"), "true");
  // The mapping given at boot is shown on its control as "CC" and the number.
  EXPECT_EQ(mach.run("__ctl('k4:Fine 0').getAttribute('data-cc')"), "CC7");
  // Drops what the boot posted, so that the picks below are the only ones found.
  mach.clearPosts();
  // The second press lands on a child of the control and bubbles up, so the pick has to be traced
  // from the pressed element to the control around it.
  mach.run(
      "const k = __ctl('k5:Fine 1');"
      "k.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));"
      "__ctl('k6:Fine 2').firstChild.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))");
  EXPECT_EQ(mach.run("JSON.stringify(__posts.filter((p) => p.qv === 'learn-pick'))"),
            "[{\"qv\":\"learn-pick\",\"key\":\"k5:Fine 1\",\"label\":\"Fine "
            "1\"},{\"qv\":\"learn-pick\",\"key\":\"k6:Fine 2\",\"label\":\"Fine 2\"}]");
  // Each pick was posted, but the mark moves on: only the latest control carries it.
  EXPECT_EQ(mach.run("Array.from(document.querySelectorAll('.picked')).map((n) => n.getAttribute('data-key')).join()"),
            "k6:Fine 2");
  mach.deliver("{ qv: 'learned', maps: { 'k5:Fine 1': 12 } }");
  // The new mappings replace the old ones and are not merged with them. "Fine 0" has lost its
  // number, and join writes its missing attribute as nothing before the comma.
  EXPECT_EQ(mach.run("[__ctl('k4:Fine 0').getAttribute('data-cc'), "
                     "__ctl('k5:Fine 1').getAttribute('data-cc')].join()"),
            ",CC12");
  mach.deliver("{ qv: 'learn-one', key: 'k7:Fine 3' }");
  EXPECT_EQ(mach.run("Array.from(document.querySelectorAll('.solo')).map((n) => n.getAttribute('data-key')).join()"),
            "k7:Fine 3");
  mach.run(
      "__ctl('k7:Fine 3').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 3, clientY: 4 }))");
  EXPECT_EQ(mach.posts("learn-ctx"),
            "[{\"qv\":\"learn-ctx\",\"key\":\"k7:Fine 3\",\"label\":\"Fine 3\",\"x\":3,\"y\":4}]");
  mach.deliver("{ qv: 'learn', on: false }");
  EXPECT_EQ(
      mach.run("document.querySelectorAll('.picked').length + ' ' + document.body.classList.contains('learning')"),
      "0 false");
}

PAGE_TEST(MachineHost, TextSizeAndTouchMoves) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("host")) << mach.err;
  mach.deliver("{ qv: 'ts', ts: '13px', tsc: 1.2 }");
  EXPECT_EQ(mach.run("document.documentElement.style.getPropertyValue('--ts') + ' ' + "
                     "document.documentElement.style.getPropertyValue('--tsc')"),
            "13px 1.2");
  // Moves on the canvas and on a dial are cancelled, so that dragging there does not scroll the
  // page; one on a label is left alone.
  EXPECT_EQ(
      mach.run("(() => { const on = (n) => { const e = new Event('touchmove', { bubbles: true }); n.dispatchEvent(e); "
               "return e.defaultPrevented; }; return [on(__screen.canvas), on(document.querySelector('.dial')), "
               "on(document.querySelector('.lbl'))].join(' '); })()"),
      "true true false");
}
