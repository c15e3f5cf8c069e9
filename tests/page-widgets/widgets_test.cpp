// Knobs, selects, toggles, buttons and readouts through the real kit: their
// keys, value models, restore, and what the host reads and moves.
#include <cmath>

#include "device/LiveGlue.h"
#include "tests/page-widgets/WidgetTest.h"

using qvtest::Wid;

namespace {

// The control lines the glue must make of the records the kit posted.
std::string linesFromRecords(Wid& kit) {
  return kit.run(
      "(() => { const msg = __posts.filter((p) => p.qv === 'controls').pop();"
      "  const clean = (v) => v === null || v === undefined ? '' : String(v).replace(/[\\t\\n\\u001f]/g, ' ');"
      "  return msg.native.map((c) => [c.kind, c.key, c.label, c.sec].map(clean).concat(["
      "    c.v === null || c.v === undefined ? '' : Number(c.v).toFixed(4), clean(c.text),"
      "    (c.options || []).map(clean).join('\\u001f')]).join('\\t')).join('\\n'); })()");
}

}  // namespace

PAGE_TEST(Widgets, KeysFollowCreationOrderAndTheDeviceReadsWhatThePagePosted) {
  Wid kit;
  ASSERT_TRUE(kit.boot("keys")) << kit.err;
  kit.run(kLiveGlue);
  std::string lines = kit.run("__qvLiveCtl()");
  EXPECT_EQ(lines,
            "knob\tk0:Time\tTime\tMain\t0.5000\t632 Hz\t\n"
            "select\ts1:Sync\tSync\tMain\t0.0000\ta\ta\x1f"
            "b\x1f"
            "Cee\n"
            "toggle\tt2:Auto\tAuto\tMain\t1.0000\tOn\t\n"
            "knob\tk3:Mix\tMix\tOutput\t1.0000\t100 %\t\n"
            "knob\tk4:Level\tLevel\tOutput\t0.6667\t0.0 dB\t");
  EXPECT_EQ(lines, linesFromRecords(kit));
  // The page's own control elements are hidden; the box draws them.
  EXPECT_EQ(kit.run("document.querySelectorAll('.ctl').map((c) => c.style.display).join(' ')"),
            "none none none none none");
  // The element tree the list walks.
  EXPECT_EQ(kit.run("document.querySelector('.sec').children.map((c) => c.className).join('|')"), "sec-label|sec-grid");
  EXPECT_EQ(kit.run("document.querySelector('.sec-grid').style.gridTemplateColumns"), "repeat(3, auto)");
  EXPECT_EQ(kit.run("__w.time.el.children.map((c) => c.className).join('|')"), "lbl|k-row|val");
  EXPECT_EQ(kit.run("__w.time.el.querySelector('.k-row').children.map((c) => c.className + ':' + c.textContent)"
                    ".join('|')"),
            "k-arrow:\u25C0|dial:|k-arrow:\u25B6");
  EXPECT_EQ(kit.run("__w.sync.el.querySelector('.selw').children[0].className"), "sel");
  EXPECT_EQ(kit.run("__w.auto.el.querySelector('.tog').className"), "tog on");
  EXPECT_EQ(kit.json("__changes"), "[[\"built\"]]");
  EXPECT_TRUE(kit.page->lines.empty()) << kit.page->lines.front();
}

