// What every carried effect keeps to: a build that fails leaves the input
// dry, restored values and kept data are taken only when valid, and the Web
// Audio rules the effects lean on hold in the engine they run on (each shown
// by a small probe effect served from the cache folder).
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/effects/EffectRig.h"

namespace qvtest {
namespace {

// A probe effect: build's body wires m.input (or its own sources) to m.out.
std::string probe(const std::string& body) {
  return "QV.define({ kind: 'effect', title: 'Probe', mix: 1, build(m) {\n"
         "  const ac = m.ac;\n"
         "  function ones(n) {\n"
         "    const b = ac.createBuffer(1, n, ac.sampleRate);\n"
         "    b.getChannelData(0).fill(1);\n"
         "    const s = ac.createBufferSource();\n"
         "    s.buffer = b; s.loop = true; s.start();\n"
         "    return s;\n"
         "  }\n" +
         body + "\n} });\n";
}

bool bootProbe(Rig& rig, const std::string& body) {
  rig.cacheEffect("fx-900-probe.js", probe(body));
  return rig.bootFile("fx-900-probe.js", "Probe", "midnight", "900");
}

TEST(EffectContract, BuildThatThrowsLeavesTheInputDry) {
  onPageThread([] {
    Rig rig;
    rig.cacheEffect("fx-901-throws.js", probe("m.input.connect(m.out); throw new Error('probe build broke');"));
    rig.bootFile("fx-901-throws.js", "Throws", "midnight", "901");
    rig.idle(0.5);
    rig.clearOutput();
    Signal in = noise(rig.sr, 1, 0.5f);
    rig.play(in, 1);
    double worst = 0;
    for (size_t i = 0; i < in.frames(); i++) {
      worst = std::max(worst, double(std::fabs(rig.outL[i] - in.L[i])));
      worst = std::max(worst, double(std::fabs(rig.outR[i] - in.R[i])));
    }
    EXPECT_LE(worst, 1e-6);
    EXPECT_TRUE(rig.logged("probe build broke"));
  });
}

// A saved value equal to the default, or a select option the control does
// not have, runs no onChange: the boot sends exactly the glides of a boot
// without saved settings. A value that differs does run it.
TEST(EffectContract, RestoreRunsOnlyForValidValuesThatDiffer) {
  struct Case {
    const FxInfo* fx;
    const char* same;     // default values and unknown options
    const char* differs;  // one valid change
  };
  const Case cases[] = {
      {&kHillSignals, R"({"k0:Time":0.34,"k1:Stubborn":0.45,"s4:Sync":"1/7"})", R"({"k0:Time":0.5})"},
      {&kWhiteStreet, R"({"k0:Depth":0.55,"s4:Sync":"1/3"})", R"({"k0:Depth":0.6})"},
      {&kCoilTumble, R"({"k3:Fall":1.1,"k4:Steps":5,"s5:Sync":"3 bars"})", R"({"k4:Steps":3})"},
      {&kHallLight, R"({"k0:Floors":0.55,"s4:Sync":"1/5","s5:Switch":"Dimmer"})", R"({"k0:Floors":0.2})"},
      {&kBinShaft, R"({"k0:Gravity":1,"k3:Floors":9,"s5:Fall":"3/4"})", R"({"k3:Floors":4})"},
  };
  onPageThread([&] {
    for (const Case& c : cases) {
      size_t counts[3];
      const std::string states[3] = {"{}", c.same, c.differs};
      for (int k = 0; k < 3; k++) {
        Rig rig;
        ASSERT_TRUE(rig.bootProbed(*c.fx, states[k])) << rig.err;
        counts[k] = rig.glides().size();
      }
      EXPECT_EQ(counts[1], counts[0]) << c.fx->file;
      EXPECT_GT(counts[2], counts[0]) << c.fx->file;
    }
  });
}

// Kept data of the wrong shape is ignored; numbers out of range are clamped.
// Each case checks the last glides of one parameter after the boot.
TEST(EffectContract, KeptDataIsCheckedAndClamped) {
  struct Case {
    const FxInfo* fx;
    const char* keep;  // the "$keep" JSON text
    const char* param;
    double tau;
    std::vector<double> last;  // the last glides of that parameter
  };
  // Coil Tumble with rises 0.15 and 1.6 first (the others seeded): landing
  // times of five steps over one bar at 120.
  const double r[] = {0.15, 1.6, 0.7822, 0.7085, 0.5975};
  std::vector<double> coil;
  double S = 0, A = 0;
  for (double x : r) S += x;
  for (double x : r) coil.push_back((A += x) / S * 2.0);
  const std::vector<Case> cases = {
      // mult "x" counts as 1, tone missing as 0.5; 2.5 clamps to 2; a string
      // pair is skipped: delays 0.5, 0.5·1.6, 0.5.
      {&kHillSignals, R"([[["x"],[2.5,-1],"no"]])", "delayTime", 0.08, {0.5, 0.8, 0.5}},
      {&kHillSignals, R"(["nothing"])", "delayTime", 0.08, {0.65, 0.425, 0.5}},
      // Snow 7 clamps to 1: the lowpass at 9000·0.045^0.88.
      {&kWhiteStreet, R"([{"s":7}])", "frequency", 0.12, {9000 * std::pow(0.045, 0.88)}},
      {&kWhiteStreet, R"([{"s":"deep"}])", "frequency", 0.12, {9000 * std::pow(0.045, 0.22)}},
      {&kCoilTumble, R"([[-5,99,"a",null]])", "delayTime", 0.06, coil},
      // Frost complete: dark lowpass at 700 Hz.
      {&kHallLight,
       R"([{"f":"99999999999999999999999999999999999999999999999999999999999999999999999999999999"}])",
       "frequency",
       0.35,
       {700, 700}},
      {&kHallLight, R"([{"f":5}])", "frequency", 0.35, {5000, 5000}},
      // Floors 0 and 2 jammed: tap ×1.7 and pass 0.1 (tap, pass per floor).
      {&kBinShaft,
       R"(["1x1"])",
       "gain",
       0.03,
       {0.55 * 1.7, 0.1, 0.55 * 0.88, 1, 0.55 * 0.88 * 0.88 * 1.7, 0.1, 0.55 * std::pow(0.88, 3), 1,
        0.55 * std::pow(0.88, 4), 1, 0.55 * std::pow(0.88, 5), 1, 0.55 * std::pow(0.88, 6), 1, 0.55 * std::pow(0.88, 7),
        1, 0.55 * std::pow(0.88, 8), 1}},
      {&kBinShaft, R"([12])", "gain", 0.03, {0.55 * std::pow(0.88, 8), 1}},
  };
  onPageThread([&] {
    for (const Case& c : cases) {
      Rig rig;
      std::string keep = c.keep;
      std::string escaped;
      for (char ch : keep) {
        if (ch == '"' || ch == '\\') escaped += '\\';
        escaped += ch;
      }
      ASSERT_TRUE(rig.bootProbed(*c.fx, "{\"$keep\":\"" + escaped + "\"}")) << rig.err;
      std::vector<Glide> g = rig.glides(c.param, c.tau);
      ASSERT_GE(g.size(), c.last.size()) << c.fx->file << " " << c.keep;
      size_t from = g.size() - c.last.size();
      for (size_t i = 0; i < c.last.size(); i++)
        EXPECT_NEAR(g[from + i].value, c.last[i], 1e-3) << c.fx->file << " " << c.keep << " glide " << i;
    }
  });
}

// --- The Web Audio rules the effects rely on ----------------------------------

// 1. A parameter is its own value plus every node into it, then clamped.
TEST(WebAudioRules, ParameterSumsItsInputsAndClamps) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(bootProbe(rig,
                          "const g = ac.createGain(); g.gain.value = 0.5;\n"
                          "const k = ac.createGain(); k.gain.value = 0.25; ones(256).connect(k); k.connect(g.gain);\n"
                          "ones(256).connect(g);\n"
                          "const p = ac.createStereoPanner(); p.pan.value = 0.8;\n"
                          "const q = ac.createGain(); q.gain.value = 0.8; ones(256).connect(q); q.connect(p.pan);\n"
                          "g.connect(p); p.connect(m.out);"))
        << rig.err;
    rig.idle(1);
    // 0.75 panned at 0.8 + 0.8, clamped to 1: all of it on the right.
    EXPECT_NEAR(level(rig.outR, rig.sr, 0.8, 1), 0.75, 1e-3);
    EXPECT_LT(level(rig.outL, rig.sr, 0.8, 1), 1e-4);
  });
}

