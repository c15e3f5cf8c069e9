// Shared by the effect tests (and by every test binary that boots the
// carried effects): an effect booted the way the device boots it, sound
// played through it, and measurements of the sound and of its screen.
//
//   Rig rig;                                    // 48 kHz, throw-away HOME
//   rig.boot(kHillSignals, "{\"k5:Mix\":1}");   // seed 1, skin, focus, seen
//   rig.play(impulse(48000, 3, 1.0), 3.0);      // input in, output recorded
//   arrivals(rig.outL, 48000, 1.0, 3.0, 0.05);  // echo times in seconds
//
// The page runs on a clock the rig steps: every step renders one device
// frame of audio (800 frames at 48 kHz) and sets the page clock to the
// engine's time before the tick, so a minute of sound takes a few seconds
// of test time, the page's timers see the time the engine played, and a
// run gives the same sound and pictures on any machine. Only a page that
// spends time on purpose (__spend, tests/core/PageTest.h) overruns a frame;
// the next step then renders that much more.
//
// All of it must run on a thread with the worker's 16 MB stack: wrap each
// test body in onPageThread (tests/core/PageTest.h).
#ifndef QV_TESTS_EFFECTS_EFFECT_RIG_H
#define QV_TESTS_EFFECTS_EFFECT_RIG_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <plutovg.h>

#include "device/LiveGlue.h"
#include "library/files.h"
#include "native/core/Core.h"
#include "tests/common/TestFiles.h"
#include "tests/core/PageTest.h"

namespace qvtest {

// One carried effect as the registry lists it.
struct FxInfo {
  const char* file;
  const char* title;
  const char* skin;
  const char* no;  // as the device prints it (%g)
  int mixKey;      // number of the Mix knob's key: "k" + mixKey + ":Mix"
};

// The echoes.
inline const FxInfo kHillSignals{"fx-001-hill-signals.js", "Hill Signals", "midnight", "1", 5};
inline const FxInfo kWhiteStreet{"fx-003-white-street.js", "White Street", "ivory", "3", 5};
inline const FxInfo kCoilTumble{"fx-009-coil-tumble.js", "Coil Tumble", "riso", "9", 6};
inline const FxInfo kHallLight{"fx-012h-hall-light.js", "Hall Light", "phosphor", "12.5", 6};
inline const FxInfo kBinShaft{"fx-014-bin-shaft.js", "Bin Shaft", "council", "14", 6};
// Rhythm and movement.
inline const FxInfo kPaperBlades{"fx-002-paper-blades.js", "Paper Blades", "bakelite", "2", 7};
inline const FxInfo kCopyTray{"fx-006-copy-tray.js", "Copy Tray", "lab", "6", 5};
inline const FxInfo kNightTrain{"fx-007-night-train.js", "Night Train", "ultraviolet", "7", 6};
inline const FxInfo kLateEar{"fx-011-late-ear.js", "Late Ear", "live", "11", 4};
inline const FxInfo kFarKaraoke{"fx-012-far-karaoke.js", "Far Karaoke", "midnight", "12", 5};
// Colour, resonance and dynamics.
inline const FxInfo kHiveBox{"fx-004-hive-box.js", "Hive Box", "moss", "4", 6};
inline const FxInfo kGritPlate{"fx-005-grit-plate.js", "Grit Plate", "sulfur", "5", 5};
inline const FxInfo kDialDrift{"fx-008-dial-drift.js", "Dial Drift", "phosphor", "8", 7};
inline const FxInfo kConcreteFlight{"fx-010-concrete-flight.js", "Concrete Flight", "textmode", "10", 7};
inline const FxInfo kSteamLid{"fx-013-steam-lid.js", "Steam Lid", "riso", "13", 6};
inline const FxInfo kIvyCreep{"fx-015-ivy-creep.js", "Ivy Creep", "textmode", "15", 5};

inline const FxInfo* const kEchoEffects[] = {&kHillSignals, &kWhiteStreet, &kCoilTumble, &kHallLight, &kBinShaft};
inline const FxInfo* const kMotionEffects[] = {&kPaperBlades, &kCopyTray, &kNightTrain, &kLateEar, &kFarKaraoke};
inline const FxInfo* const kColourEffects[] = {&kHiveBox,        &kGritPlate, &kDialDrift,
                                               &kConcreteFlight, &kSteamLid,  &kIvyCreep};

inline std::string mixKey(const FxInfo& fx) {
  std::string key = "k";
  key += std::to_string(fx.mixKey);
  key += ":Mix";
  return key;
}

// Saved settings with Mix at 1 and the given further members.
inline std::string wetState(const FxInfo& fx, const std::string& more = "") {
  return "{\"" + mixKey(fx) + "\":1" + more + "}";
}

// --- Fixtures, made in code --------------------------------------------------

// Stereo input: the same signal on both channels unless R is filled.
struct Signal {
  std::vector<float> L, R;
  double sr = 48000;
  size_t frames() const { return L.size(); }
};

inline Signal silence(double sr, double seconds) {
  Signal s;
  s.sr = sr;
  s.L.assign(size_t(seconds * sr), 0.f);
  s.R = s.L;
  return s;
}

// One sample of amp at time at.
inline Signal impulse(double sr, double seconds, double at, float amp = 1.f) {
  Signal s = silence(sr, seconds);
  size_t i = size_t(at * sr);
  if (i < s.L.size()) s.L[i] = s.R[i] = amp;
  return s;
}

// A click of amp every period seconds from start.
inline Signal clicks(double sr, double seconds, double start, double period, float amp = 1.f) {
  Signal s = silence(sr, seconds);
  for (double t = start; t < seconds; t += period) {
    size_t i = size_t(t * sr);
    if (i < s.L.size()) s.L[i] = s.R[i] = amp;
  }
  return s;
}

inline Signal sine(double sr, double seconds, double freq, float amp, double from = 0, double to = 1e9) {
  Signal s = silence(sr, seconds);
  for (size_t i = 0; i < s.L.size(); i++) {
    double t = double(i) / sr;
    if (t >= from && t < to) s.L[i] = s.R[i] = float(amp * std::sin(2 * M_PI * freq * t));
  }
  return s;
}

// Uniform white noise in -amp..amp from a seeded stream, between from and to.
inline Signal noise(double sr, double seconds, float amp, uint32_t seed = 7, double from = 0, double to = 1e9) {
  Signal s = silence(sr, seconds);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.f, 1.f);
  for (size_t i = 0; i < s.L.size(); i++) {
    double t = double(i) / sr;
    if (t >= from && t < to) {
      s.L[i] = amp * u(gen);
      s.R[i] = amp * u(gen);
    }
  }
  return s;
}

