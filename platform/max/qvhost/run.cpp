#include <time.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#ifdef __linux__
#include <pthread.h>
#endif

#include "qvmax_run.h"
#include "qvmax_script.h"

namespace qvmax {

namespace {

using Clock = std::chrono::steady_clock;

// The calling thread's CPU time in seconds (0 where there is no such clock).
double threadCpuSeconds() {
#ifdef CLOCK_THREAD_CPUTIME_ID
  timespec ts{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0) return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
#endif
  return 0;
}

// The audio thread: plays the input through the host's signal chain one
// vector at a time and keeps what comes out. It never waits for the main
// thread; in real-time mode it sleeps until each vector is due. After the
// last recorded vector it goes on, paced in real time with silence in,
// until told to stop, so the box is freed with its audio still running.
// With `loop` the input starts over at its end instead of falling silent.
// What each recorded vector cost goes into `costs`, made long enough
// beforehand.
class AudioThread {
public:
  AudioThread(Host& host, const Signal& in, Signal& out, size_t frames, bool realtime, bool loop, bool held,
              std::vector<QuantumCost>& costs)
      : host_(host), in_(in), out_(out), frames_(frames), realtime_(realtime), loop_(loop), costs_(costs), held_(held) {
    long vs = host.vectorSize();
    inBlock_.assign(static_cast<size_t>(vs) * in.channels, 0.0f);
    outBlock_.assign(static_cast<size_t>(vs) * std::max(out.channels, 1), 0.0f);
  }

  void start() {
    thread_ = std::thread([this] {
#ifdef __linux__
      pthread_setname_np(pthread_self(), "qvhost audio");
#endif
      loop();
    });
  }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  size_t done() const { return done_.load(std::memory_order_acquire); }
  // While held, silence goes in and nothing is kept; the input starts with
  // the first vector after release().
  void release() { held_.store(false, std::memory_order_release); }
  bool holding() const { return held_.load(std::memory_order_acquire); }
  size_t heldFrames() const { return heldFrames_.load(std::memory_order_acquire); }

private:
  void loop() {
    const size_t vs = static_cast<size_t>(host_.vectorSize());
    const int ic = in_.channels, oc = out_.channels;
    const double sr = in_.sampleRate;
    const size_t inFrames = in_.frames();
    auto base = Clock::now();
    size_t pos = 0, basePos = 0, held = 0;
    bool tail = false;
    while (!stop_.load()) {
      if (!tail && pos >= frames_) {  // the tail is paced from where it begins
        tail = true;
        base = Clock::now();
        basePos = pos + held;
      }
      if (realtime_ || tail) {
        double ahead = static_cast<double>(pos + held - basePos) / sr;
        std::this_thread::sleep_until(
            base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ahead)));
      }
      if (held_.load(std::memory_order_acquire)) {
        std::fill(inBlock_.begin(), inBlock_.end(), 0.0f);
        host_.perform(inBlock_.data(), ic, outBlock_.data());
        held += vs;
        heldFrames_.store(held, std::memory_order_release);
        continue;
      }
      for (size_t f = 0; f < vs; f++) {
        size_t at = loop_ && inFrames > 0 ? (pos + f) % inFrames : pos + f;
        for (int c = 0; c < ic; c++) {
          size_t k = at * ic + c;
          inBlock_[f * ic + c] = pos + f < frames_ && k < in_.samples.size() ? in_.samples[k] : 0.0f;
        }
      }
      const double cpu0 = threadCpuSeconds();
      const auto wall0 = Clock::now();
      host_.perform(inBlock_.data(), ic, outBlock_.data());
      if (pos < frames_ && pos / vs < costs_.size())
        costs_[pos / vs] = QuantumCost{float(threadCpuSeconds() - cpu0),
                                       float(std::chrono::duration<double>(Clock::now() - wall0).count())};
      for (size_t f = 0; f < vs && pos + f < frames_; f++)
        for (int c = 0; c < oc; c++) out_.samples[(pos + f) * oc + c] = outBlock_[f * oc + c];
      pos += vs;
      done_.store(std::min(pos, frames_), std::memory_order_release);
    }
  }

  Host& host_;
  const Signal& in_;
  Signal& out_;
  const size_t frames_;
  const bool realtime_;
  const bool loop_;
  std::vector<QuantumCost>& costs_;
  std::vector<float> inBlock_, outBlock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> held_;
  std::atomic<size_t> done_{0};
  std::atomic<size_t> heldFrames_{0};
  std::thread thread_;
};

