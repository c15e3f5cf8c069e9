// The parent router, deliveries, pointer input and the screen hooks.
#include <cstdint>
#include <cstring>

#include "native/core/canvas/CanvasState.h"
#include "tests/page/EnvPage.h"

using qvtest::EnvPage;

namespace {

// A 16-bit PCM WAV file of `frames` frames.
std::string wav(int channels, int rate, int frames) {
  // WAV numbers are little-endian, so the low byte goes first: 22050 is 0x5622 and is written as
  // 22 56 00 00.
  auto u32 = [](std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xff);
  };
  auto u16 = [](std::string& s, uint16_t v) {
    s += char(v & 0xff);
    s += char(v >> 8);
  };
  // Two bytes per sample: 300 stereo frames make 300 * 2 * 2 = 1200 bytes.
  uint32_t data = uint32_t(frames * channels * 2);
  std::string s = "RIFF";
  // The RIFF size counts what follows this field: 4 bytes for WAVE, 8 + 16 for the fmt chunk and 8
  // for the data chunk's header make 36, then the samples.
  u32(s, 36 + data);
  s += "WAVEfmt ";
  u32(s, 16);
  // Format tag 1 is plain PCM. The fields from here to the bits per sample must add up to the 16
  // bytes announced above: 2 + 2 + 4 + 4 + 2 + 2.
  u16(s, 1);
  u16(s, uint16_t(channels));
  u32(s, uint32_t(rate));
  // Bytes per second, then bytes per frame: for 22050 Hz stereo, 88200 and 4.
  u32(s, uint32_t(rate * channels * 2));
  u16(s, uint16_t(channels * 2));
  u16(s, 16);
  s += "data";
  u32(s, data);
  // The samples are a ramp in steps of 100 over both channels together. Past 32767 the cast keeps
  // the low 16 bits, so i = 328 stores -32736 instead of 32800.
  for (int i = 0; i < frames * channels; ++i) u16(s, uint16_t(int16_t(i * 100)));
  return s;
}

// Window message listeners that keep what arrives, the engine's own
// answers left out.
const char* kListen =
    "globalThis.got = [];"
    "addEventListener('message', (e) => { if (!e.data || !e.data.qvwaIn) got.push(e); });";

}  // namespace

PAGE_TEST(Router, ControlsAndState) {
  EnvPage env;
  ENV_READY(env);
  EXPECT_EQ(env.run("Array.isArray(__qvControls) && __qvControls.length === 0 && JSON.stringify(__qvState)"), "{}");
  env.run("parent.postMessage({ qv: 'controls', native: [{ key: 'k0' }] }, '*');");
  EXPECT_EQ(env.run("__qvControls[0].key"), "k0");
  // A plain control list (no native array) is dropped.
  env.run("parent.postMessage({ qv: 'controls', list: [1, 2] });");
  EXPECT_EQ(env.run("__qvControls.length"), "1");
  // State merges into whatever state object the page has now.
  env.run(
      "globalThis.__qvState = { a: 1, b: 2 };"
      "top.postMessage({ qv: 'state', values: { b: 3, c: 4 } });"
      "parent.postMessage({ qv: 'state' });");
  // The merge overwrites b and adds c but keeps a. The second message has no values and changes
  // nothing.
  EXPECT_EQ(env.run("JSON.stringify(__qvState)"), "{\"a\":1,\"b\":3,\"c\":4}");
  // parent is not the window itself but a small object with postMessage as its one key, and top is
  // that same object.
  EXPECT_EQ(env.run("parent === top && Object.keys(parent).join()"), "postMessage");
}

// The device's control request is answered inside its own delivery, so the
// list is current right after __qvDeliver returns.
PAGE_TEST(Router, ControlRequestIsAnsweredSynchronously) {
  EnvPage env;
  ENV_READY(env);
  // The listener posts its answer to parent, which goes to the router and not back to the window,
  // so it does not trigger itself. asks is set after the listener is added, which is early enough
  // because the listener first runs on the delivery below.
  env.run(
      "addEventListener('message', (e) => { if (e.source === parent && e.data.qv === 'controls')"
      "  parent.postMessage({ qv: 'controls', native: [{ key: 'k' + (++globalThis.asks) }] }); });"
      "globalThis.asks = 0;");
  // The delivery and the read sit in one script, so an answer put off to a tick or a promise job
  // would come too late for the read. k1 also shows that the listener was asked once.
  EXPECT_EQ(env.run("__qvDeliver({ qv: 'controls', native: true }); __qvControls[0].key"), "k1");
}

