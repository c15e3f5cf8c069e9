// Events: the classes, the listener mixin and the dispatch walk.
#include "tests/page/EnvPage.h"

using qvtest::EnvPage;

namespace {

// A canvas in a section inside #root, with a listener on every stop of the
// walk that notes where it ran.
const char* kWalk =
    "globalThis.seen = [];"
    "const sec = document.createElement('div'); sec.className = 'screen';"
    "const cv = document.createElement('canvas'); sec.appendChild(cv);"
    "document.getElementById('root').appendChild(sec);"
    "const note = (name) => (e) => seen.push(name + ':' + e.type);"
    "cv.addEventListener('poke', note('canvas'));"
    "cv.addEventListener('poke', note('canvas2'));"
    "sec.addEventListener('poke', note('sec'));"
    "document.getElementById('root').addEventListener('poke', note('root'));"
    "document.body.addEventListener('poke', note('body'));"
    "document.documentElement.addEventListener('poke', note('html'));"
    "document.addEventListener('poke', note('document'));"
    "window.addEventListener('poke', note('window'));";

}  // namespace

PAGE_TEST(Dispatch, BubblingWalkReachesAncestorsDocumentAndWindow) {
  EnvPage env;
  ENV_READY(env);
  // The script's top-level constants, such as cv and sec, stay visible to later run() calls on the
  // same page, which the checks below depend on.
  env.run(kWalk);
  // Listeners on one node run in the order they were added, then the walk climbs one parent at a
  // time and ends with document and window: eight notes in all.
  EXPECT_EQ(env.run("cv.dispatchEvent(new PointerEvent('poke', { bubbles: true })); seen.join(' ')"),
            "canvas:poke canvas2:poke sec:poke root:poke body:poke html:poke document:poke window:poke");
  // An event made without `bubbles` walks up as well.
  EXPECT_EQ(env.run("seen = []; cv.dispatchEvent(new Event('poke')); seen.length"), "8");
}

PAGE_TEST(Dispatch, StopPropagationFinishesTheNodeOnly) {
  // Both methods must act alike here, so stopImmediatePropagation does not silence the node's
  // other listeners. Each pass needs its own page because the constants in kWalk cannot be
  // declared twice on one.
  for (const char* stop : {"stopPropagation", "stopImmediatePropagation"}) {
    EnvPage env;
    ENV_READY(env);
    env.run(kWalk);
    // Stopped by the canvas's handler property, which runs first: the
    // canvas's listeners still run, nothing above the canvas does.
    env.run(std::string("cv.onpoke = (e) => e.") + stop + "();");
    EXPECT_EQ(env.run("cv.dispatchEvent(new Event('poke', { bubbles: true })); seen.join(' ')"),
              "canvas:poke canvas2:poke")
        << stop;
  }
}

PAGE_TEST(Dispatch, StopInTheFirstListenerStillRunsTheOthersHere) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "globalThis.seen = []; const el = document.createElement('div'); document.body.appendChild(el);"
      "el.addEventListener('x', (e) => { seen.push(1); e.stopPropagation(); });"
      "el.addEventListener('x', () => seen.push(2));"
      "el.onx = () => seen.push('on');"
      "document.body.addEventListener('x', () => seen.push('body'));");
  // onx was assigned last but runs first. The stop in listener 1 does not hold back listener 2; it
  // just keeps the walk from reaching the body.
  EXPECT_EQ(env.run("el.dispatchEvent(new Event('x', { bubbles: true })); seen.join()"), "on,1,2");
}

PAGE_TEST(Dispatch, NotBubblingStaysOnItsTarget) {
  EnvPage env;
  ENV_READY(env);
  env.run(kWalk);
  // Only an explicit false keeps the event on its target; the first test shows that leaving
  // bubbles out does not.
  EXPECT_EQ(env.run("cv.dispatchEvent(new Event('poke', { bubbles: false })); seen.join(' ')"),
            "canvas:poke canvas2:poke");
  // An element without listeners of its own: nothing runs at all.
  EXPECT_EQ(env.run("seen = []; const lone = document.createElement('span'); sec.appendChild(lone);"
                    "lone.dispatchEvent(new Event('poke', { bubbles: false })); seen.length"),
            "0");
  // The window can be a target itself, and its listeners run without any element in the walk.
  EXPECT_EQ(env.run("seen = []; window.dispatchEvent(new MessageEvent('poke', { bubbles: false })); seen.join()"),
            "window:poke");
}

PAGE_TEST(Dispatch, HandlerPropertiesRunFirstWithTheNodeAsThis) {
  EnvPage env;
  ENV_READY(env);
  // These are plain functions because an arrow function would ignore the this that the dispatcher
  // sets.
  env.run(
      "globalThis.seen = []; const el = document.createElement('div'); document.body.appendChild(el);"
      "el.id = 'me';"
      "el.onclick = function (e) { seen.push('on:' + this.id + ':' + (e.currentTarget === el)); };"
      "el.addEventListener('click', function () { seen.push('listener:' + this.id); });"
      "window.onclick = function () { seen.push('window:' + (this === window)); };");
  // click() sends its event through the same walk, so the handler on window runs too, with window
  // as this.
  EXPECT_EQ(env.run("el.click(); seen.join()"), "on:me:true,listener:me,window:true");
}

