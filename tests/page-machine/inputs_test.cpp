// The machine inputs: samples, the world, the microphone, recording, the
// camera, motion, virtual fingers, snapshots, keys and touch to play.
#include <cstdint>

#include "tests/page-machine/MachineTest.h"

using qvtest::Machine;

namespace {

// A mono 16-bit WAV of n samples of a 440 Hz sine.
std::string wav(int rate, int n) {
  std::string out;
  // Writes the low byte first by shifting, so the header comes out little-endian, as WAV needs, on
  // a host of either byte order.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back(char((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
  };
  out += "RIFF";
  // This size counts all that follows it: 36 bytes of header plus 2 per sample. For 24000 samples
  // it is 48036, and the data chunk's own size below is 48000. Both must change if the header or
  // the sample width does.
  u32(36 + 2 * n);
  out += "WAVEfmt ";
  u32(16);
  // Format 1 is plain PCM, and the 1 after it is the channel count. The byte rate of rate * 2 and
  // the frame size of 2 below follow from one channel of 16 bits.
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(2 * n);
  // The peak of 12000 is about 0.37 of full scale, well clear of clipping. The cast goes through
  // int16_t first because converting a negative double straight to an unsigned type is undefined
  // in C++; the second cast then keeps the bits.
  for (int i = 0; i < n; i++) u16(uint16_t(int16_t(12000 * std::sin(2 * M_PI * 440 * i / rate))));
  return out;
}

// Logs each call to the subscriber as one string, 'buffer' and its length or 'null', followed by
// the meta as JSON. It uses __m, so it can run only after the page has booted.
const char* kSampleLog =
    "globalThis.__got = []; __m.onSample((b, meta) => __got.push((b ? 'buffer ' + b.length : 'null') + ' ' + "
    "JSON.stringify(meta)))";

}  // namespace

// No files are put into mach.files here, so the request made on subscribing is answered without a
// buffer and with an error in the meta.
PAGE_TEST(MachineInputs, WithoutVoicesTheSubscriberHearsTheHostsError) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inputs")) << mach.err;
  mach.run(kSampleLog);
  EXPECT_EQ(mach.posts("want-sample"), "[{\"qv\":\"want-sample\",\"kind\":\"speech\"}]");
  mach.tickFor(60);
  EXPECT_EQ(mach.run("__got.join('|')"), "null {\"kind\":\"archive\",\"error\":\"no voices here\"}");

  // Messages without audio keep the host's meta; bytes that are no audio
  // add the decoding error to a copy.
  const struct {
    const char* msg;
    const char* got;
  } cases[] = {
      {"{ qv: 'sample', meta: { kind: 'mic', error: 'denied' } }", "null {\"kind\":\"mic\",\"error\":\"denied\"}"},
      {"{ qv: 'sample', data: new ArrayBuffer(0), meta: { kind: 'mic' } }", "null {\"kind\":\"mic\"}"},
      {"{ qv: 'sample', data: new Uint8Array([1, 2, 3, 4, 5]).buffer, meta: { kind: 'x' } }",
       "null {\"kind\":\"x\",\"error\":\"could not decode that audio\"}"},
  };
  // The log is emptied for each case, so the comparison also shows that a message calls the
  // subscriber exactly once: a second call would add another part after a '|'.
  for (const auto& c : cases) {
    mach.run("__got.length = 0");
    mach.deliver(c.msg);
    mach.tickFor(60);
    EXPECT_EQ(mach.run("__got.join('|')"), c.got) << c.msg;
  }
  // Leaving out the first letter matches both 'Error' and 'error' in the log.
  EXPECT_FALSE(mach.logged("rror"));
  // Next asks for the one before.
  mach.clearPosts();
  mach.run("__m.nextSample()");
  EXPECT_EQ(mach.posts("want-sample"), "[{\"qv\":\"want-sample\",\"kind\":\"speech\",\"next\":true}]");
}