// Noise bursts of length on every period seconds, silence between.
inline Signal bursts(double sr, double seconds, double on, double period, float amp, uint32_t seed = 7) {
  Signal s = noise(sr, seconds, amp, seed);
  for (size_t i = 0; i < s.L.size(); i++) {
    if (std::fmod(double(i) / sr, period) >= on) s.L[i] = s.R[i] = 0.f;
  }
  return s;
}

// Silence, then a loud square-ish onset of amp held for hold seconds.
inline Signal onset(double sr, double seconds, double at, double hold, float amp = 0.9f) {
  Signal s = silence(sr, seconds);
  for (size_t i = size_t(at * sr); i < s.L.size() && i < size_t((at + hold) * sr); i++) {
    float v = (i / 24) % 2 ? amp : -amp;
    s.L[i] = s.R[i] = v;
  }
  return s;
}

// --- Measurements of sound -----------------------------------------------------

inline size_t frameAt(double sr, double t, size_t size) { return std::min(size, size_t(std::max(0.0, t) * sr)); }

// Largest magnitude between t0 and t1 (seconds).
inline double level(const std::vector<float>& x, double sr, double t0, double t1) {
  double p = 0;
  for (size_t i = frameAt(sr, t0, x.size()); i < frameAt(sr, t1, x.size()); i++)
    p = std::max(p, double(std::fabs(x[i])));
  return p;
}

inline double rms(const std::vector<float>& x, double sr, double t0, double t1) {
  size_t a = frameAt(sr, t0, x.size()), b = frameAt(sr, t1, x.size());
  if (b <= a) return 0;
  double s = 0;
  for (size_t i = a; i < b; i++) s += double(x[i]) * x[i];
  return std::sqrt(s / double(b - a));
}

