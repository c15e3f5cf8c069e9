// An effect inserted into a machine page: its routing, amount, sections
// and the host's Mix.
#include "tests/page-machine/MachineTest.h"

using qvtest::Machine;

namespace {

// The machine's own sound: a constant into the wind-down chain, so the
// insert sees it before the fader.
const char* kConstant =
    "globalThis.__src = __m.ac.createConstantSource(); __src.offset.value = 0.1; __src.connect(__m.out); __src.start()";

// Reads the key of the first control in the inserted effect's head, the name under which its value
// is kept in the saved state. The head must hold at least one control, or the script fails on
// undefined.
std::string mixKey(Machine& mach) {
  return mach.run("Array.from(document.querySelectorAll('.ins-head .ctl'))[0].getAttribute('data-key')");
}

}  // namespace

PAGE_TEST(MachineInsert, TheHostsAmountWinsAndTheSectionsAreMarked) {
  // The key is made by the page, so a first page is booted just to read it. The second page then
  // boots with a saved value under that key, which competes with the host's 0.3.
  Machine probe;
  ASSERT_TRUE(probe.bootMachine("inserted", "{ seed: 1, power: true, insert: { mix: 0.3 }, state: {} }")) << probe.err;
  const std::string key = mixKey(probe);
  // Guards the rest of the test: if the first control were not the Mix, the saved 0.9 would land
  // elsewhere and the host's amount would win against nothing.
  ASSERT_NE(key.find("Mix"), std::string::npos) << key;

  Machine mach;
  ASSERT_TRUE(
      mach.bootMachine("inserted", "{ seed: 1, power: true, insert: { mix: 0.3 }, state: { '" + key + "': 0.9 } }"))
      << mach.err;
  EXPECT_FALSE(mach.logged("rror"));
  // The native list: the effect's controls carry fx, its labels its name.
  mach.run("__qvDeliver({ qv: 'controls', native: true })");
  // Takes the last list posted. A control without fx is shown as '-', which here is the machine's
  // own one.
  EXPECT_EQ(mach.run("(() => { const p = __posts.filter((x) => x.qv === 'controls').pop();"
                     " return p.native.map((r) => (r.fx || '-') + '/' + r.label).join(' '); })()"),
            "-/Own Flip/Mix Flip/Level Flip/Depth Flip/Tilt");
  EXPECT_EQ(mach.run("Array.from(document.querySelectorAll('.sec-label')).map((n) => n.textContent).join(' | ')"),
            "Machine | Effect · Flip | Flip · Shape | Flip");
  // The effect's screen follows the machine's first one.
  EXPECT_EQ(mach.run("Array.from(document.querySelectorAll('.sec')).map((n) => n.classList.contains('screen-sec') ? "
                     "(n.classList.contains('ins-sec') ? 'S2' : 'S1') : 'c').join('')"),
            "S1S2cccc");

  // The host's amount, not the saved 0.9: 30 % wet of an inverted input.
  mach.run(kConstant);
  qvtest::Audio a;
  a.render(mach, 48000, 0, 0);
  // The average of the last 4800 samples, 0.1 s, leaves out the start of the render. Despite its
  // name, this value is the one with 30 % of the effect mixed in.
  const double dry = qvtest::Audio::tail(a.L, 4800);
  // With a mix of 0 the constant passes unchanged, which gives the level that the two other
  // measurements are divided by.
  mach.deliver("{ qv: 'insert-mix', v: 0 }");
  a.render(mach, 48000, 0, 0);
  const double clean = qvtest::Audio::tail(a.L, 4800);
  // Without a real signal the ratios below would be a division by almost nothing.
  ASSERT_GT(clean, 0.01);
  // The effect inverts, so 0.7 of the input plus 0.3 of its negative leaves 0.4. The saved 0.9
  // would have given 0.1 - 0.9 = -0.8.
  EXPECT_NEAR(dry / clean, 0.7 - 0.3, 0.05);
  mach.deliver("{ qv: 'insert-mix', v: 1 }");
  a.render(mach, 48000, 0, 0);
  // At a mix of 1 only the inverted signal is left, so the ratio is -1. This works because tail
  // keeps the sign.
  EXPECT_NEAR(qvtest::Audio::tail(a.L, 4800) / clean, -1, 0.05);
}

PAGE_TEST(MachineInsert, WithoutAHostAmountTheEffectsOwnMixHolds) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inserted", "{ seed: 1, power: true, insert: { title: 'Named' }, state: {} }"))
      << mach.err;
  // The title given by the host replaces the effect's own name, Flip, in the head.
  EXPECT_EQ(mach.run("Array.from(document.querySelectorAll('.ins-head .sec-label')).map((n) => n.textContent).join()"),
            "Effect · Named");
  mach.clearPosts();
  // These calls belong to a machine that talks to its host. Made on the inserted effect's object
  // they must post nothing, so that an effect cannot replace the machine's pads or ask for the
  // microphone.
  mach.run("__fx.keep(); __fx.pads([{ play() {} }]); __fx.requestMic(3)");
  EXPECT_EQ(mach.kinds(), "");
  // The effect has its own input, separate from the machine's, but still offers the voice
  // functions.
  EXPECT_EQ(mach.run("[__fx.kind, __m.kind, __fx.input === __m.input, typeof __fx.tone].join(' ')"),
            "effect machine false function");
}

