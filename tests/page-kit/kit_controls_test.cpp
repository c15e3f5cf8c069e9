// Controls and state memory: the native control list and what the
// device's Live glue makes of it, hiding, press, state posts, flush and
// kept data.
#include "device/LiveGlue.h"
#include "tests/page-kit/KitTest.h"

using qvtest::Kit;

namespace {

// The control lines the glue must make of the records the kit posted.
std::string linesFromRecords(Kit& kit) {
  // Builds the lines a second time, straight from the latest "controls" post, to compare with what
  // the glue returned. A line has seven tab-separated fields: kind, key, label, section, value
  // with four decimals, text and options. Mix at 1 gives knob, k0:Mix, Mix, Output, 1.0000, 100 %
  // and an empty last field. There must be such a post since the last clearPosts(), or pop() gives
  // undefined and the script throws.
  return kit.run(
      "(() => { const msg = __posts.filter((p) => p.qv === 'controls').pop();"
      "  const clean = (v) => v === null || v === undefined ? '' : String(v).replace(/[\\t\\n\\u001f]/g, ' ');"
      "  return msg.native.map((c) => [c.kind, c.key, c.label, c.sec,"
      "    c.v === null || c.v === undefined ? '' : Number(c.v).toFixed(4), clean(c.text),"
      "    (c.options || []).map(clean).join('\\u001f')].map(clean).join('\\t')).join('\\n'); })()");
}

}  // namespace

PAGE_TEST(KitControls, ButtonsAndReadoutsAreListedHiddenAndPressed) {
  Kit kit;
  ASSERT_TRUE(kit.boot("panel")) << kit.err;
  kit.run(kLiveGlue);
  // Counted from before the first answer, since it is the hiding done by that answer that fires
  // the resize event.
  kit.run("globalThis.__resized = 0; window.addEventListener('resize', () => __resized++)");
  kit.clearPosts();

  // This one call makes the page post its records, hides what the host will draw and returns the
  // list as text. The checks on hiding further down rely on it.
  std::string lines = kit.run("__qvLiveCtl()");
  // The kit's Output section (Mix, Level) follows the effect's own.
  EXPECT_EQ(lines,
            "button\tb0\tWipe\tTools\t\tClear all\t\n"
            "readout\tr0\tLag\tInfo\t\t12 ms\t\n"
            "knob\tk0:Mix\tMix\tOutput\t1.0000\t100 %\t\n"
            "knob\tk1:Level\tLevel\tOutput\t0.6667\t0.0 dB\t");
  EXPECT_EQ(lines, linesFromRecords(kit));
  // The stored records keep the raw values: the tab in "Clear\tall" and all digits of Level. The
  // lines above have a space in its place and 0.6667, so cleaning and rounding belong to the glue.
  // Buttons and readouts have no v at all, which becomes an empty field there.
  EXPECT_EQ(kit.run("JSON.stringify(__qvControls)"),
            "[{\"key\":\"b0\",\"kind\":\"button\",\"label\":\"Wipe\",\"sec\":\"Tools\",\"text\":\"Clear\\tall\"},"
            "{\"key\":\"r0\",\"kind\":\"readout\",\"label\":\"Lag\",\"sec\":\"Info\",\"text\":\"12 ms\"},"
            "{\"key\":\"k0:Mix\",\"kind\":\"knob\",\"label\":\"Mix\",\"sec\":\"Output\",\"v\":1,\"text\":\"100 %\"},"
            "{\"key\":\"k1:Level\",\"kind\":\"knob\",\"label\":\"Level\",\"sec\":\"Output\","
            "\"v\":0.6666666666666666,\"text\":\"0.0 dB\"}]");

  // The section holding only a button is hidden; the one with an XY pad
  // stays, its readout hidden; the screen section stays; the Output
  // section goes with its knobs.
  EXPECT_EQ(kit.run("document.querySelectorAll('.sec').map((s) => (s.style.display || 'shown')).join(' ')"),
            "none shown shown none");
  // In page order these are the button, the readout, the XY pad, Mix and Level. The pad is not in
  // the native list, so it has to stay visible on the page.
  EXPECT_EQ(kit.run("document.querySelectorAll('.ctl').map((c) => (c.style.display || 'shown')).join(' ')"),
            "none none shown none none");
  // Three sections and four controls were affected, yet the page hears a single resize event for
  // the whole answer.
  EXPECT_EQ(kit.run("String(__resized)"), "1");

  // Only the first of these four messages names something the page has. An unknown button, a
  // missing key and an unknown knob must pass without a press or an error, which leaves the count
  // at 1.
  kit.deliver("{ qv: 'press', key: 'b0' }");
  kit.deliver("{ qv: 'press', key: 'b7' }");
  kit.deliver("{ qv: 'press' }");
  kit.deliver("{ qv: 'cc', key: 'k0:Nothing', v: 1 }");
  EXPECT_EQ(kit.run("String(__pressed)"), "1");
  // From anyone but the parent: ignored.
  kit.run("window.dispatchEvent(new Event('message', { data: { qv: 'press', key: 'b0' }, source: {} }))");
  EXPECT_EQ(kit.run("String(__pressed)"), "1");

  // Keys stay with their elements; a control made later is listed next,
  // and hidden with its section by the next answer.
  kit.run("__addLate()");
  // The new button takes b1, the next number among the buttons, although it is listed after the
  // knobs. Its label is empty, so its second tab follows the key at once. The keys already given
  // out are unchanged, and the host can go on using them.
  EXPECT_EQ(kit.run("__qvLiveCtl()"),
            "button\tb0\tWipe\tTools\t\tClear all\t\n"
            "readout\tr0\tLag\tInfo\t\t12 ms\t\n"
            "knob\tk0:Mix\tMix\tOutput\t1.0000\t100 %\t\n"
            "knob\tk1:Level\tLevel\tOutput\t0.6667\t0.0 dB\t\n"
            "button\tb1\t\tLate\t\tLater\t");
  EXPECT_EQ(kit.run("document.querySelectorAll('.sec').map((s) => (s.style.display || 'shown')).join(' ')"),
            "none shown shown none none");
  // The count goes from 1 to 11, so the late button's own handler ran. A second press of Wipe
  // would have given 2.
  kit.deliver("{ qv: 'press', key: 'b1' }");
  EXPECT_EQ(kit.run("String(__pressed)"), "11");
  EXPECT_TRUE(kit.page->lines.empty()) << kit.page->lines.front();
}