// The amplitude of the component at freq between t0 and t1 (Goertzel), so a
// sine of amplitude A gives about A.
inline double band(const std::vector<float>& x, double sr, double freq, double t0, double t1) {
  size_t a = frameAt(sr, t0, x.size()), b = frameAt(sr, t1, x.size());
  if (b <= a) return 0;
  double w = 2 * M_PI * freq / sr, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (size_t i = a; i < b; i++) {
    double s0 = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2 * std::sqrt(std::max(0.0, power)) / double(b - a);
}

// The time of the largest magnitude between t0 and t1.
inline double peakTime(const std::vector<float>& x, double sr, double t0, double t1) {
  size_t best = frameAt(sr, t0, x.size());
  for (size_t i = best; i < frameAt(sr, t1, x.size()); i++)
    if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
  return double(best) / sr;
}

// The first time at or after from where |x| reaches threshold; -1 if never.
inline double arrival(const std::vector<float>& x, double sr, double from, double threshold, double to = 1e9) {
  for (size_t i = frameAt(sr, from, x.size()); i < frameAt(sr, to, x.size()); i++)
    if (std::fabs(x[i]) >= threshold) return double(i) / sr;
  return -1;
}

// Every arrival between t0 and t1: a time where |x| reaches threshold after
// at least gap seconds below it.
inline std::vector<double> arrivals(const std::vector<float>& x, double sr, double t0, double t1, double threshold,
                                    double gap = 0.02) {
  std::vector<double> out;
  double quietSince = t0 - gap;
  for (size_t i = frameAt(sr, t0, x.size()); i < frameAt(sr, t1, x.size()); i++) {
    double t = double(i) / sr;
    if (std::fabs(x[i]) >= threshold) {
      if (t - quietSince >= gap) out.push_back(t);
      quietSince = t;
    }
  }
  return out;
}

// --- Measurements of the screen ------------------------------------------------

// A copy of a screen bitmap: premultiplied ARGB words, row by row.
struct Shot {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  bool empty() const { return px.empty(); }
};

// "#rgb" or "#rrggbb" as an opaque ARGB word.
inline uint32_t argb(const std::string& hex) {
  std::string h = hex.size() && hex[0] == '#' ? hex.substr(1) : hex;
  std::string six;
  for (size_t i = 0; i < h.size() && six.size() < 6; i++) {
    six += h[i];
    if (h.size() == 3) six += h[i];
  }
  return 0xff000000u | uint32_t(std::stoul(six, nullptr, 16));
}

// The most frequent pixel value and the share of pixels that hold it.
inline uint32_t dominant(const Shot& s, double* share = nullptr) {
  std::map<uint32_t, size_t> count;
  for (uint32_t p : s.px) count[p]++;
  uint32_t best = 0;
  size_t most = 0;
  for (const auto& [p, n] : count)
    if (n > most) {
      best = p;
      most = n;
    }
  if (share) *share = s.px.empty() ? 0 : double(most) / double(s.px.size());
  return best;
}

// The share of pixels that differ between two shots of the same size (1
// when the sizes differ).
inline double difference(const Shot& a, const Shot& b) {
  if (a.w != b.w || a.h != b.h || a.px.empty()) return 1;
  size_t n = 0;
  for (size_t i = 0; i < a.px.size(); i++) n += a.px[i] != b.px[i];
  return double(n) / double(a.px.size());
}

// --- The glide probe -----------------------------------------------------------

// Put in front of a carried effect file (served from the cache folder under
// the same name): keeps the effect's object as __m and records every
// setTargetAtTime as [param name, value, time constant, start time] in
// __glides (the newest 20000), for the parameters no test can read
// otherwise, and every value assigned as [name, value, 0, -1] (a "set").
// The effect itself runs unchanged.
inline const char* const kGlideProbe = R"js((function () {
  const define = QV.define;
  QV.define = function probedDefine(d) {
    const build = d.build;
    d.build = function probedBuild(m) {
      globalThis.__m = m;
      const glides = (globalThis.__glides = []);
      const P = Object.getPrototypeOf(m.ac.createGain().gain);
      const setTarget = P.setTargetAtTime;
      P.setTargetAtTime = function spy(v, t, tc) {
        glides.push([this._name, +v, +tc, +t]);
        if (glides.length > 20000) glides.splice(0, 10000);
        return setTarget.call(this, v, t, tc);
      };
      const value = Object.getOwnPropertyDescriptor(P, 'value');
      Object.defineProperty(P, 'value', {
        get: value.get,
        set: function spyValue(v) {
          glides.push([this._name, +v, 0, -1]);
          value.set.call(this, v);
        },
        configurable: true,
      });
      return build(m);
    };
    return define(d);
  };
})();
)js";

// One recorded glide.
struct Glide {
  std::string param;
  double value = 0, tau = 0, at = 0;
};

