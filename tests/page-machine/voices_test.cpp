// The machine voices: their sound, the governor, note reports, notes
// played in, pads and the wind-down.
#include "tests/page-machine/MachineTest.h"

using qvtest::Audio;
using qvtest::Machine;

namespace {
constexpr double kRate = 48000;
}

PAGE_TEST(MachineVoices, ADefaultToneIsA440SineThatEndsAfter555Ms) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("voices")) << mach.err;
  Audio warm;
  qvtest::renderNow(mach, warm, 4800);
  // Started 60 ms ahead: the page's clock may trail an engine rendered in
  // bursts by up to the shim's 50 ms resync window, and a start already past
  // for the engine would cut the attack.
  mach.run("__m.tone({ dest: __tap, t: __m.now() + 0.06 })");
  EXPECT_EQ(mach.num("__m._voices()"), 1);
  Audio a;
  a.render(mach, 48000, 0, 0);
  const qvtest::Span s = qvtest::spanOf(a.L, 1e-4);
  ASSERT_TRUE(s.any);
  // The tail below the floor is cut by the fade, so the span ends close
  // to the voice's end.
  EXPECT_NEAR((s.last - s.first) / kRate, 0.555, 0.02);
  EXPECT_NEAR(qvtest::peakOf(a.L), 0.2, 0.01);
  EXPECT_NEAR(qvtest::pitchOf(a.L, s.first, s.first + 9600, kRate), 440, 6);
  // Its nodes let go once it ends; the governor forgets it after its life.
  mach.tickFor(800);
  EXPECT_EQ(mach.num("__m._voices()"), 0);
}

PAGE_TEST(MachineVoices, TheGovernorKeeps64VoicesAndMarksThePageHot) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("voices")) << mach.err;
  // One start time for all, so that their sum shows how many sound.
  mach.run("const t = __m.now() + 0.05; for (let i = 0; i < 65; i++) __m.tone({ dest: __tap, gain: 0.01, t: t })");
  EXPECT_EQ(mach.num("__m._voices()"), 64);
  EXPECT_NE(mach.run("document.querySelector('.led').getAttribute('title')").find("too many notes"), std::string::npos);
  // The page's clock runs ahead of an engine that has not rendered yet.
  Audio a;
  a.render(mach, 96000, 0, 0);
  EXPECT_NEAR(qvtest::peakOf(a.L), 0.64, 0.02);

  // A lite page keeps half as many.
  Machine lite;
  ASSERT_TRUE(lite.bootMachine("voices", "{ seed: 1, power: true, lite: true, state: {} }")) << lite.err;
  lite.run("for (let i = 0; i < 40; i++) __m.pluck({ dest: __tap })");
  EXPECT_EQ(lite.num("__m._voices()"), 32);
}

PAGE_TEST(MachineVoices, NothingPlaysWhileThePageIsUnpowered) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("voices", "{ seed: 1, power: false, state: {} }")) << mach.err;
  mach.run(
      "['tone', 'pluck', 'noise', 'beep', 'modem', 'buzz', 'kick', 'snare', 'hat']"
      ".forEach((k) => __m[k]({ dest: __tap }))");
  EXPECT_EQ(mach.num("__m._voices()"), 0);
  Audio a;
  a.render(mach, 9600, 0, 0);
  EXPECT_EQ(qvtest::peakOf(a.L), 0);
}

PAGE_TEST(MachineVoices, EveryVoiceSoundsThroughItsDestination) {
  const char* calls[] = {
      "__m.pluck({ dest: __tap, freq: 330 })",
      "__m.noise({ dest: __tap, glide: 400 })",
      "__m.beep({ dest: __tap })",
      "__m.modem({ dest: __tap })",
      "__m.buzz({ dest: __tap })",
      "__m.kick({ dest: __tap })",
      "__m.snare({ dest: __tap })",
      "__m.hat({ dest: __tap })",
      "__m.tone({ dest: __tap, fm: { index: 2 }, cutoff: 900, glide: 220, pan: -1, send: 0.2, echo: 0.2 })",
      "__m.tone({ dest: __tap, type: 'square', t: -5, a: 'x', d: NaN })",
  };
  for (const char* call : calls) {
    Machine mach;
    ASSERT_TRUE(mach.bootMachine("voices")) << mach.err;
    mach.run(call);
    Audio a;
    a.render(mach, 24000, 0, 0);
    EXPECT_GT(qvtest::peakOf(a.L) + qvtest::peakOf(a.R), 0.01) << call;
    EXPECT_FALSE(mach.logged("rror")) << call;
  }
}