// One walk of the page serves hiding and the list, except when hiding
// woke the page's resize listeners: what they make is in the same answer.
// With nothing left to hide, the list still reads what changed since.
PAGE_TEST(KitControls, AnswersListWhatResizeListenersMadeAndFreshTexts) {
  Kit kit;
  ASSERT_TRUE(kit.boot("panel")) << kit.err;
  kit.run(kLiveGlue);
  // The listener removes itself before it adds the control. If it stayed registered, a further
  // resize event would add another late section and the expected lists would no longer match.
  kit.run(
      "window.addEventListener('resize', function once() { window.removeEventListener('resize', once); __addLate(); "
      "})");
  // The late button is already in this first answer, though it did not exist when the call began:
  // hiding fired the resize, the listener made the button, and the list was read after that.
  EXPECT_EQ(kit.run("__qvLiveCtl()"),
            "button\tb0\tWipe\tTools\t\tClear all\t\n"
            "readout\tr0\tLag\tInfo\t\t12 ms\t\n"
            "knob\tk0:Mix\tMix\tOutput\t1.0000\t100 %\t\n"
            "knob\tk1:Level\tLevel\tOutput\t0.6667\t0.0 dB\t\n"
            "button\tb1\t\tLate\t\tLater\t");
  // Everything is hidden now; the next answers hide nothing.
  EXPECT_EQ(kit.run("__qvLiveCtl() === __qvLiveCtl()"), "true");
  // The text is changed directly in the document, with no message to the kit, so only a fresh read
  // of the page can find "30 ms".
  kit.run("document.querySelector('.readout').textContent = '30 ms'");
  // Knob values in messages run on the same 0 to 1 scale as in the list: 0.5 comes back as 0.5000
  // with the text "50 %".
  kit.deliver("{ qv: 'cc', key: 'k0:Mix', v: 0.5 }");
  EXPECT_EQ(kit.run("__qvLiveCtl()"),
            "button\tb0\tWipe\tTools\t\tClear all\t\n"
            "readout\tr0\tLag\tInfo\t\t30 ms\t\n"
            "knob\tk0:Mix\tMix\tOutput\t0.5000\t50 %\t\n"
            "knob\tk1:Level\tLevel\tOutput\t0.6667\t0.0 dB\t\n"
            "button\tb1\t\tLate\t\tLater\t");
  EXPECT_EQ(kit.run("document.querySelectorAll('.sec').map((s) => (s.style.display || 'shown')).join(' ')"),
            "none shown shown none none");
  EXPECT_TRUE(kit.page->lines.empty()) << kit.page->lines.front();
}