// Math.random from a fixed seed (mulberry32), set before every boot. The
// effects scatter their noise and particles with it and the runtime seeds
// its own from the time, so without this a screen or a sound could differ
// from run to run (now and then a snowflake on the corner pixel).
inline constexpr const char* kSeededRandom =
    "(function () { let a = 12345; Math.random = function () { a = (a + 0x6d2b79f5) | 0; "
    "let t = Math.imul(a ^ (a >>> 15), 1 | a); t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t; "
    "return ((t ^ (t >>> 14)) >>> 0) / 4294967296; }; })();";

// --- The rig ----------------------------------------------------------------

class Rig {
public:
  double sr;
  int frameFrames;  // audio frames per device frame
  std::vector<float> outL, outR;
  std::vector<std::string> lines;
  std::unique_ptr<qvcore::Core> core;
  std::string err;

  explicit Rig(double sampleRate = 48000) : sr(sampleRate), frameFrames(int(std::lround(sampleRate / 60))) {
    home.enter("qv-effects");
  }
  ~Rig() {
    if (core) core->enter();
    core.reset();
    home.leave();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // A file in the throw-away cache folder's effect folder; readAny serves it
  // before the carried copy.
  void cacheEffect(const std::string& name, const std::string& bytes) {
    spill(cacheDir() + "effects/fx/" + name, bytes);
  }

  // Boots an effect as the device does (readAny, effect mode, seed 1, the
  // registry's skin and number), evaluates the Live glue, then sends the
  // focus message for a 500 x 140 screen area and seen.
  bool boot(const FxInfo& fx, const std::string& state = "{}") {
    return bootFile(fx.file, fx.title, fx.skin, fx.no, state);
  }
  // The same with the glide probe in front of the carried file.
  bool bootProbed(const FxInfo& fx, const std::string& state = "{}") {
    const std::string path = std::string("public/effects/fx/") + fx.file;
    std::error_code ec;
    std::filesystem::remove(cacheDir() + "effects/fx/" + fx.file, ec);
    cacheEffect(fx.file, std::string(kGlideProbe) + readAny(path));
    return boot(fx, state);
  }
  // Glides (and sets, tau 0, at -1) recorded since the last call (or the
  // boot), optionally of one parameter name and time constant only.
  std::vector<Glide> glides(const std::string& param = "", double tau = -1) {
    std::string text =
        run("(function () { const g = globalThis.__glides || []; const out = g.map((x) => x.join(' '))"
            ".join('\\n'); g.length = 0; return out; })()");
    std::vector<Glide> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      start = end + 1;
      char name[64] = {0};
      Glide g;
      if (std::sscanf(line.c_str(), "%63s %lf %lf %lf", name, &g.value, &g.tau, &g.at) != 4) continue;
      g.param = name;
      if (!param.empty() && g.param != param) continue;
      if (tau >= 0 && std::fabs(g.tau - tau) > 1e-9) continue;
      out.push_back(g);
    }
    return out;
  }
  bool bootFile(const std::string& file, const std::string& title, const std::string& skin, const std::string& no,
                const std::string& state = "{}") {
    if (core) core->enter();
    core.reset();
    outL.clear();
    outR.clear();
    lines.clear();
    cursor = 0;
    rendered = 0;
    core = std::make_unique<qvcore::Core>("", sr, readAny, 2.0);
    core->setEffect(true);
    core->run(kSeededRandom);
    core->logSink = [this](const std::string& line) { lines.push_back(line); };
    core->entryLimitMs = kTestEntryLimitMs;
    clock.ms = 0;
    useStepClock(*core, clock);
    if (!core->bootFile("public/effects/fx/" + file, title, err, state, skin, 1.0, "", 0.5, "{\"no\":" + no + "}"))
      return false;
    core->run(kLiveGlue);
    catchUp();
    deliver("{ qv: 'focus', mode: 'screen', fill: { w: 500, h: 140, solo: true } }");
    deliver("{ qv: 'seen', on: true }");
    return true;
  }

  // The engine renders silence (the page not ticked) until it has caught up
  // with the page clock: the boot's first quantum, and whatever page time a
  // boot spent.
  void catchUp() {
    std::vector<float> il(128, 0.f), ir(128, 0.f), ol(128), orr(128);
    long frames = long(core->now() / 1000 * sr) / 128 * 128 + 128;
    for (long done = 0; done < frames; done += 128) core->render(ol.data(), orr.data(), 128, il.data(), ir.data());
    rendered = frames;
    pinClock();
  }