PAGE_TEST(Router, DeliverReachesWindowListenersOnly) {
  EnvPage env;
  ENV_READY(env);
  env.run(kListen);
  // The counters on document and body must stay at 0: the message is dispatched at the window
  // itself and does not pass through the tree. The onmessage property is served along with the
  // added listeners.
  env.run(
      "globalThis.below = 0; document.addEventListener('message', () => below++);"
      "document.body.addEventListener('message', () => below++);"
      "window.onmessage = (e) => { globalThis.onmsg = e.data.n; };");
  env.run("__qvDeliver({ n: 5 });");
  EXPECT_EQ(env.run("const e = got[0]; [got.length, e.type, e.data.n, e.source === parent, e.origin, e.bubbles,"
                    " e.target === window, below, onmsg].join()"),
            "1,message,5,true,qvcore://,false,true,0,5");
}

// One throwing listener, even one that throws something unprintable, keeps
// neither the others nor the caller from their message.
PAGE_TEST(Router, DeliverNeverThrows) {
  EnvPage env;
  ENV_READY(env);
  // An object without a prototype has no toString, so turning it into text for the log throws a
  // second time. That case has its own fallback line, checked below.
  env.run(
      "globalThis.later = 0;"
      "addEventListener('message', () => { throw Object.create(null); });"
      "addEventListener('message', () => { throw new Error('listener'); });"
      "addEventListener('message', () => { later++; });");
  EXPECT_EQ(env.run("__qvDeliver({ qv: 'focus' }); later"), "1");
  EXPECT_EQ(env.linesStarting("error: (unprintable exception)").size(), 1u);
  EXPECT_EQ(env.linesStarting("error: Error: listener").size(), 1u);
  // The engine's answers arrive the same way.
  env.core().pollEngine();
  // One poll brings one more message to the listeners, past the same two that throw.
  EXPECT_EQ(env.run("later"), "2");
  // The failures are logged for each listener; a "deliver: " line would mean that the delivery as
  // a whole had failed.
  EXPECT_TRUE(env.linesStarting("deliver: ").empty());
}

PAGE_TEST(Router, DecodeIsAnsweredAtTheNextTick) {
  EnvPage env;
  ENV_READY(env);
  env.files.files["t.wav"] = wav(2, 22050, 300);
  env.run(kListen);
  // Three requests: a real WAV file, 16 zero bytes that are no audio file, and a value that is not
  // a buffer. Each is answered under its own id, the failed ones too, so the sender is not left
  // waiting.
  env.run(
      "parent.postMessage({ qvDecode: 7, data: __qv.readBytes('t.wav') });"
      "parent.postMessage({ qvDecode: 8, data: new ArrayBuffer(16) });"
      "parent.postMessage({ qvDecode: 9, data: 'not bytes' });");
  EXPECT_EQ(env.run("got.length"), "0");
  env.tickAt(1);
  // The decoded samples take four bytes each: 300 frames * 2 channels * 4 = 2400, twice the 1200
  // bytes of 16-bit data in the file.
  EXPECT_EQ(env.run("const d = got[0].data.qvDecoded;"
                    "[got.length, Object.keys(d).join('|'), d.ch, d.len, d.sr, d.id, d.pcm.byteLength].join()"),
            "3,pcm|ch|len|sr|id,2,300,22050,7,2400");
  // A failed decode is recognised by its missing pcm: the answer holds nothing but the id.
  EXPECT_EQ(env.run("JSON.stringify(got[1].data) + JSON.stringify(got[2].data)"),
            "{\"qvDecoded\":{\"id\":8}}{\"qvDecoded\":{\"id\":9}}");
}

PAGE_TEST(Router, WantSampleHasNoVoicesHere) {
  EnvPage env;
  ENV_READY(env);
  env.run(kListen);
  // No clip index is set up in this test, so next makes no difference and both requests get the
  // same error.
  env.run("parent.postMessage({ qv: 'want-sample' }); parent.postMessage({ qv: 'want-sample', next: true });");
  EXPECT_EQ(env.run("got.length"), "0");
  env.tickAt(1);
  EXPECT_EQ(env.run("got.map((e) => JSON.stringify(e.data)).join()"),
            "{\"qv\":\"sample\",\"meta\":{\"kind\":\"archive\",\"error\":\"no voices here\"}},"
            "{\"qv\":\"sample\",\"meta\":{\"kind\":\"archive\",\"error\":\"no voices here\"}}");
}