PAGE_TEST(KitControls, LateControlsAreHiddenByTheTimerToo) {
  Kit kit;
  ASSERT_TRUE(kit.boot("panel")) << kit.err;
  kit.run("__addLate()");
  // The glue is not loaded in this test, so no answer does the hiding. This check shows that the
  // new section starts out visible and that the later "none" is the timer's work.
  EXPECT_EQ(kit.run("document.querySelectorAll('.sec').pop().style.display || 'shown'"), "shown");
  kit.tickFor(700);
  EXPECT_EQ(kit.run("document.querySelectorAll('.sec').pop().style.display || 'shown'"), "none");

  // With native drawing off nothing more is hidden.
  kit.deliver("{ qv: 'native-controls', on: false }");
  // Adds a second late section. pop() takes the last section on the page, so the check below looks
  // at this one and not at the first, which is already hidden.
  kit.run("__addLate()");
  // Even a request for the native list hides nothing while native drawing is off.
  kit.deliver("{ qv: 'controls', native: true }");
  EXPECT_EQ(kit.run("document.querySelectorAll('.sec').pop().style.display || 'shown'"), "shown");
}

PAGE_TEST(KitControls, APlainControlRequestIsAnsweredButNotStored) {
  Kit kit;
  ASSERT_TRUE(kit.boot("panel")) << kit.err;
  // The native request comes first so that __qvControls holds its four records. The check at the
  // end can then tell whether the plain answer replaced them.
  kit.deliver("{ qv: 'controls', native: true }");
  kit.clearPosts();
  kit.deliver("{ qv: 'controls' }");
  // The plain list has only the two knobs, with neither section nor text. The button and the
  // readout appear in the native list alone.
  EXPECT_EQ(kit.posts("controls"),
            "[{\"qv\":\"controls\",\"list\":[{\"key\":\"k0:Mix\",\"label\":\"Mix\",\"kind\":\"knob\",\"v\":1},"
            "{\"key\":\"k1:Level\",\"label\":\"Level\",\"kind\":\"knob\",\"v\":0.6666666666666666}]}]");
  EXPECT_EQ(kit.run("String(__qvControls.length)"), "4");
}

