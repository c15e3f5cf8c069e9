// QV.boot: what a boot posts, the device shell, and the two ways a page
// fails to assemble (no description, a build that throws).
#include "tests/page-kit/KitTest.h"

using qvtest::Audio;
using qvtest::Kit;

PAGE_TEST(KitBoot, AnEffectBootPostsPadsCapsPowerAudibleAndSizeInOrder) {
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  // The build counts its own runs in __built, so "1" means one boot ran it once.
  EXPECT_EQ(kit.run("String(__built)"), "1");
  // kinds() gives the message kinds as one space-separated text in posting order, so this fixes
  // the order as well as the set. A new message in the boot has to be added here at its place.
  EXPECT_EQ(kit.kinds(), "pads caps power audible size");
  EXPECT_EQ(kit.posts("pads"), "[{\"qv\":\"pads\",\"list\":[]}]");
  EXPECT_EQ(kit.posts("caps"), "[{\"qv\":\"caps\",\"flex\":false}]");
  EXPECT_EQ(kit.posts("power"), "[{\"qv\":\"power\",\"on\":true}]");
  EXPECT_EQ(kit.posts("audible"), "[{\"qv\":\"audible\",\"on\":true}]");
  // No layout here: the device div is 300 wide, the body 150 high.
  EXPECT_EQ(kit.posts("size"), "[{\"qv\":\"size\",\"h\":150,\"w\":324}]");
  EXPECT_EQ(kit.run("String(QV._m.on)"), "true");
  EXPECT_EQ(kit.run("QV._m.kind"), "effect");
  EXPECT_EQ(kit.run("String(QV._m._tail === QV._m._tail && QV._m.out !== QV._m.input)"), "true");
  // The streamed front() is evaluated only when the check fails, which is when there is a line to
  // show, so it does not touch an empty list.
  EXPECT_TRUE(kit.page->lines.empty()) << kit.page->lines.front();
}

PAGE_TEST(KitBoot, TheShellNamesTheEffectAndRecordsPower) {
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  const struct {
    const char* js;
    const char* want;
  } cases[] = {
      {"document.querySelector('#root > .device > .head').children.map((c) => c.className).join(' ')",
       "power on name hint spacer kind led meter"},
      {"document.querySelector('.head .name').textContent", "Test gain"},
      {"document.querySelector('.head .kind').textContent", "Gain · No. 7"},
      {"document.querySelector('.head .led').getAttribute('title')", "fault"},
      {"document.querySelector('.head .power').getAttribute('aria-pressed')", "true"},
      {"document.querySelector('.head .power').getAttribute('aria-label')", "Power"},
      {"document.querySelector('.head .hint').style.display", "none"},
      {"[document.querySelector('canvas.meter').width, document.querySelector('canvas.meter').height].join('x')",
       "120x12"},
      // The body holds only the kit's Output section.
      {"document.querySelector('.device > .body').children.length", "1"},
      {"document.querySelector('.device > .faultbar').textContent", ""},
      // Without a screen, the box shows the header meter.
      {"__qvScreenEl() === document.querySelector('canvas.meter')", "true"},
  };
  // String() turns counts and booleans into text, so a single table of strings can hold every
  // expected value.
  for (const auto& c : cases) EXPECT_EQ(kit.run("String(" + std::string(c.js) + ")"), c.want) << c.js;

  // Drops the five messages of the boot. Without this the next kinds() would begin with "pads caps
  // power audible size".
  kit.clearPosts();
  kit.deliver("{ qv: 'power', on: false }");
  EXPECT_EQ(kit.kinds(), "power audible");
  // Text and display are joined by a bar. Nothing after the bar means the inline "none" seen after
  // the boot has been taken off, so the hint shows.
  EXPECT_EQ(kit.run("document.querySelector('.head .hint').textContent + '|' + "
                    "document.querySelector('.head .hint').style.display"),
            "◂ power on|");
  EXPECT_EQ(kit.run("String(QV._m.on)"), "false");
  // The throwing listener is registered first on purpose: the second one can only hear the change
  // if a throw does not end the round. Neither is called on registering, or __heard would start
  // with "false".
  kit.run(
      "globalThis.__heard = []; QV._m.onPower((on) => { throw new Error('listener ' + on); }); "
      "QV._m.onPower((on) => __heard.push(on));");
  // The number 1 counts as on, and the listeners are handed the boolean true rather than the 1.
  kit.deliver("{ qv: 'power', on: 1 }");
  EXPECT_EQ(kit.run("__heard.join()"), "true");
  EXPECT_EQ(kit.run("QV._m._errors.join('|')"), "listener true");
  // The first "power audible" is the switch off. In the switch on, "error" comes before "power
  // audible", so the listeners are called before the new power state is posted.
  EXPECT_EQ(kit.kinds(), "power audible error power audible");
}