  // One device frame: render the next frameFrames of the input (silence
  // past its end), move the page clock to the engine's time, tick the page.
  // A tick that spent page time moved the page clock on with it; the next
  // step then renders that much more, so the page clock never runs
  // backwards and the engine never falls behind it. With tick false the
  // page is not run: a stalled page, while the engine plays on.
  void step(const Signal* in = nullptr, bool tick = true) {
    double target = engineMs() + 1000.0 * frameFrames / sr;
    target = std::max(target, core->now());
    long frames = std::max(1L, long(std::llround(target * sr / 1000)) - rendered);
    std::vector<float> il(size_t(frames), 0.f), ir(il), ol(il), orr(il);
    if (in) {
      for (long i = 0; i < frames; i++) {
        size_t k = cursor + size_t(i);
        if (k < in->frames()) {
          il[size_t(i)] = in->L[k];
          ir[size_t(i)] = in->R[k];
        }
      }
    }
    // Host blocks of 128 frames, as Live hands them over at small buffers.
    for (long done = 0; done < frames; done += 128) {
      int n = int(std::min(128L, frames - done));
      core->render(ol.data() + done, orr.data() + done, n, il.data() + done, ir.data() + done);
    }
    outL.insert(outL.end(), ol.begin(), ol.end());
    outR.insert(outR.end(), orr.begin(), orr.end());
    cursor += size_t(frames);
    rendered += frames;
    pinClock();
    if (tick) core->tick();
  }

  // Plays seconds of the input from its start, appending to the recorded
  // output; after a boot or clearOutput(), output sample i is the answer to
  // input sample i.
  void play(const Signal& in, double seconds) {
    cursor = 0;
    long until = rendered + long(std::ceil(seconds * sr));
    while (rendered < until) step(&in);
  }
  // The page stalls for seconds (its clock runs on, it is not ticked) while
  // the engine plays on (more of in, keeping its place, or silence).
  void stall(double seconds, const Signal* in = nullptr) {
    long until = rendered + long(std::ceil(seconds * sr));
    while (rendered < until) step(in, false);
  }
  // Seconds of silence.
  void idle(double seconds) {
    long until = rendered + long(std::ceil(seconds * sr));
    while (rendered < until) step(nullptr);
  }
  // Forgets what was recorded (the next play's output starts at index 0).
  void clearOutput() {
    outL.clear();
    outR.clear();
  }

  // --- Messages and gestures
  std::string run(const std::string& js) { return core->run(js); }
  double num(const std::string& js) { return std::stod(run("String(+(" + js + "))")); }
  void deliver(const std::string& msg) { run("__qvDeliver(" + msg + ")"); }
  void cc(const std::string& key, double v01) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v01);
    deliver("{ qv: 'cc', key: '" + key + "', v: " + buf + " }");
  }
  // A button by its label, through the native list's key.
  void press(const std::string& label) {
    std::string key =
        run("(function () { const l = (globalThis.__qvControls || []).filter((c) => c.kind === "
            "'button' && c.label === '" +
            label + "'); return l.length ? l[0].key : ''; })()");
    deliver("{ qv: 'press', key: '" + key + "' }");
  }
  // The control list as the device reads it (also lists buttons).
  std::string controls() { return run("__qvLiveCtl()"); }
  void tempo(double bpm) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "__qvLiveClock(%.4f, %.6f, false)", bpm, 0.0);
    run(buf);
  }
  void power(bool on) { deliver(std::string("{ qv: 'power', on: ") + (on ? "true" : "false") + " }"); }
  void seen(bool on) { deliver(std::string("{ qv: 'seen', on: ") + (on ? "true" : "false") + " }"); }
  void pointer(const char* type, float x, float y, int buttons = 1) { core->pointer(type, x, y, buttons, 0); }
  // A tap at (x, y) in screen units: down, a frame, up.
  void tap(float x, float y) {
    pointer("pointerdown", x, y, 1);
    step();
    pointer("pointerup", x, y, 0);
    step();
  }
  std::string state() { return run("JSON.stringify(globalThis.__qvState || {})"); }
  bool logged(const std::string& part) const {
    for (const std::string& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  // A skin colour of the page by variable name.
  std::string colour(const std::string& name) {
    return run("String(getComputedStyle(document.documentElement).getPropertyValue('--" + name + "')).trim()");
  }

  Shot screen() {
    Shot s;
    plutovg_surface_t* surface = nullptr;
    float w = 0, h = 0;
    if (!core->screen(surface, w, h) || !surface) return s;
    s.w = plutovg_surface_get_width(surface);
    s.h = plutovg_surface_get_height(surface);
    int stride = plutovg_surface_get_stride(surface);
    const unsigned char* data = plutovg_surface_get_data(surface);
    s.px.resize(size_t(s.w) * size_t(s.h));
    for (int y = 0; y < s.h; y++) {
      const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * size_t(stride));
      std::copy(row, row + s.w, s.px.begin() + ptrdiff_t(size_t(y) * size_t(s.w)));
    }
    return s;
  }

  double seconds() const { return double(outL.size()) / sr; }

private:
  ScopedHome home;
  StepClock clock;    // the page's clock
  long rendered = 0;  // frames the engine has rendered
  size_t cursor = 0;

  // The page clock reads the engine's time.
  double engineMs() const { return 1000.0 * double(rendered) / sr; }
  void pinClock() { clock.ms = engineMs(); }
};