// With clips, the newest comes first and `next` steps back, wrapping.
PAGE_TEST(Router, SpeechClipsStepBack) {
  EnvPage env;
  ENV_READY(env);
  // The list runs from oldest to newest. The last clip has no file behind it, to show that a
  // missing file is reported and still keeps its place in the stepping.
  env.files.files["public/samples/speech/index.json"] =
      "{\"clips\":[{\"file\":\"a.wav\",\"name\":\"A\"},{\"file\":\"b.wav\",\"name\":\"B\"},{\"file\":\"gone.wav\"}]}";
  env.files.files["public/samples/speech/a.wav"] = "AAAA";
  env.files.files["public/samples/speech/b.wav"] = "BBBBBB";
  env.run(kListen);
  env.run("const ask = (next) => parent.postMessage({ qv: 'want-sample', next });");
  std::string sent;
  // The five requests visit gone, B, A, then wrap to gone, and the last one, without next, starts
  // again at the newest, which is gone.
  for (const char* next : {"false", "true", "true", "true", "false"}) {
    // got is replaced by a new array before each request, so got[0] below is the answer to this
    // request. The listener looks the global up on each message and so follows the change.
    env.run(std::string("got = []; ask(") + next + ");");
    env.tickAt(1);
    // Each answer is reduced to name or error, kind and byte length, so B's six bytes read as
    // B:archive:6 and an answer without data ends in a dash.
    sent += env.run(
                "(() => { const m = got[0].data.meta; return (m.name || m.error) + ':' + m.kind + ':' +"
                " (got[0].data.data ? got[0].data.data.byteLength : '-'); })()") +
            " ";
  }
  EXPECT_EQ(sent, "no voice:archive:- B:archive:6 A:archive:4 no voice:archive:- no voice:archive:- ");
}

PAGE_TEST(Router, WorldErrorsMicAndPads) {
  EnvPage env;
  ENV_READY(env);
  env.run(kListen);
  env.run(
      "globalThis.QVWorld = { get() { return Promise.resolve({ sky: 'clear' }); } };"
      "parent.postMessage({ qv: 'want-world' });");
  // The answer follows from the promise alone, so the next run sees it without a tick.
  EXPECT_EQ(env.run("got.length + ':' + got[0].data.qv + ':' + got[0].data.data.sky"), "1:world:clear");
  env.run("QVWorld.get = () => Promise.reject(new Error('offline')); parent.postMessage({ qv: 'want-world' });");
  // A rejected world request sends no message. It logs nothing either, since the exact list of
  // lines below holds just the machine errors.
  EXPECT_EQ(env.run("got.length"), "1");

  // The text is taken from message first, then from msg, and with neither of them the whole
  // message is logged as JSON.
  env.run(
      "parent.postMessage({ qv: 'error', message: 'm1', msg: 'm2' });"
      "parent.postMessage({ qv: 'error', msg: 'm2' });"
      "parent.postMessage({ qv: 'error', code: 3 });");
  EXPECT_EQ(env.lines(), (std::vector<std::string>{"error: machine: m1", "error: machine: m2",
                                                   "error: machine: {\"qv\":\"error\",\"code\":3}"}));

  // mic and pads pass on to the app with qv turned into type. A pads message whose list is not an
  // array is dropped, so two messages are expected from three posts.
  env.run(
      "parent.postMessage({ qv: 'mic', seconds: 4 }); parent.postMessage({ qv: 'pads', list: [1, 'two'] });"
      "parent.postMessage({ qv: 'pads', list: 'no' });");
  EXPECT_EQ(env.app,
            (std::vector<std::string>{"{\"type\":\"mic\",\"seconds\":4}", "{\"type\":\"pads\",\"list\":[1,\"two\"]}"}));
}