PAGE_TEST(MachineInsert, AnInsertedScreenSharesTheScreenBox) {
  const char* sizes =
      "[__ms.w + 'x' + __ms.h, __is.w + 'x' + __is.h, document.body.classList.contains('ins-beside'), "
      "document.body.classList.contains('ins-below')].join(' ')";
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inserted", "{ seed: 1, power: true, insert: { mix: 0.3 }, state: {} }",
                               "globalThis.__flexMachine = true;"))
      << mach.err;
  // Both screens get the full height of 300 and divide the width: 596 + 379 = 975 of the 1000. The
  // upright box below divides its height in the same way, 576 + 399 = 975.
  mach.deliver("{ qv: 'focus', mode: 'screen', fill: { w: 1000, h: 300 } }");
  EXPECT_EQ(mach.run(sizes), "596x300 379x300 true false");
  mach.deliver("{ qv: 'focus', mode: 'screen', fill: { w: 300, h: 1000 } }");
  EXPECT_EQ(mach.run(sizes), "300x576 300x399 false true");
  // A solo box goes to the page's first flex screen alone.
  mach.deliver("{ qv: 'focus', mode: 'screen', fill: { w: 500, h: 200, solo: true } }");
  EXPECT_EQ(mach.run("__ms.w + 'x' + __ms.h"), "500x200");

  // A fixed machine screen zooms into its share instead (at most 4 times).
  Machine fixed;
  // Without the __flexMachine flag the machine's screen has a fixed size of 120 by 60.
  ASSERT_TRUE(fixed.bootMachine("inserted", "{ seed: 1, power: true, insert: { mix: 0.3 }, state: {} }")) << fixed.err;
  fixed.deliver("{ qv: 'focus', mode: 'screen', fill: { w: 1000, h: 300 } }");
  EXPECT_EQ(fixed.run("__is.w + 'x' + __is.h"), "379x300");
  // The size in the page's own units stays the same when zoomed. The share of 596 by 300 would
  // allow a factor of 4.97 across and 5 down, so the limit of 4 is what applies.
  EXPECT_EQ(fixed.run("__ms.w + 'x' + __ms.h"), "120x60");
}

PAGE_TEST(MachineInsert, AStackTakesTheHostsWidth) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inserted", "{ seed: 1, power: true, fit: { stack: true, w: 400 }, state: {} }",
                               "globalThis.__flexMachine = true;"))
      << mach.err;
  mach.tickFor(50);
  // The root takes the full 400 px and the flexible screen is 20 px narrower, while its height
  // stays at 60.
  EXPECT_EQ(mach.run("[document.getElementById('root').style.width, __ms.w + 'x' + __ms.h, "
                     "document.body.classList.contains('stack')].join(' ')"),
            "400px 380x60 true");
}

PAGE_TEST(MachineInsert, TheStageGathersTheControlsAndGivesThemBack) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inserted", "{ seed: 1, power: true, insert: { mix: 0.3 }, state: {} }",
                               "globalThis.__flexMachine = true;"))
      << mach.err;
  const char* order =
      "Array.from(document.querySelector('.body').children).map((n) => n.classList.contains('stage-ctl') ? "
      "'[' + Array.from(n.children).map((k) => k.classList.contains('screen-sec') ? 'S' : 'c').join('') + ']' : "
      "n.classList.contains('screen-sec') ? (n.classList.contains('ins-sec') ? 'S2' : 'S1') : 'c').join('')";
  // Kept to compare with at the end, since leaving the stage must restore this exact order and not
  // just the same set of sections.
  const std::string before = mach.run(order);
  EXPECT_EQ(before, "S1S2cccc");
  // Upright: the screen on top with the host's split, less 6 px.
  mach.deliver("{ qv: 'focus', mode: 'stage', fill: { w: 400, h: 900, split: 300, gap: 8 } }");
  // The brackets show what was moved into the stage's control box: the four control sections
  // first, then the effect's screen. The machine's screen stays outside.
  EXPECT_EQ(mach.run(order), "S1[ccccS]");
  // The figures fit 2 px taken off each side length: 400 - 2 = 398 across, and 300 - 6 - 2 = 292
  // down.
  EXPECT_EQ(mach.run("[__ms.w + 'x' + __ms.h, document.body.classList.contains('stage-tall'), "
                     "document.body.style.height].join(' ')"),
            "398x292 true 900px");
  // Landscape: the screen takes the fill height.
  mach.deliver("{ qv: 'focus', mode: 'stage', fill: { w: 900, h: 400 } }");
  EXPECT_EQ(mach.run("[__ms.h, document.body.classList.contains('stage-tall'), "
                     "document.body.style.getPropertyValue('--stage-h')].join(' ')"),
            "398 false 400px");
  mach.deliver("{ qv: 'focus', mode: '' }");
  EXPECT_EQ(mach.run(order), before);
}

PAGE_TEST(MachineInsert, ALiveStripHidesTheHeaderAndFillsTheScreen) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inserted", "{ seed: 1, power: true, fit: { live: true, w: 900, h: 120 }, state: {} }",
                               "globalThis.__flexMachine = true;"))
      << mach.err;
  mach.tickFor(50);
  EXPECT_EQ(mach.run("[document.body.classList.contains('live-strip'), document.querySelector('.head').style.display, "
                     "__ms.h].join(' ')"),
            "true none 110");
  // The widths are checked against lower limits rather than exact values; 876 is the strip's 900
  // less 24.
  EXPECT_GE(mach.num("__ms.w"), 80);
  EXPECT_GE(mach.num("parseFloat(document.getElementById('root').style.width)"), 876);
  EXPECT_FALSE(mach.logged("rror"));
}