// The clip goes from the host's files through the index to the decoder, then to the subscriber,
// and the page posts a pad list made from it. The pads have ids s0 to s7 but labels 1 to 8, so id
// s3 is the pad labelled 4.
PAGE_TEST(MachineInputs, ADecodedSampleBecomesEightPads) {
  Machine mach;
  mach.files.files["public/samples/speech/index.json"] = "{\"clips\":[{\"file\":\"one.wav\",\"name\":\"One\"}]}";
  // 24000 samples at 48000 Hz are half a second. The buffer logged below has the same length, so
  // no resampling changed the count.
  mach.files.files["public/samples/speech/one.wav"] = wav(48000, 24000);
  ASSERT_TRUE(mach.bootMachine("inputs")) << mach.err;
  // Drops what was posted while booting, so that the pad lists compared below come from the sample
  // alone.
  mach.clearPosts();
  mach.run(kSampleLog);
  mach.tickFor(150);
  EXPECT_EQ(mach.run("__got.join('|')"), "buffer 24000 {\"file\":\"one.wav\",\"name\":\"One\",\"kind\":\"archive\"}");
  // The outer array holds one string for each list posted, so a list posted twice would fail here
  // just as a missing one would.
  EXPECT_EQ(mach.run("JSON.stringify(__posts.filter((p) => p.qv === 'pads').map((p) => p.list.map((x) => x.id + "
                     "'=' + x.label).join(' ')))"),
            "[\"s0=1 s1=2 s2=3 s3=4 s4=5 s5=6 s6=7 s7=8\"]");
  // A slice pad plays the sample.
  qvtest::Audio a;
  mach.deliver("{ qv: 'pad', id: 's3', vel: 127 }");
  // The page's clock runs ahead of an engine that has not rendered yet.
  a.render(mach, 96000, 0, 0);
  EXPECT_GT(qvtest::peakOf(a.L), 0.01);
}

// Covers an argument that is no function, two subscribers, and a message without data.
PAGE_TEST(MachineInputs, TheWorldReachesEverySubscriber) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inputs")) << mach.err;
  mach.clearPosts();
  mach.run(
      "globalThis.__w = []; __m.world(7); __m.world((d) => __w.push('a' + d.t)); __m.world((d) => __w.push('b' + "
      "d.t))");
  // Three calls to world lead to a single request, so the subscribers share one answer from the
  // host.
  EXPECT_EQ(mach.posts("want-world"), "[{\"qv\":\"want-world\"}]");
  // This message has no data and must call nobody. Had it reached the callbacks, reading d.t of
  // undefined would throw or leave an extra entry in the log.
  mach.deliver("{ qv: 'world' }");
  mach.deliver("{ qv: 'world', data: { t: 1 } }");
  EXPECT_EQ(mach.run("__w.join(' ')"), "a1 b1");
}

PAGE_TEST(MachineInputs, TheMicrophoneIsAskedForAndGreyedWhenAbsent) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inputs")) << mach.err;
  mach.clearPosts();
  // The seconds are held between 1 and 12, and what is no number becomes 4: 30 gives 12, 'x' gives
  // 4 and 0.2 gives 1.
  mach.run("__m.requestMic(30); __m.requestMic('x'); __m.requestMic(0.2)");
  EXPECT_EQ(mach.run("__posts.filter((p) => p.qv === 'mic').map((p) => p.seconds).join(' ')"), "12 4 1");
  EXPECT_EQ(mach.appCount("mic"), 3);
  // The button that asked becomes a microphone button, greyed by no-mic.
  const char* state =
      "(() => { const b = document.querySelector('.btn'); return !!b.disabled + ' ' + "
      "b.classList.contains('nomic') + ' ' + b.getAttribute('title'); })()";
  mach.run("document.querySelector('.btn').click()");
  // The state script looks the button up anew at each check. The 'null' at the end is the text of
  // a title attribute that is not set yet.
  EXPECT_EQ(mach.run(state), "false false null");
  mach.deliver("{ qv: 'no-mic' }");
  EXPECT_EQ(mach.run(state), "true true No microphone here");

  // Known at creation: a button asking later is greyed at once.
  Machine none;
  // Here no 'no-mic' message is delivered: the setting given at boot must have the same effect by
  // itself.
  ASSERT_TRUE(none.bootMachine("inputs", "{ seed: 1, power: true, noMic: true, state: {} }")) << none.err;
  none.run("document.querySelector('.btn').click()");
  EXPECT_EQ(none.run(state), "true true No microphone here");
}