PAGE_TEST(Router, EverythingElseIsDropped) {
  EnvPage env;
  ENV_READY(env);
  env.run(kListen);
  // null and undefined are in the list because reading a field of them would throw and the run
  // would not end in 'ok'. A qvwa or qvDecode of 0 counts as absent.
  EXPECT_EQ(env.run("for (const m of [null, undefined, 0, 'text', { qv: 'power' }, { qv: 'size', w: 1 },"
                    "  { qvwa: 0 }, { qvDecode: 0 }]) parent.postMessage(m); 'ok'"),
            "ok");
  // Some answers are held until a tick, so one tick passes before the checks that nothing came.
  env.tickAt(1);
  EXPECT_EQ(env.run("got.length + ':' + JSON.stringify(__qvControls) + JSON.stringify(__qvState)"), "0:[]{}");
  EXPECT_TRUE(env.app.empty());
  EXPECT_TRUE(env.lines().empty());
}

PAGE_TEST(Router, AudioBatchesGoToTheBridge) {
  EnvPage env;
  ENV_READY(env);
  // The batch goes to the bridge and nothing else is done with the message.
  env.run(
      "__qv.audio = (ops) => { globalThis.batch = ops; };"
      "parent.postMessage({ qvwa: [['op', 1]], qv: 'controls', native: [1] });");
  // The message also looks like a valid controls message with a native array. The list staying
  // empty shows that qvwa is looked at first and ends the handling.
  EXPECT_EQ(env.run("JSON.stringify(batch) + ':' + __qvControls.length"), "[[\"op\",1]]:0");
}

PAGE_TEST(Router, MicDeliveries) {
  EnvPage env;
  ENV_READY(env);
  env.run(kListen);
  // The meta sent on has kind 'mic' in each case. A null meta with an empty buffer becomes the
  // error 'no mic here', and the empty buffer is not passed along.
  env.run(
      "__qvMic(1, { kind: 'mic', secs: 2 }, new ArrayBuffer(8)); __qvMic(2, { error: 'denied' }, null);"
      "__qvMic(3, null, new ArrayBuffer(0));");
  EXPECT_EQ(env.run("got.map((e) => e.data.qv + ':' + JSON.stringify(e.data.meta) + ':' +"
                    " (e.data.data ? e.data.data.byteLength : '-')).join(' ')"),
            "sample:{\"kind\":\"mic\",\"secs\":2}:8 sample:{\"kind\":\"mic\",\"error\":\"denied\"}:- "
            "sample:{\"kind\":\"mic\",\"error\":\"no mic here\"}:-");
}

// --- pointer and screen -------------------------------------------------------

namespace {

// Makes a canvas with a native canvas behind it (the canvas element's own
// when it has one) inside parent, at the CSS size given.
const char* kCanvasMaker =
    "function canvasIn(parent, w, h) {"
    "  const c = document.createElement('canvas');"
    "  if (c._cid === undefined) c._cid = __qv.canvas(300, 150);"
    "  c.style.width = w + 'px'; c.style.height = h + 'px';"
    "  parent.appendChild(c); return c; }"
    "function section(cls) { const s = document.createElement('div'); s.className = cls;"
    "  document.getElementById('root').appendChild(s); return s; }";

}  // namespace

PAGE_TEST(Screen, PicksTheScreenCanvas) {
  EnvPage env;
  ENV_READY(env);
  env.run(kCanvasMaker);
  plutovg_surface_t* surface = nullptr;
  float w = -1, h = -1;
  // Without a canvas the four hooks give null, and the native screen() returns false.
  EXPECT_EQ(env.run("JSON.stringify([__qvScreen(), __qvScreen2(), __qvScreenEl(), __qvScreenEl2()])"),
            "[null,null,null,null]");
  EXPECT_FALSE(env.core().screen(surface, w, h));

  // No screen section: the first canvas of the document.
  env.run("globalThis.meter = canvasIn(section('head'), 40, 12);");
  // __qvScreen gives the native canvas id and the CSS size as [id, width, height], so the 300 by
  // 150 of the native canvas plays no part.
  EXPECT_EQ(env.run("__qvScreen().join() === [meter._cid, 40, 12].join() && __qvScreenEl() === meter"), "true");
  EXPECT_TRUE(env.core().screen(surface, w, h));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 12);

  // A canvas inside a screen section wins, at any depth.
  env.run(
      "const scr = section('sec screen'); const inner = document.createElement('div'); scr.appendChild(inner);"
      "globalThis.main = canvasIn(inner, 320, 200); globalThis.second = canvasIn(section('screen'), 64, 48);");
  // The meter comes first in the document and still loses to the canvases in screen sections.
  // slice(1) drops the id and leaves the size.
  EXPECT_EQ(env.run("[__qvScreenEl() === main, __qvScreenEl2() === second, __qvScreen().slice(1).join('x'),"
                    " __qvScreen2().slice(1).join('x')].join()"),
            "true,true,320x200,64x48");
  // Cleared so that the pointer compared below can only come from the next call.
  surface = nullptr;
  ASSERT_TRUE(env.core().screen(surface, w, h));
  int id = std::stoi(env.run("main._cid"));
  // screen() hands out the canvas's own surface, the same pointer that canvasState holds under
  // this id. at() throws if there is no such canvas.
  EXPECT_EQ(surface, env.core().canvasState->canvases.at(id)->surface);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 200);
}