PAGE_TEST(Widgets, KnobValueModels) {
  Wid kit;
  ASSERT_TRUE(kit.boot("knobs", "",
                       "globalThis.__specs = ["
                       "{ label: 'Freq', min: 20, max: 20000, curve: 'exp', value: 632.46 },"
                       "{ label: 'Freq', min: 20, max: 20000, curve: 'exp', step: 10, value: 632.46 },"
                       "{ label: 'Amt', min: 0, max: 1, step: 0.25, value: 0.3 },"
                       "{ label: 'Tempo', min: 60, max: 180, value: 120, step: 1 },"
                       "{ label: 'Same', min: 5, max: 5, curve: 'exp', value: 5 },"
                       "{ label: 'Neg', min: -10, max: 0, curve: 'exp', value: -5 },"
                       "{ label: 'Gain', min: -12, max: 12, value: 0 },"
                       "{ label: 'bpm', min: 30, max: 300, value: 100 },"
                       "{ label: 'Wide', min: 0, max: 20000, value: 5, unit: ' Hz' },"
                       "{ label: 'Odd', min: 1, max: 2, curve: 'exp', value: 'x' },"
                       "];"))
      << kit.err;
  // Two knobs with one label still get their own keys.
  kit.deliver("{ qv: 'controls', native: true }");
  EXPECT_EQ(kit.run("__qvControls.map((c) => c.key).join(' ')"),
            "k0:Freq k1:Freq k2:Amt k3:Tempo k4:Same k5:Neg k6:Gain k7:bpm k8:Wide k9:Odd k10:Mix k11:Level");

  EXPECT_NEAR(kit.num("__k[0].value"), 632.46, 1e-9);
  EXPECT_NEAR(kit.num("__qvControls[0].v"), 0.5, 1e-5);
  EXPECT_EQ(kit.num("__k[1].value"), 630);
  EXPECT_EQ(kit.num("__k[2].value"), 0.25);
  EXPECT_EQ(kit.num("__k[4].value"), 5);
  EXPECT_EQ(kit.num("__k[5].value"), -5);
  EXPECT_EQ(kit.num("__k[9].value"), 1);

  // The host's apply: exp at the middle, with and without a step.
  kit.deliver("{ qv: 'cc', key: 'k0:Freq', v: 0.5 }");
  kit.deliver("{ qv: 'cc', key: 'k1:Freq', v: 0.5 }");
  EXPECT_NEAR(kit.num("__k[0].value"), 632.456, 1e-3);
  EXPECT_EQ(kit.num("__k[1].value"), 630);
  // An exp knob without a range, or below zero, is linear: never NaN.
  kit.deliver("{ qv: 'cc', key: 'k4:Same', v: 0.3 }");
  kit.deliver("{ qv: 'cc', key: 'k5:Neg', v: 0.25 }");
  EXPECT_EQ(kit.json("[__k[4].value, __changes[4], __k[5].value, __changes[5]]"), "[5,[5],-7.5,[-7.5]]");
  kit.deliver("{ qv: 'controls', native: true }");
  EXPECT_EQ(kit.run("[4, 5].map((i) => __qvControls[i].v + ' ' + __qvControls[i].text).join(', ')"),
            "0 5.00, 0.25 -7.50");

  // Keys step by the step when the knob has at most 40 of them.
  kit.run("__k[2].el.dispatchEvent(new Event('keydown', { key: 'ArrowUp' }))");
  EXPECT_EQ(kit.num("__k[2].value"), 0.5);
  kit.run("__k[2].el.dispatchEvent(new Event('keydown', { key: 'ArrowLeft' }))");
  kit.run("__k[2].el.dispatchEvent(new Event('keydown', { key: 'ArrowLeft' }))");
  kit.run("__k[2].el.dispatchEvent(new Event('keydown', { key: 'ArrowLeft' }))");
  EXPECT_EQ(kit.json("__changes[2]"), "[0.5,0.25,0,0]");
  // An exp knob without a step moves by 1/100 of its travel.
  kit.run("__k[0].el.dispatchEvent(new Event('keydown', { key: 'ArrowRight' }))");
  EXPECT_NEAR(kit.num("__k[0].value"), 20 * std::pow(1000.0, 0.51), 1e-6);
  // A linear knob with many steps moves by 1/100 of its range.
  kit.run("__k[8].el.dispatchEvent(new Event('keydown', { key: 'ArrowUp' }))");
  EXPECT_EQ(kit.num("__k[8].value"), 205);

  // A tempo knob follows a master tempo down to 40; 'bpm' with a minimum
  // not above 40 is no tempo knob.
  kit.run("__k[3].set(40)");
  kit.run("__k[7].set(20)");
  EXPECT_EQ(kit.json("[__k[3].value, __k[7].value]"), "[40,30]");
  kit.deliver("{ qv: 'tempo', bpm: 42, anchor: 0 }");
  EXPECT_EQ(kit.json("[__k[3].value, __k[7].value, __k[3].el.classList.contains('mastered')]"), "[42,30,true]");

  // Default text: a step of 1 or more is rounded; the unit follows.
  EXPECT_EQ(kit.run("__k[3].el.querySelector('.val').textContent"), "42");
  EXPECT_EQ(kit.run("__k[8].el.querySelector('.val').textContent"), "205 Hz");
  EXPECT_EQ(kit.run("__k[8].el.querySelector('.val').style.minWidth"), "9ch");

  // A bipolar knob at 0 draws no value arc; away from it, one.
  EXPECT_EQ(kit.run("__k[6].el.querySelector('.arc').getAttribute('d')"), "");
  kit.run("__k[6].set(12)");
  EXPECT_EQ(kit.run("__k[6].el.querySelector('.arc').getAttribute('d')"), "M 20.00 5.00 A 15 15 0 0 1 30.61 30.61");
  EXPECT_EQ(kit.run("__k[6].el.querySelector('.track').getAttribute('d')"), "M 9.39 30.61 A 15 15 0 1 1 30.61 30.61");
  EXPECT_TRUE(kit.page->lines.empty()) << kit.page->lines.front();
}