PAGE_TEST(KitBoot, AFileWithoutDefineBootsTheFaultPageAndPassesDry) {
  Kit kit;
  ASSERT_TRUE(kit.boot("nodefine")) << kit.err;
  // The script itself ran to where it sets __evaluated, so the fault page comes from the absent
  // define() call and not from a file that could not be loaded.
  EXPECT_EQ(kit.run("String(__evaluated)"), "true");
  EXPECT_EQ(kit.run("document.querySelector('#root > .device').className"), "device broken");
  // Each child is written as class:text. The led has no text, which leaves "led on:" in front of
  // the name.
  EXPECT_EQ(kit.run("document.querySelector('.device .head').children.map((c) => c.className + ':' + "
                    "c.textContent).join(' ')"),
            "led on: name:MALFUNCTION");
  EXPECT_EQ(kit.run("document.querySelector('.device .faultbar').textContent"),
            "This machine did not assemble. No QV.define() call found.");
  EXPECT_EQ(kit.run("document.querySelector('.device .faultbar').style.display"), "block");
  EXPECT_EQ(kit.kinds(), "error size");
  EXPECT_EQ(kit.run("String(QV._m)"), "null");
  // typeof is needed here, since reading an undeclared global by its bare name would throw instead
  // of giving "undefined".
  EXPECT_EQ(kit.run("typeof __qvCtx"), "undefined");
  // An ASSERT, not an EXPECT: it ends the test when the count is wrong, so the index below stays
  // in range.
  ASSERT_EQ(kit.page->lines.size(), 1u);
  EXPECT_EQ(kit.page->lines[0], "error: machine: This machine did not assemble. No QV.define() call found.");

  Audio a;
  // Left and right get different sizes and signs, so swapped, summed or inverted channels would
  // each miss the expected values.
  a.render(kit, 4800, 0.25f, -0.125f);
  EXPECT_NEAR(Audio::tail(a.L, 512), 0.25, 1e-6);
  EXPECT_NEAR(Audio::tail(a.R, 512), -0.125, 1e-6);
}

PAGE_TEST(KitBoot, ADescriptionWithoutABuildFunctionIsNoDescription) {
  Kit kit;
  // The define() call is made, but its build is the number 3. The result is the same text as for a
  // file that never calls define().
  kit.files.files["fx/nobuild.js"] = qvtest::testEffect("nodefine") + "QV.define({ kind: 'effect', build: 3 });\n";
  ASSERT_TRUE(kit.page->core->bootFile("fx/nobuild.js", "x", kit.err, "", "", 1.0, "", 0.5, "{}")) << kit.err;
  EXPECT_EQ(kit.run("document.querySelector('.device .faultbar').textContent"),
            "This machine did not assemble. No QV.define() call found.");
}