PAGE_TEST(Dispatch, OnceListenerRunsOnceEvenWhenItThrows) {
  EnvPage env;
  ENV_READY(env);
  // The element is never put into the document, so dispatch must also work on a node without a
  // parent.
  env.run(
      "globalThis.calls = 0; globalThis.after = 0; const el = document.createElement('div');"
      "el.addEventListener('x', () => { calls++; throw new Error('once'); }, { once: true });"
      "el.addEventListener('x', () => { after++; });");
  env.run("el.dispatchEvent(new Event('x')); el.dispatchEvent(new Event('x'));");
  // The first dispatch runs both listeners and the throw does not stop the second; the next one
  // finds just the second left. That makes calls 1 and after 2, so the once listener is removed
  // even though it failed.
  EXPECT_EQ(env.run("calls + ',' + after"), "1,2");
  // One throw gives one log line. Only its start is compared, since the stack follows the message.
  ASSERT_EQ(env.lines().size(), 1u);
  EXPECT_EQ(env.lines()[0].rfind("error: Error: once\n", 0), 0u);
}

PAGE_TEST(Dispatch, ListenerRegistrationRules) {
  EnvPage env;
  ENV_READY(env);
  // n counts calls of f: two registrations times two dispatches give 4. If true were taken for
  // once, the second registration would run a single time and n would be 3.
  env.run("globalThis.n = 0; const el = document.createElement('div'); const f = () => n++;");
  // Duplicates are kept; a boolean third argument is no `once`.
  EXPECT_EQ(env.run("el.addEventListener('x', f); el.addEventListener('x', f, true);"
                    "el.dispatchEvent(new Event('x')); el.dispatchEvent(new Event('x')); n"),
            "4");
  // Removing takes every registration of that listener for that type.
  EXPECT_EQ(env.run("n = 0; el.removeEventListener('x', f); el.dispatchEvent(new Event('x')); n"), "0");
  // A missing listener is ignored.
  EXPECT_EQ(env.run("el.addEventListener('x', null); el.dispatchEvent(new Event('x'))"), "true");
  // The null listener must neither throw nor leave a report behind.
  EXPECT_TRUE(env.lines().empty());
}

PAGE_TEST(Dispatch, HandleEventObjectIsThis) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "const el = document.createElement('div');"
      "const obj = { name: 'obj', handleEvent(e) { globalThis.got = this.name + ':' + e.type; } };"
      "el.addEventListener('x', obj);");
  // handleEvent has to be called as a method of the object; called on its own it would not find
  // name through this.
  EXPECT_EQ(env.run("el.dispatchEvent(new Event('x')); got"), "obj:x");
}

PAGE_TEST(Dispatch, ChangesDuringTheWalk) {
  EnvPage env;
  ENV_READY(env);
  // gone is registered after the listener that removes it, so it is still waiting its turn at the
  // moment of removal.
  env.run(
      "globalThis.seen = []; const el = document.createElement('div');"
      "const late = () => seen.push('late'); const gone = () => seen.push('gone');"
      "el.addEventListener('x', () => { seen.push('first'); el.removeEventListener('x', gone);"
      "  el.addEventListener('x', late); });"
      "el.addEventListener('x', gone);");
  // Removed during the walk: still runs; added during it: waits.
  EXPECT_EQ(env.run("el.dispatchEvent(new Event('x')); seen.join()"), "first,gone");
  // This dispatch adds late a second time while it runs, but the list in use was fixed before
  // that, so late appears once. A third dispatch would run it twice, as duplicates are kept.
  EXPECT_EQ(env.run("seen = []; el.dispatchEvent(new Event('x')); seen.join()"), "first,late");
}

PAGE_TEST(Dispatch, PreventDefaultAndEventFields) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "const el = document.createElement('div');"
      "el.addEventListener('x', (e) => e.preventDefault());");
  // dispatchEvent returns false once a listener has called preventDefault(), here without the
  // event being marked cancelable. The y event has no listener, so it returns true.
  EXPECT_EQ(env.run("el.dispatchEvent(new Event('x'))"), "false");
  EXPECT_EQ(env.run("el.dispatchEvent(new Event('y'))"), "true");
  // Initialiser members first, then type and defaultPrevented; a given
  // target is kept.
  EXPECT_EQ(env.run("const e = new Event('real', { type: 'fake', defaultPrevented: true, data: 7, target: 'T' });"
                    "[e.type, e.defaultPrevented, e.data, Object.keys(e).join('|')].join()"),
            "real,false,7,type|defaultPrevented|data|target");
  // Dispatch leaves a target given in the initialiser alone, so a listener that needs the actual
  // node has to use currentTarget.
  EXPECT_EQ(env.run("const t = new Event('z', { target: 'kept' }); el.dispatchEvent(t); t.target"), "kept");
  EXPECT_EQ(env.run("const c = new CustomEvent('c', { detail: { a: 1 } }); c.detail.a + ':' + (c instanceof Event)"),
            "1:true");
  // The four names are one and the same constructor, so instanceof cannot tell a pointer event
  // from a key event; code has to go by type.
  EXPECT_EQ(env.run("[MessageEvent, KeyboardEvent, PointerEvent, MouseEvent].every((k) => k === Event)"), "true");
}

PAGE_TEST(Dispatch, WindowMethodsWorkUnbound) {
  EnvPage env;
  ENV_READY(env);
  // Page scripts call addEventListener as a bare global, as the kit in the boot test does, so the
  // window's methods must not depend on being called through window.
  env.run(
      "globalThis.got = 0; const add = window.addEventListener; const fire = window.dispatchEvent;"
      "add('x', () => got++); fire(new Event('x'));");
  EXPECT_EQ(env.run("got"), "1");
}