// 2. Lowpass Q in dB (-3: flat, no peak); bandpass Q plain; peaking gain in dB.
TEST(WebAudioRules, FilterUnits) {
  struct Case {
    const char* filter;
    double freq;
    double expected;
  };
  const Case cases[] = {
      {"f.type = 'lowpass'; f.frequency.value = 1000; f.Q.value = -3;", 1000, std::pow(10, -3.0 / 20)},
      {"f.type = 'lowpass'; f.frequency.value = 1000; f.Q.value = -3;", 700, 0.9},
      {"f.type = 'bandpass'; f.frequency.value = 1000; f.Q.value = 5;", 1000, 1.0},
      {"f.type = 'peaking'; f.frequency.value = 1000; f.Q.value = 1; f.gain.value = 6;", 1000, std::pow(10, 6.0 / 20)},
  };
  onPageThread([&] {
    for (const Case& c : cases) {
      Rig rig;
      ASSERT_TRUE(bootProbe(rig, std::string("const f = ac.createBiquadFilter(); ") + c.filter +
                                     "\nm.input.connect(f); f.connect(m.out);"))
          << rig.err;
      // Quiet enough that the master limiter never acts.
      rig.play(sine(rig.sr, 1.5, c.freq, 0.2f), 1.5);
      double gain = band(rig.outL, rig.sr, c.freq, 1.0, 1.5) / 0.2;
      std::printf("[measured] %s at %.0f Hz: gain %.4f\n", c.filter, c.freq, gain);
      if (c.freq == 700) {
        EXPECT_LE(gain, 1.0) << c.filter;  // no peak below the cutoff
        EXPECT_GE(gain, 0.85) << c.filter;
      } else {
        EXPECT_NEAR(gain, c.expected, 0.02) << c.filter;
      }
    }
  });
}