PAGE_TEST(KitControls, FlushReportsKeptDataAtOnceAndABootRestoresIt) {
  std::string settings;
  {
    // The first kit lives only in this block. It is gone before the second one boots, so the
    // settings text is all that passes from one to the other.
    Kit kit;
    ASSERT_TRUE(kit.boot("keeper")) << kit.err;
    kit.clearPosts();
    // The device's switch path: flush, then read the settings.
    kit.run("globalThis.__keepValue = { snow: [1, 2.5], name: 'drift' }");
    kit.deliver("{ qv: 'flush' }");
    settings = kit.run("JSON.stringify(globalThis.__qvState || {})");
    // The kept data is JSON text inside the JSON of the settings, hence the double escaping. It is
    // a list with one entry for each keep: the test's value first, then the effect's constant
    // "two".
    EXPECT_EQ(settings, "{\"$keep\":\"[{\\\"snow\\\":[1,2.5],\\\"name\\\":\\\"drift\\\"},\\\"two\\\"]\"}");
    // The state goes out before "flushed", so a host that waits for "flushed" already has the
    // settings when it reads them.
    EXPECT_EQ(kit.kinds(), "state flushed");
    // A second flush with nothing new still reports everything.
    kit.deliver("{ qv: 'flush' }");
    EXPECT_EQ(kit.posts("state"),
              "[{\"qv\":\"state\",\"values\":{\"$keep\":\"[{\\\"snow\\\":[1,2.5],\\\"name\\\":\\\"drift\\\"},"
              "\\\"two\\\"]\"}},{\"qv\":\"state\",\"values\":{\"$keep\":\"[{\\\"snow\\\":[1,2.5],\\\"name\\\":"
              "\\\"drift\\\"},\\\"two\\\"]\"}}]");
  }
  Kit back;
  ASSERT_TRUE(back.boot("keeper", settings)) << back.err;
  // __loaded records what the effect's first keep was given at boot: the same object, parsed back
  // from the text.
  EXPECT_EQ(back.run("JSON.stringify(__loaded)"), "[{\"snow\":[1,2.5],\"name\":\"drift\"}]");
  EXPECT_EQ(back.run("JSON.stringify(__qvState)"), settings);
  // Unchanged since the boot: a flush stores nothing new.
  back.run("globalThis.__keepValue = { snow: [1, 2.5], name: 'drift' }");
  back.deliver("{ qv: 'flush' }");
  // A flush reports what differs from the settings the page booted with. The first kit began with
  // none, so both of its flushes carried $keep. Here the saved text equals the restored one, and
  // the values are empty.
  EXPECT_EQ(back.posts("state"), "[{\"qv\":\"state\",\"values\":{}}]");
}

PAGE_TEST(KitControls, KeptTextOverSixtyThousandCharactersIsNotStored) {
  Kit kit;
  ASSERT_TRUE(kit.boot("keeper")) << kit.err;
  // JSON of [text, "two"] is the text's length plus 10.
  const struct {
    size_t len;
    bool stored;
  } cases[] = {{59991, false}, {59990, true}};
  // The limit is on the whole JSON text. Brackets take 2 characters, the quotes around the text 2,
  // the comma 1 and "two" with its quotes 5, so 59990 gives exactly 60000 and is stored, while
  // 59991 gives 60001 and is not. The refused length runs first, while $keep is still unset, so
  // that 0 can only mean nothing was stored.
  for (const auto& c : cases) {
    kit.run("globalThis.__keepValue = 'x'.repeat(" + std::to_string(c.len) + ")");
    kit.deliver("{ qv: 'flush' }");
    EXPECT_EQ(kit.num("(__qvState.$keep || '').length"), c.stored ? double(c.len + 10) : 0.0) << c.len;
  }
  // A save that throws is reported and stores nothing; the last text stays.
  kit.run("globalThis.__saveThrows = true; globalThis.__keepValue = 'y'");
  kit.deliver("{ qv: 'flush' }");
  // 60000 is the length left by the second case above; the value 'y' never got that far.
  EXPECT_EQ(kit.num("__qvState.$keep.length"), 60000.0);
  EXPECT_EQ(kit.run("QV._m._errors.join('|')"), "save failed");
}

PAGE_TEST(KitControls, SavedKeepTextThatIsNotAListLoadsNothing) {
  // From "[5,6]" the first keep loads 5. A null entry, broken JSON, an object instead of a list, a
  // list that is not text and settings without $keep all load nothing.
  const struct {
    const char* state;
    const char* loaded;
  } cases[] = {
      {"{\"$keep\":\"[5,6]\"}", "[5]"},        {"{\"$keep\":\"[null,6]\"}", "[]"}, {"{\"$keep\":\"[\"}", "[]"},
      {"{\"$keep\":\"{\\\"a\\\":1}\"}", "[]"}, {"{\"$keep\":[5]}", "[]"},          {"{\"other\":1}", "[]"},
  };
  for (const auto& c : cases) {
    Kit kit;
    ASSERT_TRUE(kit.boot("keeper", c.state)) << kit.err;
    EXPECT_EQ(kit.run("JSON.stringify(__loaded)"), c.loaded) << c.state;
    // Unusable saved text is dropped quietly: it must not show up as a fault of the effect.
    EXPECT_EQ(kit.run("QV._m._errors.length"), "0");
  }
}