PAGE_TEST(Widgets, SetRemembersOnlyWithFireAndTheHostIsNeverEchoed) {
  Wid kit;
  ASSERT_TRUE(kit.boot("keys")) << kit.err;
  kit.clearPosts();
  // Page sets without fire: no change call, nothing remembered.
  kit.run("__w.time.set(1000); __w.time.set(1000); __w.sync.set('b'); __w.auto.set(false)");
  EXPECT_EQ(kit.json("__changes"), "[[\"built\"]]");
  kit.run("__w.sync.set('c', true); __w.auto.set(true, true)");
  kit.tickFor(300);
  EXPECT_EQ(kit.posts("state"), "[]");
  EXPECT_EQ(kit.posts("ctl"), "[]");
  // A knob set with fire is remembered and reported as a gesture.
  kit.run("__w.time.set(2000, true)");
  EXPECT_EQ(
      kit.run("__posts.filter((p) => p.qv === 'ctl').map((p) => p.key + ' ' + p.v.toFixed(4) + ' ' + p.g).join()"),
      "k0:Time 0.6667 ");
  // The host's cc: v clamped, remembered, never echoed.
  kit.clearPosts();
  kit.deliver("{ qv: 'cc', key: 'k0:Time', v: 1.7 }");
  EXPECT_EQ(kit.num("__w.time.value"), 20000);
  kit.deliver("{ qv: 'cc', key: 'k0:Time', v: -0.2 }");
  EXPECT_EQ(kit.num("__w.time.value"), 20);
  kit.deliver("{ qv: 'cc', key: 's1:Sync', v: 0.74 }");
  EXPECT_EQ(kit.run("__w.sync.value"), "b");
  kit.deliver("{ qv: 'cc', key: 's1:Sync', v: 0.75 }");
  EXPECT_EQ(kit.run("__w.sync.value"), "c");
  kit.deliver("{ qv: 'cc', key: 't2:Auto', v: 0.2 }");
  kit.deliver("{ qv: 'cc', key: 't2:Auto', v: 0.1 }");
  EXPECT_EQ(kit.posts("state"), "[]");
  EXPECT_EQ(kit.posts("ctl"), "[]");
  kit.tickFor(300);
  EXPECT_EQ(kit.posts("state"), "[{\"qv\":\"state\",\"values\":{\"k0:Time\":20,\"s1:Sync\":\"c\",\"t2:Auto\":false}}]");
  EXPECT_EQ(kit.json("__changes.slice(1).map((c) => c.map((x) => typeof x === 'number' ? +x.toFixed(6) : x))"),
            "[[\"Sync\",\"c\"],[\"Auto\",true],[\"Time\",2000],[\"Time\",20000],[\"Time\",20],[\"Sync\",\"b\"],"
            "[\"Sync\",\"c\"],[\"Auto\",false]]");
  // The user's own click on the toggle is a tap gesture.
  kit.clearPosts();
  kit.run("__w.auto.el.querySelector('.tog').click()");
  EXPECT_EQ(kit.posts("ctl"), "[{\"qv\":\"ctl\",\"key\":\"t2:Auto\",\"v\":1,\"g\":\"tap\"}]");
  EXPECT_EQ(kit.run("__w.auto.el.querySelector('.tog').textContent"), "On");
}