PAGE_TEST(MachineInputs, RecordingHereReportsThatItCannot) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inputs")) << mach.err;
  mach.deliver("{ qv: 'record', on: true }");
  mach.deliver("{ qv: 'record', on: false }");
  // One error answers the pair of messages: switching off a recording that never began adds no
  // second error, and no record-state is posted either.
  EXPECT_EQ(mach.posts("record-error"), "[{\"qv\":\"record-error\",\"message\":\"this browser cannot record\"}]");
  EXPECT_EQ(mach.posts("record-state"), "[]");
}

PAGE_TEST(MachineInputs, TheCameraClampsReadsFramesAndDraws) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inputs")) << mach.err;
  // All three settings are out of range and get clamped: w 500 to 160, h 2 to 6 and fps 99 to 30.
  // The luma plane has one entry per cell, 160 * 6 = 960. Calling camera() again without options
  // returns the same object with its settings kept.
  mach.run("globalThis.__cam = __m.camera({ w: 500, h: 2, fps: 99 })");
  EXPECT_EQ(mach.run("[__cam.w, __cam.h, __cam.fps, __cam.luma.length, __m.camera() === __cam].join(' ')"),
            "160 6 30 960 true");
  mach.clearPosts();
  mach.run("__cam.start()");
  EXPECT_EQ(mach.posts("cam"),
            "[{\"qv\":\"cam\",\"on\":true,\"w\":160,\"h\":6,\"fps\":30,\"text\":false,\"facing\":\"front\"}]");
  // A started camera follows the power: off posts a stop and on posts a new start without another
  // call to start(), hence true, false, true.
  mach.deliver("{ qv: 'power', on: false }");
  mach.deliver("{ qv: 'power', on: true }");
  EXPECT_EQ(mach.run("__posts.filter((p) => p.qv === 'cam').map((p) => p.on).join(' ')"), "true false true");

  // Black, then white: everything moved, around the middle.
  mach.deliver("{ qv: 'cam-frame', w: 4, h: 2, ch: 4, px: new Uint8Array(32) }");
  // The ch field gives the bytes per pixel, so the same 4 by 2 picture takes 32 bytes with four
  // channels and 24 with three. The picture is far smaller than the camera's 160 by 6 grid.
  mach.deliver("{ qv: 'cam-frame', w: 4, h: 2, ch: 3, px: new Uint8Array(24).fill(255) }");
  EXPECT_EQ(mach.run("[__cam.frames, __cam.amount, __cam.center.x.toFixed(3), __cam.center.y.toFixed(3), "
                     "__cam.bright.toFixed(3), __cam.color, __cam.motion[0].toFixed(2)].join(' ')"),
            "2 1 0.500 0.500 1.000 #ffffff 0.65");
  // A still frame: motion fades, no centre.
  for (int i = 0; i < 12; i++) mach.deliver("{ qv: 'cam-frame', w: 4, h: 2, ch: 3, px: new Uint8Array(24).fill(255) }");
  EXPECT_EQ(mach.run("String(__cam.center)"), "null");

  // Mirrored: the left half of the picture is red, so the right of the
  // camera's view is.
  mach.deliver("{ qv: 'cam-frame', w: 2, h: 1, ch: 3, px: new Uint8Array([255, 0, 0, 0, 0, 0]) }");
  // The red pixel is the first in the message, yet it is read at x = 0.9 and in the second of the
  // two grid cells. Reads take positions from 0 to 1 and give the red channel as 0 to 1.
  EXPECT_EQ(mach.run("[__cam.at(0.1, 0.5, 'r'), __cam.at(0.9, 0.5, 'r'), __cam.grid(2, 1, 'r').join(',')].join(' ')"),
            "0 1 0,1");
  // A column has one entry per row of the grid, 6, and a row has one per column, 160, whatever the
  // size of the frame that came in.
  EXPECT_EQ(mach.run("[__cam.column(0.9, 'r').length, __cam.row(0.5).length].join(' ')"), "6 160");

  // The error text comes from the host at any length and is cut to 80 characters, here from 100.
  mach.deliver("{ qv: 'cam-state', on: true, facing: 'back', error: '" + std::string(100, 'e') + "' }");
  EXPECT_EQ(mach.run("[__cam.on, __cam.facing, __cam.error.length].join(' ')"), "true back 80");

  // Drawing in one mode with many tints keeps one canvas.
  mach.run(
      "for (let i = 0; i < 10; i++) __cam.draw(__screen.g, 0, 0, 50, 20, { mode: 'luma', tint: '#' + i + '0ff00' })");
  mach.run("__cam.draw(__screen.g, 0, 0, 50, 20, { mode: 'motion' }); __cam.draw(__screen.g, 0, 0, 50, 20)");
  // The count of 3 matches the three ways of drawing: luma, motion, and the call that names no
  // mode. A canvas for each tint would have made at least ten.
  EXPECT_EQ(mach.num("__canvases"), 3);
  EXPECT_FALSE(mach.logged("rror"));
}