PAGE_TEST(MachineVoices, HeldVoicesSingAndStop) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("voices")) << mach.err;
  mach.run(
      "globalThis.__s = __m.singer({ dest: __tap, send: 0 });"
      "__s.vowel(0.3); __s.vibrato(99, 50); __s.breath(2); __s.wave('square', true); __s.level(1, 0.01)");
  Audio a;
  a.render(mach, 24000, 0, 0);
  EXPECT_GT(Audio::peak(a.L, 4800), 0.01);
  mach.run("__s.stop()");
  a.render(mach, 24000, 0, 0);
  EXPECT_LT(Audio::peak(a.L, 4800), 1e-4);

  mach.run(
      "globalThis.__c = __m.carriage({ dest: __tap, ratios: [1.5, 2] });"
      "__c.glide(220); __c.note(1); __c.grind(true)");
  Audio b;
  b.render(mach, 12000, 0, 0);
  EXPECT_GT(Audio::peak(b.L, 4800), 0.005);
  mach.run("__c.release(); __c.stop()");
  // Its reverb and echo sends ring on for a while.
  for (int i = 0; i < 12; i++) qvtest::renderNow(mach, b, 24000);
  EXPECT_LT(Audio::peak(b.L, 4800), 1e-3);
  // A wave drawn from one period always has a fundamental.
  EXPECT_EQ(mach.run("(() => { const w = __m.shapeWave([0, 0, 0, 0], 200); return w.imag.length + ' ' + "
                     "w.imag[1].toFixed(2); })()"),
            "65 0.15");
  EXPECT_EQ(
      mach.run("(() => { const w = __m.shapeWave(Array.from({ length: 64 }, (_, i) => Math.sin(i * Math.PI / 32)), 3);"
               " return [w.real[1], w.imag[1], w.imag[2]].map((x) => x.toFixed(2)).join(' '); })()"),
      "0.00 1.15 0.00");
  EXPECT_FALSE(mach.logged("rror"));
}

PAGE_TEST(MachineVoices, NotesAreReportedWhileTheHostRecords) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("voices", "{ seed: 1, power: true, midiNotes: true, state: {} }")) << mach.err;
  mach.clearPosts();
  mach.run("__m.tone({ dest: __tap, gain: 0.2 })");
  EXPECT_EQ(mach.run("(() => { const p = __posts.filter((p) => p.qv === 'note'); return p.length + ' ' + p[0].n + ' '"
                     " + p[0].v + ' ' + p[0].d + ' ' + (Math.abs(p[0].e * 1000 - Date.now()) < 1000); })()"),
            "1 69 91 0.245 true");
  const struct {
    const char* call;
    const char* notes;
  } cases[] = {
      {"__m.tone({ dest: __tap, freq: 30000 })", ""},
      {"__m.kick({ dest: __tap })", "36"},
      {"__m.snare({ dest: __tap })", "38"},
      {"__m.hat({ dest: __tap })", "42"},
      {"__m.pluck({ dest: __tap, freq: 220, gain: 0.4 })", "57"},
      {"__m.beep({ dest: __tap })", ""},
  };
  for (const auto& c : cases) {
    mach.clearPosts();
    mach.run(c.call);
    EXPECT_EQ(mach.run("__posts.filter((p) => p.qv === 'note').map((p) => p.n).join(' ')"), c.notes) << c.call;
  }
  mach.deliver("{ qv: 'midi-notes', on: false }");
  mach.clearPosts();
  mach.run("__m.kick({ dest: __tap })");
  EXPECT_EQ(mach.posts("note"), "[]");
}

PAGE_TEST(MachineVoices, NotesPlayedInUseTheLastHeardVoice) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("voices")) << mach.err;
  // Before any voice: a soft pluck.
  mach.deliver("{ qv: 'note-in', n: 60, v: 100, on: true }");
  EXPECT_EQ(mach.num("__m._voices()"), 1);
  // A note-off and a silent note play nothing.
  mach.deliver("{ qv: 'note-in', n: 60, v: 100, on: false }");
  mach.deliver("{ qv: 'note-in', n: 60, v: 0, on: true }");
  EXPECT_EQ(mach.num("__m._voices()"), 1);

  // A tone heard last is played at the note's pitch, through its own dest
  // (a fresh page: the first pluck's reverb would ring on). Played at the
  // pace of real time, so that the page's clock and the engine's agree.
  Machine fresh;
  ASSERT_TRUE(fresh.bootMachine("voices")) << fresh.err;
  Audio gone;
  fresh.run("__m.tone({ dest: __tap, freq: 220, d: 0.8, gain: 0.2 })");
  gone.play(fresh, 1500, 0, 0);
  fresh.deliver("{ qv: 'note-in', n: 81, v: 127, on: true }");
  Audio a;
  a.play(fresh, 1500, 0, 0);
  // Measured from the loudest moment on: the note played in is louder
  // than anything left of the tone before it.
  const size_t top =
      size_t(std::max_element(a.L.begin(), a.L.end(), [](float x, float y) { return std::fabs(x) < std::fabs(y); }) -
             a.L.begin());
  EXPECT_NEAR(qvtest::pitchOf(a.L, top, top + 4800, kRate), 880, 12);
  EXPECT_NEAR(qvtest::peakOf(a.L), 0.2 * 1.2, 0.01);

  // Handlers take the notes instead, at the host's audio time.
  mach.run("globalThis.__in = []; __m.onNote((n, v, on) => __in.push([n, v, on].join(':')))");
  mach.deliver("{ qv: 'note-in', n: 200, v: 300, on: true, at: __m.now() + 0.1 }");
  mach.deliver("{ qv: 'note-in', on: false }");
  EXPECT_EQ(mach.run("__in.join(' ')"), "127:127:true 60:100:false");
}