PAGE_TEST(Widgets, SavedValuesAreTakenAtCreationAndTheirChangesRunAfterTheBuild) {
  Wid kit;
  ASSERT_TRUE(kit.boot("keys", "{\"k0:Time\":\"2000\",\"s1:Sync\":\"zz\",\"t2:Auto\":false,\"k3:Mix\":0.25}"))
      << kit.err;
  EXPECT_NEAR(kit.num("__w.time.value"), 2000, 1e-9);
  // A value the select does not offer is ignored.
  EXPECT_EQ(kit.run("__w.sync.value"), "a");
  EXPECT_EQ(kit.run("String(__w.auto.value)"), "false");
  EXPECT_EQ(kit.run("__changes.map((c) => c.map((x) => typeof x === 'number' ? x.toFixed(2) : String(x)).join(' '))"
                    ".join(', ')"),
            "built, Time 2000.00, Auto false");
  kit.tickFor(300);
  EXPECT_EQ(kit.posts("state"), "[]");
  kit.deliver("{ qv: 'controls', native: true }");
  EXPECT_EQ(kit.run("__qvControls[3].text + ' ' + __qvControls[2].text"), "25 % Off");

  // A saved value equal to the start value runs nothing.
  Wid same;
  ASSERT_TRUE(same.boot("keys", "{\"k0:Time\":632.46,\"s1:Sync\":\"a\",\"t2:Auto\":true}")) << same.err;
  EXPECT_EQ(same.json("__changes"), "[[\"built\"]]");
}

PAGE_TEST(Widgets, ButtonsReadoutsAndTogglesWithOnlyAText) {
  Wid kit;
  ASSERT_TRUE(kit.boot("panel")) << kit.err;
  kit.run(kLiveGlue);
  EXPECT_EQ(kit.run("__qvLiveCtl()"),
            "button\tb0\tWipe\tTools\t\tClear\t\n"
            "button\tb1\t\tTools\t\tOops\t\n"
            "toggle\tt0:Auto\tAuto\tTools\t0.0000\tAuto\t\n"
            "toggle\tt1:\t\tTools\t0.0000\tOff\t\n"
            "readout\tr0\tLag\tInfo\t\t\u2014\t\n"
            "knob\tk2:Mix\tMix\tOutput\t1.0000\t100 %\t\n"
            "knob\tk3:Level\tLevel\tOutput\t0.6667\t0.0 dB\t");
  // A press on the hidden button: its flash, its onPress.
  kit.deliver("{ qv: 'press', key: 'b0' }");
  EXPECT_EQ(kit.run("String(__presses)"), "1");
  EXPECT_EQ(kit.run("document.querySelector('.btn').className"), "btn hit");
  kit.tickFor(200);
  EXPECT_EQ(kit.run("document.querySelector('.btn').className"), "btn");
  // An onPress that throws is reported; the page goes on.
  kit.deliver("{ qv: 'press', key: 'b1' }");
  kit.deliver("{ qv: 'press', key: 'b0' }");
  EXPECT_EQ(kit.run("String(__presses)"), "2");
  EXPECT_EQ(kit.json("QV._m._errors"), "[\"pressed wrong\"]");
  kit.run("__ro.set('12 ms')");
  EXPECT_EQ(kit.run("__ro.el.querySelector('.readout').textContent + '|' + "
                    "__ro.el.querySelector('.readout').getAttribute('title')"),
            "12 ms|12 ms");
}