// Finger messages become pointer events on the first screen's canvas, while a ring element marks
// each finger on the page. The log below records the events, and the rings are checked after it.
PAGE_TEST(MachineInputs, VirtualFingersPressTheFirstScreen) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inputs")) << mach.err;
  mach.run(
      "globalThis.__ev = []; ['pointerdown', 'pointermove', 'pointerup'].forEach((t) => "
      "__screen.canvas.addEventListener(t, (e) => __ev.push([e.type, e.pointerId, e.isPrimary, e.buttons, "
      "e.button, __screen.canvas.hasPointerCapture(e.pointerId)].join(':'))))");
  // A move before any press must not produce an event, and neither must the second of the two
  // presses that follow. The log therefore starts with a single pointerdown.
  mach.deliver("{ qv: 'finger', id: 0, x: 0.5, y: 0.5, phase: 'move' }");
  mach.deliver("{ qv: 'finger', id: 0, x: 0.5, y: 0.5, phase: 'down' }");
  mach.deliver("{ qv: 'finger', id: 0, x: 0.5, y: 0.5, phase: 'down' }");
  // This press has no y and must still work. It comes while finger 0 is down, so it is the second
  // pointer and not the primary one.
  mach.deliver("{ qv: 'finger', id: 2, x: 0.7, phase: 'down' }");
  mach.deliver("{ qv: 'finger', id: 0, x: 0.6, y: 0.5, phase: 'move' }");
  mach.deliver("{ qv: 'finger', id: 0, phase: 'up' }");
  // Hiding a finger that is pressed has to release it too; otherwise the canvas would be left with
  // a pointer that never goes up.
  mach.deliver("{ qv: 'finger', id: 2, phase: 'hide' }");
  // The pointer id is 9000 plus the finger's id, so finger 2 is 9002. A move changes no button and
  // so carries button -1, and the capture still holds while the pointerup is handled.
  EXPECT_EQ(mach.run("__ev.join(' ')"),
            "pointerdown:9000:true:1:0:true pointerdown:9002:false:1:0:true pointermove:9000:true:1:-1:true "
            "pointerup:9000:true:0:0:true pointerup:9002:false:0:0:true");
  // An empty display style is logged as 'shown'. The lifted finger 0 still has its ring here,
  // while the hidden finger 2 has lost its ring at once.
  EXPECT_EQ(
      mach.run("Array.from(document.querySelectorAll('.qv-finger')).map((r) => r.style.display || 'shown').join(' ')"),
      "shown none");
  mach.tickFor(800);
  EXPECT_EQ(mach.run("document.querySelector('.qv-finger').style.display"), "none");
}

PAGE_TEST(MachineInputs, ASnapshotUsesOneCanvas) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inputs")) << mach.err;
  mach.clearPosts();
  mach.deliver("{ qv: 'snap' }");
  mach.deliver("{ qv: 'snap' }");
  EXPECT_EQ(mach.run("__posts.filter((p) => p.qv === 'snap').map((p) => typeof p.data + ':' + p.blank).join(' ')"),
            "string:true string:true");
  // Two snapshots were taken but one canvas was made, so the second reused that of the first.
  EXPECT_EQ(mach.num("__canvases"), 1);
}