PAGE_TEST(MachineVoices, PadsListTheDrumsAMachineUses) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("drummer")) << mach.err;
  EXPECT_EQ(mach.posts("pads"), "[{\"qv\":\"pads\",\"list\":[{\"id\":\"kick\",\"label\":\"Kick\"}]}]");
  EXPECT_EQ(mach.appCount("\"pads\""), 1);
  // Calling another drum adds it once, on a timer.
  mach.clearPosts();
  mach.run("__m.hat(); __m.hat()");
  EXPECT_EQ(mach.posts("pads"), "[]");
  mach.tickFor(50);
  EXPECT_EQ(mach.run("JSON.stringify(__posts.filter((p) => p.qv === 'pads').map((p) => p.list.map((x) => x.id)))"),
            "[[\"kick\",\"hat\"]]");
  // The host asks again; a pad is hit.
  mach.deliver("{ qv: 'pads-ask' }");
  EXPECT_EQ(mach.run("String(__posts.filter((p) => p.qv === 'pads').length)"), "2");
  const double before = mach.num("__m._voices()");
  mach.deliver("{ qv: 'pad', id: 'kick', vel: 127 }");
  EXPECT_EQ(mach.num("__m._voices()"), before + 1);

  // The machine's own pads replace the drums; labels are cut, at most 16.
  mach.clearPosts();
  mach.run(
      "globalThis.__hits = []; __m.pads(Array.from({ length: 20 }, (_, i) => ({ label: 'a long label ' + i, "
      "play: (v) => __hits.push(i + ':' + v.toFixed(2)) })).concat([{ label: 'x' }]))");
  EXPECT_EQ(mach.run("(() => { const l = __posts.filter((p) => p.qv === 'pads')[0].list; return l.length + ' ' + "
                     "l[3].id + ' ' + l[3].label; })()"),
            "16 o3 a long lab");
  mach.deliver("{ qv: 'pad', id: 'o3', vel: 64 }");
  EXPECT_EQ(mach.run("__hits.join(' ')"), "3:0.50");
}

PAGE_TEST(MachineVoices, AnEffectPostsOneEmptyPadList) {
  qvtest::Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  EXPECT_EQ(kit.posts("pads"), "[{\"qv\":\"pads\",\"list\":[]}]");
}

PAGE_TEST(MachineVoices, TheWindDownCloseTheMachineAndThinsItsVoices) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("voices")) << mach.err;
  mach.run("globalThis.__w = []; __m.onWind((v) => __w.push(v))");
  mach.deliver("{ qv: 'wind', v: 3 }");
  mach.deliver("{ qv: 'wind', v: 0.9995 }");
  EXPECT_EQ(mach.run("__w.join(' ') + ' ' + __m.wind"), "1 1");
  // At full wind-down 92 % of the voices are left out; a drum's parts and
  // notes played in are not.
  mach.run("for (let i = 0; i < 60; i++) __m.tone({ dest: __tap, gain: 0 })");
  const double kept = mach.num("__m._voices()");
  EXPECT_LT(kept, 16);
  mach.run("for (let i = 0; i < 10; i++) __m.voiceNote(60, 100)");
  EXPECT_EQ(mach.num("__m._voices()"), kept + 10);
  mach.deliver("{ qv: 'wind', v: 0 }");
  EXPECT_EQ(mach.run("__w.join(' ')"), "1 0");
  mach.run("for (let i = 0; i < 10; i++) __m.tone({ dest: __tap, gain: 0 })");
  EXPECT_EQ(mach.num("__m._voices()"), kept + 20);
}

PAGE_TEST(MachineVoices, HeldVoiceSettingsAreNotResentWhenTheyBarelyMove) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("voices")) << mach.err;
  mach.run("globalThis.__s = __m.singer({ dest: __tap }); __s.level(0.3); __s.pitch(200)");
  // The page's operations reach the recorder once its jobs have run.
  auto opsOf = [&](const std::string& call) {
    const double before = mach.num("__ops.length");
    mach.run(call);
    return mach.num("__ops.length") - before;
  };
  // Within 0.15 % of the last value sent: nothing goes out.
  EXPECT_EQ(opsOf("__s.level(0.3004); __s.pitch(200.2)"), 0);
  EXPECT_GT(opsOf("__s.level(0.31)"), 0);
  EXPECT_GT(opsOf("__s.pitch(203)"), 0);
}