PAGE_TEST(Widgets, ASelectWithoutEntriesReportsTheHostsApply) {
  Wid kit;
  ASSERT_TRUE(kit.boot("knobs", "", "globalThis.__specs = [];")) << kit.err;
  kit.run("globalThis.__empty = QV._m.section('Late').select({ label: 'None' })");
  EXPECT_EQ(kit.run("String(__empty.value)"), "undefined");
  kit.deliver("{ qv: 'cc', key: 'k2:None', v: 0.5 }");
  kit.deliver("{ qv: 'cc', key: 's2:None', v: 0.5 }");
  EXPECT_EQ(kit.json("QV._m._errors"), "[\"the select s2:None has no entries\"]");
}

PAGE_TEST(Widgets, TheKnobsOwnGesturesOnThePage) {
  Wid kit;
  ASSERT_TRUE(kit.boot("knobs", "",
                       "globalThis.__specs = [{ label: 'Amt', min: 0, max: 10, value: 2 },"
                       "{ label: 'Steps', min: 0, max: 8, step: 1, value: 4 }];"))
      << kit.err;
  kit.clearPosts();
  const std::string gestures =
      "__posts.filter((p) => p.qv === 'ctl').map((p) => p.v.toFixed(3) + (p.g ? ':' + p.g : '')).join(' ')";
  // A drag up by 80 px moves half the travel (160 px for all of it); with
  // Shift, 700 px.
  kit.run(
      "const dial = __k[0].el.querySelector('.dial');"
      "dial.dispatchEvent(new Event('pointerdown', { clientY: 100 }));"
      "window.dispatchEvent(new Event('pointermove', { clientY: 20 }));"
      "window.dispatchEvent(new Event('pointermove', { clientY: 30, shiftKey: true }));"
      "window.dispatchEvent(new Event('pointerup', {}));"
      "window.dispatchEvent(new Event('pointermove', { clientY: 0 }));");
  EXPECT_NEAR(kit.num("__k[0].value"), 2 + 10 * 70.0 / 700, 1e-9);
  EXPECT_EQ(kit.run(gestures), "0.200:begin 0.700 0.300 0.300:end");
  // Wheel, then a double click back to the start value.
  kit.clearPosts();
  kit.run("__k[0].el.dispatchEvent(new Event('wheel', { deltaY: -100 }))");
  EXPECT_NEAR(kit.num("__k[0].value"), 3 + 1.2, 1e-9);
  kit.run("__k[0].el.querySelector('.dial').dispatchEvent(new Event('dblclick', {}))");
  EXPECT_EQ(kit.num("__k[0].value"), 2);
  // Arrows: a tap moves a twelfth of the travel, or one step of a knob
  // with at most 40; held, it repeats.
  kit.run(
      "const arrows = __k[0].el.querySelectorAll('.k-arrow');"
      "arrows[1].dispatchEvent(new Event('pointerdown', {}));"
      "window.dispatchEvent(new Event('pointerup', {}));");
  EXPECT_NEAR(kit.num("__k[0].value"), 2 + 10.0 / 12, 1e-9);
  kit.run(
      "__k[1].el.querySelectorAll('.k-arrow')[0].dispatchEvent(new Event('pointerdown', {}));"
      "window.dispatchEvent(new Event('pointerup', {}));");
  EXPECT_EQ(kit.num("__k[1].value"), 3);
  // Held past 400 ms: notches of 0.025 every 70 ms until the release.
  double before = kit.num("__k[0].value");
  kit.run("arrows[1].dispatchEvent(new Event('pointerdown', {}))");
  kit.tickFor(600);
  kit.run("window.dispatchEvent(new Event('pointerup', {}))");
  double held = kit.num("__k[0].value");
  EXPECT_GE(held, before + 10.0 / 12 + 0.25 - 1e-9);
  EXPECT_LE(held, before + 10.0 / 12 + 4 * 0.25 + 1e-9);
  kit.tickFor(200);
  EXPECT_EQ(kit.num("__k[0].value"), held);
}