PAGE_TEST(KitControls, KeptDataIsStoredEveryFourSecondsAndPostedOnce) {
  Kit kit;
  ASSERT_TRUE(kit.boot("keeper", "{\"k9:Other\":3}")) << kit.err;
  // Set after the boot, so the value differs from the settings and the next save has something to
  // report.
  kit.run("globalThis.__keepValue = [1, 2]");
  kit.clearPosts();
  kit.tickFor(3800);
  // Still short of the four seconds. The next 800 ms take the total to 4600 ms, past one save but
  // well before a second, which is why exactly one post is expected.
  EXPECT_EQ(kit.posts("state"), "[]");
  kit.tickFor(800);
  EXPECT_EQ(kit.posts("state"), "[{\"qv\":\"state\",\"values\":{\"$keep\":\"[[1,2],\\\"two\\\"]\"}}]");
  // The host's merged settings keep the key this page does not have.
  EXPECT_EQ(kit.run("JSON.stringify(__qvState)"), "{\"k9:Other\":3,\"$keep\":\"[[1,2],\\\"two\\\"]\"}");
}

PAGE_TEST(KitControls, TheHostTempoBecomesTheMasterTempo) {
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  EXPECT_EQ(kit.run("String(QV._m.bpm)"), "120");
  // The cases run in this order on one page. Numbers are clamped to 20 and 400, while text or a
  // negative number gives 120. The '128' case follows the one that leaves 20, so its 120 is a
  // return to the default and not the old tempo kept.
  const struct {
    const char* msg;
    const char* bpm;
  } cases[] = {
      {"{ qv: 'tempo', bpm: 90, anchor: 5 }", "90"}, {"{ qv: 'tempo', bpm: 1000, anchor: 5 }", "400"},
      {"{ qv: 'tempo', bpm: 10, anchor: 5 }", "20"}, {"{ qv: 'tempo', bpm: '128', anchor: 5 }", "120"},
      {"{ qv: 'tempo', bpm: -4 }", "120"},           {"{ qv: 'tempo', bpm: 133.5 }", "133.5"},
  };
  for (const auto& c : cases) {
    kit.deliver(c.msg);
    EXPECT_EQ(kit.run("String(QV._m.bpm)"), c.bpm) << c.msg;
  }
  // Through the device's glue, as the worker pushes the host clock.
  kit.run(kLiveGlue);
  // The first argument is the tempo. As a number, 128 is taken, where the text '128' in the table
  // was not.
  kit.run("__qvLiveClock(128, 4, true)");
  EXPECT_EQ(kit.run("String(QV._m.bpm)"), "128");
  EXPECT_TRUE(kit.page->lines.empty()) << kit.page->lines.front();
}