// Powers the effect off, lets its switch settle, and plays 1 s of noise:
// the largest difference of either output channel from its input, which a
// powered-off effect passes through dry.
inline double poweredOffDifference(Rig& rig) {
  rig.power(false);
  rig.idle(0.6);
  rig.clearOutput();
  Signal in = noise(rig.sr, 1, 0.5f);
  rig.play(in, 1);
  double worst = 0;
  for (size_t i = 0; i < in.frames(); i++) {
    worst = std::max(worst, double(std::fabs(rig.outL[i] - in.L[i])));
    worst = std::max(worst, double(std::fabs(rig.outR[i] - in.R[i])));
  }
  return worst;
}

// The screen after 1 s of noise and again 0.5 s later, with the noise going
// on (or, with silenceBetween, stopped): what its look and its movement
// come to, printed as measured.
struct ScreenPair {
  Shot a, b;
  uint32_t dominant = 0;  // the first shot's most common colour
  double share = 0;       // of its pixels
  double moved = 0;       // share of pixels that differ between the shots
};
inline ScreenPair screenPair(Rig& rig, const FxInfo& fx, bool silenceBetween = false) {
  ScreenPair p;
  rig.play(noise(rig.sr, 2, 0.4f), 1.0);
  p.a = rig.screen();
  if (silenceBetween)
    rig.idle(0.5);
  else
    rig.play(noise(rig.sr, 2, 0.4f), 0.5);
  p.b = rig.screen();
  p.dominant = dominant(p.a, &p.share);
  p.moved = difference(p.a, p.b);
  std::printf("[measured] %s screen %dx%d: dominant %08x (%.0f %%), skin %s; 0.5 s later %.1f %% of it differs\n",
              fx.title, p.a.w, p.a.h, p.dominant, 100 * p.share, rig.colour("screen").c_str(), 100 * p.moved);
  return p;
}

// The page's native controls as [key, value] pairs in JSON.
inline std::string controlValues(Rig& rig) {
  rig.controls();
  return rig.run("JSON.stringify(__qvControls.map((x) => [x.key, x.v]))");
}

// Both channels' RMS from 0.5 s on, summed, over in played for seconds from
// a cleared record.
inline double playedLoudness(Rig& rig, const Signal& in, double seconds) {
  rig.clearOutput();
  rig.play(in, seconds);
  return rms(rig.outL, rig.sr, 0.5, seconds) + rms(rig.outR, rig.sr, 0.5, seconds);
}

// A saved state round trip: knob moved to 0.8 on a booted rig, the state
// saved after 1.2 s and in played through it; then a fresh rig booted with
// that state, settled as long, playing the same. The first rig stays usable.
struct RoundTrip {
  std::string state, err;  // err: the second boot's, when it failed
  bool booted = false;
  double before = 0, after = 0;
  std::string controlsBefore, controlsAfter;
};
inline RoundTrip stateRoundTrip(Rig& rig, const FxInfo& fx, const char* knob, const Signal& in, double seconds) {
  RoundTrip t;
  rig.cc(knob, 0.8);
  rig.idle(1.2);
  t.state = rig.state();
  t.before = playedLoudness(rig, in, seconds);
  Rig again;
  t.booted = again.boot(fx, t.state);
  if (!t.booted) {
    t.err = again.err;
    return t;
  }
  again.idle(1.2);
  t.after = playedLoudness(again, in, seconds);
  std::printf("[measured] %s state round trip: rms %.5f then %.5f\n", fx.title, t.before, t.after);
  t.controlsBefore = controlValues(rig);
  t.controlsAfter = controlValues(again);
  return t;
}

}  // namespace qvtest

#endif