bool readText(const std::string& path, std::string& out) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign((std::istreambuf_iterator<char>(in)), {});
  return true;
}

}  // namespace

bool run(const RunOptions& o, RunResult* result, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const auto wallStart = Clock::now();

  // Script first, so a mistake in it costs nothing.
  std::vector<ScriptLine> script;
  for (const std::string& l : o.lines) {
    std::vector<ScriptLine> one;
    std::string err;
    if (!parseScript(l, one, &err)) return fail("\"" + l + "\": " + err);
    for (ScriptLine& s : one) s.lineNo = 0;
    script.insert(script.end(), one.begin(), one.end());
  }
  if (!o.scriptFile.empty()) {
    std::string text, err;
    std::error_code ec;
    if (std::filesystem::is_directory(o.scriptFile, ec)) return fail("-s " + o.scriptFile + " is a folder, not a file");
    if (!readText(o.scriptFile, text)) return fail("cannot read " + o.scriptFile);
    if (!parseScript(text, script, &err)) return fail(o.scriptFile + ": " + err);
  }

  Signal input;
  std::string err;
  if (!o.input.empty()) {
    std::string warning;
    if (!readWav(o.input, input, &err, &warning)) return fail(err);
    if (!warning.empty()) fprintf(stderr, "qvhost: %s\n", warning.c_str());
    if (o.sampleRate > 0 && std::fabs(o.sampleRate - input.sampleRate) > 0.5)
      fprintf(stderr, "qvhost: %s is %.0f Hz; running at %.0f Hz without resampling\n", o.input.c_str(),
              input.sampleRate, o.sampleRate);
  } else {
    input = defaultSignal(o.sampleRate > 0 ? o.sampleRate : 48000.0);
  }
  if (o.sampleRate > 0) input.sampleRate = o.sampleRate;
  const double sr = input.sampleRate;
  // The output is held whole until it is written: a run longer than this
  // is refused before anything is made.
  constexpr double kMaxFrames = double(1 << 27);
  if (o.seconds > 0 && !(o.seconds * sr <= kMaxFrames)) {
    char why[200];
    snprintf(why, sizeof why, "--seconds %g at %g Hz is more audio than qvhost holds (at most %.0f frames)", o.seconds,
             sr, kMaxFrames);
    return fail(why);
  }
  const size_t frames = o.seconds > 0 ? static_cast<size_t>(std::llround(o.seconds * sr)) : input.frames();
  const double end = static_cast<double>(frames) / sr;
  double length = end;  // less when the script ends the run
  if (o.vectorSize <= 0) return fail("the vector size must be above 0");

  Host host;
  host.setEcho(o.echo);
  if (!o.fontDir.empty()) host.setFontDir(o.fontDir);
  host.setSampleRate(sr);
  if (!host.load(o.external, &err)) return fail(err);
  if (!host.create(o.className, o.hasRect ? &o.rect : nullptr, &err)) return fail(err);

  ScriptPlayer player;
  if (!player.start(host, script, end, &err)) return fail(err);
  // Runs what is due by t, and at once the lines a message that came out
  // released ("when"), so they are not a step late; never past an "end".
  auto advance = [&](double t) {
    host.advanceTo(std::min(t, player.endDue()));
    while (player.poll()) host.advanceTo(std::min(t, player.endDue()));
  };

  const int connected = o.inputs < 0 ? host.signalInlets() : o.inputs;
  if (!o.input.empty() && input.channels > connected)
    fprintf(stderr, "qvhost: %s has %d channels; only the first %d %s played\n", o.input.c_str(), input.channels,
            connected, connected == 1 ? "is" : "are");
  bool dsp = host.dspStart(sr, o.vectorSize, connected);
  Signal output;
  output.channels = dsp ? host.signalOutlets() : 0;
  output.sampleRate = sr;
  output.samples.assign(frames * static_cast<size_t>(output.channels), 0.0f);
  host.paint();  // a new box is shown
  advance(0);

  auto lastPaint = Clock::now();
  std::vector<double> paintTimes;
  std::vector<PaintCost> paints;
  auto paintIfAsked = [&](double now) {
    if (o.paintUntil >= 0 && now >= o.paintUntil) return;  // the box is out of sight from then on
    if (host.redrawWanted() && Clock::now() - lastPaint >= std::chrono::milliseconds(16)) {
      const double cpu0 = threadCpuSeconds();
      const auto wall0 = Clock::now();
      host.paint();
      if (result) {
        paintTimes.push_back(now);
        paints.push_back(PaintCost{now, float(threadCpuSeconds() - cpu0),
                                   float(std::chrono::duration<double>(Clock::now() - wall0).count())});
      }
      lastPaint = Clock::now();
    }
  };

  if (o.startWhen) {
    const auto giveUp = Clock::now() + std::chrono::minutes(2);
    while (!o.startWhen() && Clock::now() < giveUp) {
      paintIfAsked(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  if (dsp) {
    std::vector<QuantumCost> costs((frames + static_cast<size_t>(o.vectorSize) - 1) /
                                   static_cast<size_t>(o.vectorSize));
    const bool held = static_cast<bool>(o.inputWhen);
    AudioThread audio(host, input, output, frames, o.realtime, o.loop, held, costs);
    audio.start();
    double heldFor = 0;   // host time that passed before the input started
    size_t recorded = 0;  // output frames the main thread has seen recorded
    while (!player.ended()) {
      const size_t done = audio.done();
      if (held && frames > 0 && done == 0) {
        // Silence plays until inputWhen holds, and the host's clocks and
        // script run on the time it has taken.
        const double now = static_cast<double>(audio.heldFrames()) / sr;
        advance(now);
        if (player.ended()) break;
        paintIfAsked(now);
        if (audio.holding() && o.inputWhen(host)) audio.release();
        std::this_thread::sleep_for(std::chrono::microseconds(o.realtime ? 1000 : 200));
        continue;
      }
      heldFor = static_cast<double>(audio.heldFrames()) / sr;  // settled once the input has started
      recorded = done;
      const double now = heldFor + std::min(static_cast<double>(done) / sr, end);
      advance(now);
      if (player.ended()) break;
      paintIfAsked(now);
      if (o.onAdvance) o.onAdvance(now);
      if (done >= frames) break;
      std::this_thread::sleep_for(std::chrono::microseconds(o.realtime ? 1000 : 200));
    }
    if (!player.ended()) advance(heldFor + end);
    if (!o.png.empty() && !(host.paint() && host.writePng(o.png)))
      fprintf(stderr, "qvhost: could not paint the box into %s\n", o.png.c_str());
    host.destroy();  // while the audio thread still runs, as when a patch closes
    audio.stop();
    host.dspStop();
    if (player.ended()) {
      // The output ends where the script did; what the audio played since
      // (or before the input started) is not kept.
      const double at = std::llround((player.endedAt() - heldFor) * sr);
      const size_t kept = static_cast<size_t>(std::clamp(at, 0.0, static_cast<double>(recorded)));
      length = static_cast<double>(kept) / sr;
      output.samples.resize(kept * static_cast<size_t>(output.channels));
      costs.resize((kept + static_cast<size_t>(o.vectorSize) - 1) / static_cast<size_t>(o.vectorSize));
    }
    if (result) result->quanta = std::move(costs);
  } else {
    // No audio: time still passes, in real time when asked.
    for (double t = 0; t < end && !player.ended();) {
      t = std::min(end, t + 0.005);
      if (o.realtime)
        std::this_thread::sleep_until(wallStart +
                                      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(t)));
      advance(t);
      if (player.ended()) break;
      paintIfAsked(t);
      if (o.onAdvance) o.onAdvance(t);
    }
    if (player.ended()) length = player.endedAt();
    if (!o.png.empty() && !(host.paint() && host.writePng(o.png)))
      fprintf(stderr, "qvhost: could not paint the box into %s\n", o.png.c_str());
    host.destroy();
  }
  const std::string waiting = player.waitingFor();
  if (!waiting.empty())
    fprintf(stderr, "qvhost: the run ended still waiting for \"%s\"; %zu line%s after it never ran\n", waiting.c_str(),
            player.heldBack(), player.heldBack() == 1 ? "" : "s");

  if (!o.output.empty()) {
    if (!dsp)
      fprintf(stderr, "qvhost: %s has no audio; %s not written\n", host.loadedClass().c_str(), o.output.c_str());
    else if (!writeWav(o.output, output, &err))
      return fail(err);
  }
  double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
  if (o.echo) fprintf(stderr, "qvhost: %.3f s at %.0f Hz, vector %ld, in %.3f s\n", length, sr, o.vectorSize, wall);
  if (result) {
    result->output = std::move(output);
    result->lines = host.lines();
    result->outlets = host.outlets();
    result->wallSeconds = wall;
    result->paintTimes = std::move(paintTimes);
    result->paints = std::move(paints);
    result->waitingFor = waiting;
  }
  return true;
}

}  // namespace qvmax