PAGE_TEST(KitControls, EveryHostMessageKindIsTakenWithoutAFault) {
  Kit kit;
  ASSERT_TRUE(kit.boot("panel")) << kit.err;
  // Besides the real kinds, the list ends with names that ordinary JavaScript objects inherit
  // (toString, __proto__), which a lookup by kind must not take for handlers, and with data that
  // has no kind at all. Null matters most there, since reading a property of it throws.
  const char* const messages[] = {
      "{ qv: 'seen', on: false }",
      "{ qv: 'seen', on: true }",
      "{ qv: 'cc', key: 'k0:x', v: 0.5 }",
      "{ qv: 'press', key: 'b0' }",
      "{ qv: 'controls', native: true }",
      "{ qv: 'controls' }",
      "{ qv: 'tempo', bpm: 100, anchor: 'x' }",
      "{ qv: 'focus', mode: 'screen', fill: { w: 300, h: 100, solo: true } }",
      "{ qv: 'flush' }",
      "{ qv: 'native-controls', on: true }",
      "{ qv: 'cell', key: 'g0', r: 0, col: 0, on: true }",
      "{ qv: 'mix', gain: 1, pan: 0 }",
      "{ qv: 'scale', k: 2 }",
      "{ qv: 'pace', div: 9 }",
      "{ qv: 'idle', on: true }",
      "{ qv: 'meter', on: true }",
      "{ qv: 'drift', on: true }",
      "{ qv: 'learn', on: true }",
      "{ qv: 'learned', maps: { a: 1 } }",
      "{ qv: 'learn-one', key: 'k0:x' }",
      "{ qv: 'key', key: { pc: 2, scale: 'minor' } }",
      "{ qv: 'ts', ts: 1, tsc: 1 }",
      "{ qv: 'insert-mix', v: 0.5 }",
      "{ qv: 'wind', v: 0.5 }",
      "{ qv: 'midi-notes', on: true }",
      "{ qv: 'note-in', n: 60, v: 100, on: true }",
      "{ qv: 'pad', id: 'kick', vel: 100 }",
      "{ qv: 'pads-ask' }",
      "{ qv: 'sample', meta: { kind: 'archive', error: 'no voices here' } }",
      "{ qv: 'world', data: {} }",
      "{ qv: 'record', on: true }",
      "{ qv: 'cam-frame' }",
      "{ qv: 'cam-state' }",
      "{ qv: 'cam-text' }",
      "{ qv: 'motion-data' }",
      "{ qv: 'motion-state' }",
      "{ qv: 'finger', id: 0, x: 0.5, y: 0.5, phase: 'down' }",
      "{ qv: 'snap' }",
      "{ qv: 'no-mic' }",
      "{ qv: 'fxsrc', kind: 'beat' }",
      "{ qv: 'power', on: true }",
      "{ qv: 'no-such-kind' }",
      "{ qv: 'toString' }",
      "{ qv: '__proto__' }",
      "{}",
      "null",
      "'text'",
      "7",
  };
  // One page takes all the messages in turn, so each also meets whatever state the earlier ones
  // left behind.
  for (const char* msg : messages) kit.deliver(msg);
  EXPECT_TRUE(kit.page->lines.empty()) << kit.page->lines.front();
  EXPECT_EQ(kit.run("QV._m._errors.length"), "0");
  EXPECT_EQ(kit.run("String(QV._m.on)"), "true");
  EXPECT_EQ(kit.run("typeof __qvLiveCtl"), "undefined");
  kit.run(kLiveGlue);
  // Its own two controls and the Output section's Mix and Level.
  EXPECT_EQ(kit.run("__qvLiveCtl().split('\\n').length"), "4");
}

PAGE_TEST(KitControls, APressOrKeyWakesAPoweredContextAndPagehideClosesIt) {
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  // Suspending the context directly turns QV._m.on to false although no power message came: the
  // flag follows the context's state too. The power setting itself is still on, which is what lets
  // the press below wake it.
  kit.run("QV._m.ac.suspend()");
  EXPECT_EQ(kit.run("QV._m.ac.state + ' ' + QV._m.on"), "suspended false");
  // The press is sent to the body and has to bubble to reach a listener further up. The key event
  // is sent to the window itself.
  kit.run("document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }))");
  EXPECT_EQ(kit.run("QV._m.ac.state + ' ' + QV._m.on"), "running true");
  kit.run("QV._m.ac.suspend(); window.dispatchEvent(new Event('keydown'))");
  EXPECT_EQ(kit.run("QV._m.ac.state"), "running");
  // Unpowered, nothing wakes it.
  kit.deliver("{ qv: 'power', on: false }");
  // Power off alone does not suspend the context at once, so the test does it by hand. Otherwise
  // "suspended" would say nothing about the key press.
  kit.run("QV._m.ac.suspend(); window.dispatchEvent(new Event('keydown'))");
  EXPECT_EQ(kit.run("QV._m.ac.state"), "suspended");
  kit.run("window.dispatchEvent(new Event('pagehide'))");
  EXPECT_EQ(kit.run("QV._m.ac.state"), "closed");
}
