// The per-frame entry points: tick with its poll cadence, pointer, screen.
#include <cmath>

#include "native/core/canvas/CanvasState.h"
#include "tests/core/PageTest.h"

using qvtest::Files;
using qvtest::Page;

PAGE_TEST(Frame, TickCallsTheHookAndDrainsJobs) {
  Files files;
  Page page(files);
  page.run(
      "globalThis.__qvDeliver = function () {};"
      "globalThis.ticks = 0; globalThis.jobs = 0;"
      "globalThis.__qvTick = function () { ticks++; Promise.resolve().then(() => jobs++); };");
  page.core->tick();
  page.core->tick();
  EXPECT_EQ(page.run("ticks + ',' + jobs"), "2,2");
  EXPECT_TRUE(page.lines.empty());
}

PAGE_TEST(Frame, TickErrorsAreLoggedOncePerFrame) {
  Files files;
  Page page(files);
  page.run("globalThis.__qvDeliver = function () {};");  // engine answers go nowhere
  page.core->tick();                                     // no tick hook yet
  page.run("globalThis.__qvTick = function () { throw new Error('frame broke') };");
  page.core->tick();
  page.core->tick();
  ASSERT_EQ(page.lines.size(), 3u);
  EXPECT_EQ(page.lines[0], "tick: TypeError: not a function");
  EXPECT_EQ(page.lines[1], "tick: Error: frame broke");
  EXPECT_EQ(page.lines[2], "tick: Error: frame broke");
  EXPECT_EQ(page.run("1"), "1");
}

PAGE_TEST(Frame, EnginePollsAtMostEvery33Ms) {
  Files files;
  Page page(files);
  page.run("globalThis.__qvTick = function () {};");
  qvcore::Core& core = *page.core;
  double previous = core.lastPollMs;
  int polls = 0;
  for (int frame = 0; frame < 14; ++frame) {
    page.clock.step(16.7);
    double before = core.now();
    core.tick();
    if (core.lastPollMs != previous) {
      ++polls;
      EXPECT_GE(core.lastPollMs - previous, 33.0) << frame;  // never twice within 33 ms
      EXPECT_GE(core.lastPollMs, before);                    // a fresh reading
      previous = core.lastPollMs;
    } else {
      EXPECT_LT(before - previous, 33.0) << frame;  // due polls are never skipped
    }
  }
  EXPECT_GE(polls, 2);
}

PAGE_TEST(Frame, PointerReachesTheHookAndDrainsJobs) {
  Files files;
  files.files = qvtest::pageScripts();
  Page page(files);
  std::string err;
  ASSERT_TRUE(page.core->evalSource(files.files["native/core/host.js"], "host", err)) << err;
  page.core->pointer("pointerdown", 12.5f, 3, 1, 0);
  EXPECT_EQ(page.run("lastPointer + ' ' + pointerJob"), "pointerdown 12.5 3 1 0 true");
  page.run("globalThis.__qvPointer = () => { throw new Error('no') };");
  page.core->pointer("pointerup", 0, 0, 0, 1);
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_EQ(page.lines[0].rfind("pointer: Error: no\n", 0), 0u) << page.lines[0];
  EXPECT_EQ(page.run("1"), "1");
}

PAGE_TEST(Frame, ScreenNamesACanvasAndItsCssSize) {
  Files files;
  Page page(files);
  qvcore::Core& core = *page.core;
  auto canvas = std::make_unique<qvcore::Canvas>();
  canvas->surface = plutovg_surface_create(4, 4);
  plutovg_surface_t* three = canvas->surface;
  core.canvasState->canvases[3] = std::move(canvas);

  const struct {
    const char* hook;
    bool shown;
    float w, h;  // -1: left untouched
  } cases[] = {
      {"() => [3, 320, 200]", true, 320, 200},
      {"() => [3.9, '10', 20.5]", true, 10, 20.5},
      {"() => [3, 'wide', Infinity]", true, 0, 0},
      {"() => ['3x', 64, 48]", false, 64, 48},  // id 0: no canvas has it
      {"() => [2, 64, 48]", false, 64, 48},
      {"() => [1e12, 1, 1]", false, 1, 1},
      {"() => null", false, -1, -1},
      {"() => ({ 0: 3, 1: 5, 2: 5, length: 3 })", false, -1, -1},
      {"undefined", false, -1, -1},
  };
  for (const auto& c : cases) {
    page.run(std::string("globalThis.__qvScreen = ") + c.hook);
    plutovg_surface_t* surface = nullptr;
    float w = -1, h = -1;
    EXPECT_EQ(core.screen(surface, w, h), c.shown) << c.hook;
    EXPECT_EQ(surface, c.shown ? three : nullptr) << c.hook;
    EXPECT_EQ(w, c.w) << c.hook;
    EXPECT_EQ(h, c.h) << c.hook;
  }
  page.lines.clear();
  page.run(
      "globalThis.__qvScreen = () => [3, 1, 1];"
      "globalThis.__qvScreen2 = () => [3, 1, 2];");
  plutovg_surface_t* surface = nullptr;
  float w = 0, h = 0;
  EXPECT_TRUE(core.screen(surface, w, h));  // the undefined hook's fault above has ended
  page.run("globalThis.__qvScreen = () => { throw new Error('gone') };");
  EXPECT_FALSE(core.screen(surface, w, h));
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_EQ(page.lines[0].rfind("screen: Error: gone\n", 0), 0u) << page.lines[0];
  EXPECT_TRUE(core.screen2(surface, w, h));
  EXPECT_EQ(surface, three);
  EXPECT_EQ(page.run("1"), "1");
}