PAGE_TEST(Widgets, StepGridsAndXYPads) {
  Wid kit;
  ASSERT_TRUE(kit.boot("grid")) << kit.err;
  kit.run(kLiveGlue);
  // The grid is listed with its cells (the device's side drops its line).
  EXPECT_EQ(kit.run("__qvLiveCtl()"),
            "steps\tg0\tHits\tSeq\t\t\t\n"
            "knob\tk0:Mix\tMix\tOutput\t1.0000\t100 %\t\n"
            "knob\tk1:Level\tLevel\tOutput\t0.6667\t0.0 dB\t");
  EXPECT_EQ(kit.json("__qvControls[0]"),
            "{\"key\":\"g0\",\"kind\":\"steps\",\"label\":\"Hits\",\"sec\":\"Seq\",\"rows\":2,\"cols\":8,"
            "\"cells\":\"1000100000000000\",\"ph\":-1}");
  EXPECT_EQ(kit.run("__grid.el.querySelectorAll('.cell').filter((c) => c.classList.contains('beat')).length"), "4");
  kit.deliver("{ qv: 'cell', key: 'g0', r: 1, col: 7, on: true }");
  kit.deliver("{ qv: 'cell', key: 'g0', r: 2, col: 0, on: true }");
  kit.deliver("{ qv: 'cell', key: 'g0', r: 0, col: 1.5, on: true }");
  kit.run("__grid.set(0, 0, false); __grid.playhead(3)");
  kit.deliver("{ qv: 'controls', native: true }");
  EXPECT_EQ(kit.run("__qvControls[0].cells + ' ' + __qvControls[0].ph"), "0000100000000001 3");
  // A press paints the opposite of the first cell while dragging.
  kit.run(
      "const cells = __grid.el.querySelectorAll('.cell');"
      "cells[1].dispatchEvent(new Event('pointerdown', {}));"
      "cells[2].dispatchEvent(new Event('pointerenter', {}));"
      "window.dispatchEvent(new Event('pointerup', {}));"
      "cells[3].dispatchEvent(new Event('pointerenter', {}));");
  EXPECT_EQ(kit.run("[0, 1, 2, 3].map((c) => __grid.get(0, c) ? 1 : 0).join('')"), "0110");
  EXPECT_EQ(kit.json("__changes"), "[[\"cell\",1,7,true],[\"cell\",0,1,true],[\"cell\",0,2,true]]");

  // The pad: 0.5 at the start, y upward, changes while pressed.
  EXPECT_EQ(kit.run("__pad.x + ' ' + __pad.y"), "0.5 0.5");
  kit.run(
      "__changes.length = 0;"
      "const pad = __pad.el.querySelector('.xy');"
      "pad.dispatchEvent(new Event('pointerdown', { clientX: 55, clientY: 20 }));"
      "window.dispatchEvent(new Event('pointermove', { clientX: 200, clientY: 80 }));"
      "window.dispatchEvent(new Event('pointerup', {}));"
      "window.dispatchEvent(new Event('pointermove', { clientX: 0, clientY: 0 }));");
  EXPECT_EQ(kit.json("__changes"), "[[\"xy\",0.5,0.75],[\"xy\",1,0]]");
  kit.run("__pad.set(0.25, 2)");
  EXPECT_EQ(kit.run("__pad.x + ' ' + __pad.y"), "0.25 1");
}