// 3. A shaper maps -1 to its first point and +1 to its last, linearly
// between, and holds the ends beyond.
TEST(WebAudioRules, ShaperMapsTheInputRange) {
  const double in[] = {-1, 0, 0.5, 2};
  const double out[] = {0.2, 0.5, 0.7, 0.9};
  onPageThread([&] {
    for (int i = 0; i < 4; i++) {
      Rig rig;
      char body[512];
      std::snprintf(body, sizeof body,
                    "const g = ac.createGain(); g.gain.value = %g; ones(256).connect(g);\n"
                    "const s = ac.createWaveShaper(); s.curve = new Float32Array([0.2, 0.5, 0.9]);\n"
                    "g.connect(s); s.connect(m.out);",
                    in[i]);
      ASSERT_TRUE(bootProbe(rig, body)) << rig.err;
      rig.idle(1);
      EXPECT_NEAR(level(rig.outL, rig.sr, 0.8, 1), out[i], 1e-3) << "input " << in[i];
    }
  });
}

// 4. A cycle through a delay is legal; a delay shorter than one quantum in a
// cycle acts as one quantum (128 frames).
TEST(WebAudioRules, FeedbackCycleThroughADelay) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(bootProbe(rig,
                          "const d = ac.createDelay(1); d.delayTime.value = 0.001;\n"
                          "const fb = ac.createGain(); fb.gain.value = 0.5;\n"
                          "m.input.connect(d); d.connect(fb); fb.connect(d); d.connect(m.out);"))
        << rig.err;
    rig.play(impulse(rig.sr, 1.2, 1.0), 1.2);
    std::vector<double> a = arrivals(rig.outL, rig.sr, 0.99, 1.1, 0.1, 0.001);
    ASSERT_GE(a.size(), 3u);
    EXPECT_NEAR(a[1] - a[0], 128 / rig.sr, 1.5 / rig.sr);
    EXPECT_NEAR(a[2] - a[1], 128 / rig.sr, 1.5 / rig.sr);
    EXPECT_NEAR(
        level(rig.outL, rig.sr, a[1] - 0.0002, a[1] + 0.0002) / level(rig.outL, rig.sr, a[0] - 0.0002, a[0] + 0.0002),
        0.5, 0.01);
  });
}

// 5. setTargetAtTime moves exponentially with its time constant.
TEST(WebAudioRules, SetTargetIsExponential) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(bootProbe(rig,
                          "const g = ac.createGain(); g.gain.value = 1; ones(256).connect(g); g.connect(m.out);\n"
                          "g.gain.setTargetAtTime(0, ac.currentTime + 0.8, 0.2);"))
        << rig.err;
    rig.idle(2);
    // Where it passes 0.5, and one time constant later: 0.5 / e.
    double half = -1;
    for (size_t i = size_t(0.5 * rig.sr); i < rig.outL.size(); i++)
      if (rig.outL[i] <= 0.5f) {
        half = double(i) / rig.sr;
        break;
      }
    ASSERT_GT(half, 0);
    EXPECT_NEAR(rig.outL[size_t((half + 0.2) * rig.sr)], 0.5 / M_E, 2e-3);
  });
}

// 6. A looped buffer repeats without a gap: ones give a steady 1 (heard at
// half, under the master limiter).
TEST(WebAudioRules, LoopedBufferHasNoGap) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(
        bootProbe(rig, "const h = ac.createGain(); h.gain.value = 0.5; ones(1000).connect(h); h.connect(m.out);"))
        << rig.err;
    rig.idle(2);
    double lo = 2, hi = 0;
    for (size_t i = size_t(1.0 * rig.sr); i < size_t(2.0 * rig.sr); i++) {
      lo = std::min(lo, double(rig.outL[i]));
      hi = std::max(hi, double(rig.outL[i]));
    }
    EXPECT_NEAR(lo, 0.5, 1e-4);
    EXPECT_NEAR(hi, 0.5, 1e-4);
  });
}

}  // namespace
}  // namespace qvtest