PAGE_TEST(Pointer, EventsReachTheScreenCanvas) {
  EnvPage env;
  ENV_READY(env);
  env.run(kCanvasMaker);
  env.run(
      "const cv = canvasIn(section('screen'), 100, 50); globalThis.seen = [];"
      "const keep = (where) => (e) => seen.push(where + ':' + e.type);"
      "cv.addEventListener('pointerdown', (e) => { globalThis.down = e; });"
      "cv.addEventListener('pointerup', (e) => { globalThis.up = e; });"
      "cv.addEventListener('click', (e) => { globalThis.click = e; });"
      "for (const t of ['pointerdown', 'pointermove', 'pointerup', 'click']) {"
      "  cv.addEventListener(t, keep('canvas')); window.addEventListener(t, keep('window')); }");
  // The arguments are the event type, x, y, the buttons held and the screen, 0 for the first and 1
  // for the second.
  env.core().pointer("pointerdown", 12.5f, 7.0f, 1, 0);
  env.core().pointer("pointermove", 13.0f, 8.0f, 1, 0);
  env.core().pointer("pointerup", 14.0f, 9.0f, 0, 0);
  // No click was sent from the native side: it is made after pointerup, at the same position. Each
  // event reaches the canvas first and then bubbles to the window.
  EXPECT_EQ(env.run("seen.join(' ')"),
            "canvas:pointerdown window:pointerdown canvas:pointermove window:pointermove "
            "canvas:pointerup window:pointerup canvas:click window:click");
  // Client, offset and page coordinates are equal, being relative to the canvas as given. Pressure
  // is 0.5 with a button held and 0 without.
  EXPECT_EQ(
      env.run("const d = down; [d.type, d.bubbles, d.clientX, d.offsetX, d.pageX, d.clientY, d.offsetY, d.pageY,"
              " d.pointerId, d.pointerType, d.isPrimary, d.button, d.buttons, d.pressure, d.target === cv].join()"),
      "pointerdown,true,12.5,12.5,12.5,7,7,7,1,mouse,true,0,1,0.5,true");
  EXPECT_EQ(env.run("[up.buttons, up.pressure, up.clientX].join()"), "0,0,14");
  // A click has no pointerId; undefined joins as an empty string, hence the comma at the end.
  EXPECT_EQ(env.run("const c = click; [c.type, c.bubbles, c.clientX, c.clientY, c.offsetX, c.offsetY, c.button,"
                    " c.target === cv, c.pointerId].join()"),
            "click,true,14,9,14,9,0,true,");
}

PAGE_TEST(Pointer, SecondScreenAndNoCanvas) {
  EnvPage env;
  ENV_READY(env);
  env.run(kCanvasMaker);
  env.run("globalThis.n = 0; addEventListener('pointerdown', () => n++);");
  env.core().pointer("pointerdown", 1, 1, 1, 0);
  EXPECT_EQ(env.run("n"), "0");
  env.run("const one = canvasIn(section('screen'), 10, 10);");
  // Screen 1 has no canvas yet, and the event is dropped instead of falling back to the first
  // screen.
  env.core().pointer("pointerdown", 1, 1, 1, 1);
  EXPECT_EQ(env.run("n"), "0");
  env.core().pointer("pointerdown", 1, 1, 1, 0);
  EXPECT_EQ(env.run("n"), "1");
  env.run("const two = canvasIn(section('screen'), 10, 10); two.onpointerdown = () => { globalThis.onTwo = true; };");
  // The event runs the canvas's onpointerdown property and then bubbles to the window, which
  // raises n from 1 to 2.
  env.core().pointer("pointerdown", 1, 1, 1, 1);
  EXPECT_EQ(env.run("n + ':' + onTwo"), "2:true");
}