PAGE_TEST(KitBoot, ABuildThatThrowsIsReportedAndTheInputPassesUnchanged) {
  Kit kit;
  // A build that throws still counts as a boot for the host: boot() returns true, and the fault is
  // found only on the page and in its lines.
  ASSERT_TRUE(kit.boot("throws")) << kit.err;
  // Unlike on the fault page, QV._m exists here: the machine object was finished before its build
  // threw, so it can hold the error.
  EXPECT_EQ(kit.run("QV._m._errors.join('|')"), "the build broke");
  EXPECT_EQ(kit.run("document.querySelector('.device .faultbar').textContent"), "⚠ fault: the build broke");
  EXPECT_EQ(kit.run("document.querySelector('.device .faultbar').style.display"), "block");
  EXPECT_EQ(kit.run("document.querySelector('.head .led').className"), "led on");
  // Nothing after the build ran: no pads, caps or power; only the size.
  EXPECT_EQ(kit.kinds(), "error size");
  EXPECT_EQ(kit.run("String(QV._m.on)"), "false");
  // One throw gives two lines: first the bare message as a machine fault, then the error in its
  // text form with the class name in front.
  ASSERT_EQ(kit.page->lines.size(), 2u);
  EXPECT_EQ(kit.page->lines[0], "error: machine: the build broke");
  EXPECT_EQ(kit.page->lines[1], "error: Error: the build broke");

  // The wet side would cancel the input; unpowered it is closed.
  kit.tickFor(300);
  Audio a;
  a.render(kit, 48000, 0.25f, -0.125f);
  EXPECT_NEAR(Audio::tail(a.L, 4800), 0.25, 1e-5);
  EXPECT_NEAR(Audio::tail(a.R, 4800), -0.125, 1e-5);
}

PAGE_TEST(KitBoot, AMachineThatFailsToMakeItsObjectGetsTheFaultPage) {
  Kit kit;
  // No audio context can be made: the machine object is never finished.
  std::string prelude = "globalThis.AudioContext = function () { throw new TypeError('no audio here'); };";
  // The prelude replaces the AudioContext constructor before the machine is made. boot() still
  // returns true, because the page catches the throw and shows its fault page.
  ASSERT_TRUE(kit.boot("gain", "", prelude)) << kit.err;
  // The bar holds the bare message, without the "⚠ fault: " that a finished machine puts in front
  // of its errors.
  EXPECT_EQ(kit.run("document.querySelector('#root > .device.broken .faultbar').textContent"), "no audio here");
  EXPECT_EQ(kit.run("String(QV._m)"), "null");
  EXPECT_EQ(kit.kinds(), "error size");
}

PAGE_TEST(KitBoot, FocusMessagesSetTheBodyClassAndReportTheSize) {
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  kit.clearPosts();
  // The body class is "focus-" plus the mode, so "screen" gives focus-screen. A later message
  // replaces the class, and one without a mode clears it.
  kit.deliver("{ qv: 'focus', mode: 'screen', fill: { w: 500, h: 140, solo: true } }");
  EXPECT_EQ(kit.run("document.body.className"), "focus-screen");
  EXPECT_EQ(kit.kinds(), "size");
  kit.deliver("{ qv: 'focus', mode: 'controls' }");
  EXPECT_EQ(kit.run("document.body.className"), "focus-controls");
  kit.deliver("{ qv: 'focus' }");
  EXPECT_EQ(kit.run("document.body.className"), "");
  // Not from the parent: ignored.
  kit.run("window.dispatchEvent(new Event('message', { data: { qv: 'focus', mode: 'screen' }, source: null }))");
  EXPECT_EQ(kit.run("document.body.className"), "");
  // Three focus messages from the parent give three sizes. The one with a null source adds none,
  // so it was dropped before any work was done.
  EXPECT_EQ(kit.kinds(), "size size size");
}

PAGE_TEST(KitBoot, ReportingTakesAnyValueAndNeverThrows) {
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  kit.clearPosts();
  kit.run(
      "const m = QV._m;"
      "m.report(new RangeError('out of range'));"
      "m.report({ message: 42 });"
      "m.report('plain text');"
      "m.report(null);"
      "m.report(undefined);"
      "m.report(Symbol('odd'));"
      "m.report({ get message() { throw new Error('no'); } });");
  // An object's message is turned into text (42 gives "42"), and a value without one is turned
  // into text itself, which works for null and for a symbol too. Only the getter that throws
  // leaves nothing to show and falls back to "unknown error".
  EXPECT_EQ(kit.run("QV._m._errors.join('|')"), "out of range|42|plain text|null|undefined|Symbol(odd)|unknown error");
  EXPECT_EQ(kit.run("__posts.map((p) => p.message).join('|')"),
            "out of range|42|plain text|null|undefined|Symbol(odd)|unknown error");
  // The bar shows just the latest of the seven reports, while _errors and the posts keep them all
  // in order.
  EXPECT_EQ(kit.run("document.querySelector('.device .faultbar').textContent"), "⚠ fault: unknown error");
}