// The device asks for the screen about 30 times a second: a hook that keeps
// throwing is reported when its fault begins, once, and again only after a
// call that did not throw. Each screen keeps its own record.
PAGE_TEST(Frame, AThrowingScreenHookIsLoggedOnceWhileItLasts) {
  Files files;
  Page page(files);
  qvcore::Core& core = *page.core;
  auto canvas = std::make_unique<qvcore::Canvas>();
  canvas->surface = plutovg_surface_create(4, 4);
  core.canvasState->canvases[1] = std::move(canvas);
  page.run(
      "globalThis.calls = 0;"
      "globalThis.__qvScreen = () => { calls++; if (globalThis.broken) throw new Error('screen ' + calls); return [1, "
      "2, 2]; };"
      "globalThis.__qvScreen2 = () => { throw new Error('second'); };");
  plutovg_surface_t* surface = nullptr;
  float w = 0, h = 0;
  page.run("globalThis.broken = true");
  for (int i = 0; i < 30; i++) EXPECT_FALSE(core.screen(surface, w, h));
  for (int i = 0; i < 30; i++) EXPECT_FALSE(core.screen2(surface, w, h));
  ASSERT_EQ(page.lines.size(), 2u);
  EXPECT_EQ(page.lines[0].rfind("screen: Error: screen 1\n", 0), 0u) << page.lines[0];
  EXPECT_EQ(page.lines[1].rfind("screen: Error: second\n", 0), 0u) << page.lines[1];
  page.run("globalThis.broken = false");
  EXPECT_TRUE(core.screen(surface, w, h));
  page.run("globalThis.broken = true");
  EXPECT_FALSE(core.screen(surface, w, h));
  EXPECT_FALSE(core.screen(surface, w, h));
  ASSERT_EQ(page.lines.size(), 3u);
  EXPECT_EQ(page.lines[2].rfind("screen: Error: screen 32\n", 0), 0u) << page.lines[2];
  EXPECT_EQ(page.run("1"), "1");  // nothing was left pending
}

// A tick that runs out of time must not take the engine's answers with it:
// the poll that follows gets time of its own. The page's answer hook is
// busy for longer than the runtime's interrupt interval, so it would be
// interrupted at once if it ran under the tick's spent deadline.
PAGE_TEST(Frame, AnInterruptedTickStillDeliversTheEngineAnswers) {
  Files files;
  Page page(files);
  qvcore::Core& core = *page.core;
  page.run(
      "globalThis.answers = 0;"
      "globalThis.__qvDeliver = function (m) {"
      "  let spin = 0; for (let i = 0; i < 50000; i++) spin += i;"
      "  if (m && m.qvwaIn) answers++;"
      "};"
      "globalThis.__qvTick = function () { for (;;) {} };");
  core.entryLimitMs = 100;  // only for the tick and its poll
  core.lastPollMs = -1000;  // the poll is due in this tick
  core.tick();              // runs into its limit first
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_EQ(page.lines[0], "tick: InternalError: interrupted");
  EXPECT_EQ(page.run("answers"), "1");
}

// Once the owner sets its stop flag (it is freeing the page), the
// interruption it causes is no error of the page: nothing is logged,
// whichever entry it cuts short.
PAGE_TEST(Frame, AnInterruptionTheOwnerAskedForIsNotLogged) {
  Files files;
  Page page(files);
  qvcore::Core& core = *page.core;
  std::atomic<bool> stop{false};
  core.stopFlag = &stop;
  const char* hangs[] = {
      "globalThis.__qvTick = function () { if (globalThis.hang) for (;;) {} };",
      "globalThis.__qvTick = function () {};"
      "globalThis.__qvDeliver = function () { if (globalThis.hang) for (;;) {} };",
      "globalThis.__qvTick = function () { if (globalThis.hang) Promise.resolve().then(() => { for (;;) {} }); };",
      "globalThis.__qvPointer = function () { if (globalThis.hang) for (;;) {} };",
      "globalThis.__qvScreen = function () { if (globalThis.hang) for (;;) {} };",
  };
  for (const char* hang : hangs) {
    stop = false;
    page.run(
        std::string("globalThis.hang = false; globalThis.__qvDeliver = function () {};"
                    "globalThis.__qvPointer = function () {}; globalThis.__qvScreen = function () { return null; };") +
        hang);
    page.run("globalThis.hang = true");
    stop = true;
    core.lastPollMs = -1000;  // the poll is due
    core.tick();
    core.pointer("pointermove", 1, 1, 0, 0);
    plutovg_surface_t* surface = nullptr;
    float w = 0, h = 0;
    EXPECT_FALSE(core.screen(surface, w, h));
    EXPECT_TRUE(page.lines.empty()) << hang << "\n" << (page.lines.empty() ? "" : page.lines[0]);
    page.lines.clear();
  }
  stop = false;
  page.run("globalThis.hang = false; globalThis.__qvTick = function () { throw new Error('own fault'); };");
  core.tick();
  ASSERT_EQ(page.lines.size(), 1u);  // the page's own faults are still reported
  EXPECT_EQ(page.lines[0], "tick: Error: own fault");
}