PAGE_TEST(MachineInputs, MotionReadingsTiltAndShake) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inputs")) << mach.err;
  mach.clearPosts();
  mach.run(
      "globalThis.__mo = __m.motion({ hz: 100 }); globalThis.__shakes = []; __mo.onShake((j) => "
      "__shakes.push(j.toFixed(2)));"
      "__mo.start()");
  // The requested rate of 100 is cut to 60 before it is sent to the host.
  EXPECT_EQ(mach.posts("motion"), "[{\"qv\":\"motion\",\"on\":true,\"hz\":60}]");
  mach.deliver("{ qv: 'motion-data', v: [0.5, -9, -1, 0, 0, 0, 1] }");
  mach.deliver("{ qv: 'motion-data', v: [1, 1, -1, 0, 0, 0, 1] }");
  // This reading has six values instead of seven and is ignored.
  mach.deliver("{ qv: 'motion-data', v: [1, 1, -1, 2, 0, 0] }");
  mach.deliver("{ qv: 'motion-data', v: [1, 1, -1, 2, 0, 0, 1] }");
  mach.deliver("{ qv: 'motion-data', v: [1, 1, -1, 2, 0, 0, 1] }");
  // The tilt figures fit a start at the first reading, with -9 held at -1, and then a step of 0.35
  // of the remaining distance for each valid reading. So x goes 0.5, 0.675, 0.789, 0.863 and y
  // goes -1, -0.3, 0.155, 0.451. A fourth step, from the six-value reading, would give other
  // numbers.
  EXPECT_EQ(mach.run("[__mo.tilt.x.toFixed(3), __mo.tilt.y.toFixed(3), __mo.flat, __mo.twist.toFixed(3), "
                     "__mo.gravity.y, __shakes.join(',')].join(' ')"),
            "0.863 0.451 1 0.938 1 1.00");
}

PAGE_TEST(MachineInputs, KeysAndTouchesReachTheHost) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("inputs", "{ seed: 1, power: false, typing: true, autoplay: true, state: {} }"))
      << mach.err;
  mach.clearPosts();
  // Returns whether a handler prevented the event's default action, which is how the next check
  // sees that the page took the key for itself.
  mach.run(
      "globalThis.__key = (type, init) => { const e = new KeyboardEvent(type, init); e.target = document.body;"
      " dispatchEvent(e); return e.defaultPrevented; }");
  EXPECT_EQ(mach.run("String(__key('keydown', { code: 'Space', repeat: true }))"), "true");
  // Three of these six must reach the host: the release of A, Ctrl with 2, which is marked mod,
  // and the left arrow. Ctrl with A, Meta and Shift with 2, and a plain 5 must not be posted.
  mach.run(
      "__key('keyup', { code: 'KeyA' }); __key('keydown', { code: 'Digit2', ctrlKey: true });"
      "__key('keydown', { code: 'KeyA', ctrlKey: true }); __key('keydown', { code: 'Digit2', metaKey: true, shiftKey: "
      "true });"
      "__key('keydown', { code: 'ArrowLeft' }); __key('keydown', { code: 'Digit5' })");
  EXPECT_EQ(mach.run("JSON.stringify(__posts.filter((p) => p.qv === 'typing'))"),
            "[{\"qv\":\"typing\",\"code\":\"Space\",\"down\":true,\"repeat\":true},"
            "{\"qv\":\"typing\",\"code\":\"KeyA\",\"down\":false,\"repeat\":false},"
            "{\"qv\":\"typing\",\"code\":\"Digit2\",\"down\":true,\"mod\":true},"
            "{\"qv\":\"typing\",\"code\":\"ArrowLeft\",\"down\":true}]");
  // A press on the screen powers the page on.
  EXPECT_EQ(mach.run("String(__m.on)"), "false");
  // The event has to bubble to reach listeners above the canvas. No power message is delivered, so
  // the page turns itself on and tells the host with touch-play.
  mach.run("__screen.canvas.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, pointerId: 1 }))");
  EXPECT_EQ(mach.posts("touch-play"), "[{\"qv\":\"touch-play\"}]");
  EXPECT_EQ(mach.run("String(__m.on)"), "true");
}
