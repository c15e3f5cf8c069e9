// qvcore::Core: the host of one page. It owns the page's QuickJS-ng runtime
// and context and the page's two sides: its canvases and fonts
// (canvas/CanvasState.h) and its audio engine with the id maps through which
// the page's audio objects are found natively (audio/AudioState.h).
//
// Threads: every operation runs on the owning object's worker thread, except
// render(), which runs on the audio thread and touches only the engine. A core
// may be destroyed on another thread than the one that made it; that thread
// calls enter() first.
#ifndef QVCORE_CORE_H
#define QVCORE_CORE_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <plutovg.h>
#include <quickjs.h>

#include "native/core/page/CLocale.h"

namespace qvcore {

struct AudioState;
struct CanvasState;

// The steady clock in milliseconds, with its fraction.
double steadyMs();

using Reader = std::function<std::string(const std::string&)>;
using Sink = std::function<void(const std::string&)>;

class Core {
public:
  Core(std::string root, double sampleRate, Reader reader, double dpr);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Script evaluation (page/Eval.cpp).
  bool evalSource(const std::string& src, const std::string& fileName, std::string& err);
  bool eval(const std::string& name, std::string& err);
  // The snippet's value as text, or "error: " and what it threw.
  std::string run(const std::string& src);
  // Points the runtime's stack check at the calling thread; a thread that
  // drives or destroys a core it did not make calls it first. (CallGuard,
  // below, is another matter: the deadline and locale of one entry.)
  void enter();
  int runJobs();

  // Page boot (page/PageBoot.cpp).
  bool bootFile(const std::string& file, const std::string& name, std::string& err, const std::string& state,
                const std::string& skin, double seed, const std::string& insertFile, double insertMix,
                const std::string& extra);
  // Machine page No. n of this week's catalogue (page/PageBoot.cpp).
  bool boot(int n, std::string& err, const std::string& state, const std::string& skin, const std::string& insertFile,
            double insertMix);
  // The browser environment, then each listed page script in order; stops
  // at the first that fails. Each boot also stops, with the error "stopped",
  // between two of its scripts once the owner's stop flag is set.
  bool bootPage(const std::vector<std::string>& scripts, std::string& err);
  // Calls the page's global function name with (id, meta parsed as JSON,
  // an ArrayBuffer copy of the bytes) (page/CallBytes.cpp). What fails is
  // logged as "<name>: <error>".
  void callBytes(const std::string& name, int id, const std::string& meta, const uint8_t* bytes, size_t length);

  // Per-frame entry points (page/Frame.cpp, page/Render.cpp).
  void tick();
  void pointer(const char* type, float x, float y, int buttons, int screen);
  bool screen(plutovg_surface_t*& surface, float& w, float& h);
  bool screen2(plutovg_surface_t*& surface, float& w, float& h);
  void setEffect(bool on);
  uint32_t liveNodes() const;
  float enginePeak() const;
  void render(float* outL, float* outR, int n, const float* inL, const float* inR);
  void render(float* outL, float* outR, int n);

  // Frees what the engine handed back and answers the page
  // (audio/Poll.cpp); called by tick().
  int pollEngine();
  // Turns a batch of the page's Web Audio operations into engine commands
  // (audio/AudioBridge.cpp); __qv.audio calls it.
  void audio(JSValueConst ops);

  // Milliseconds on the page's clock since the core was made (or since
  // setClock).
  double now() const;
  // Hands the page a clock of its own, read in milliseconds; page time
  // starts again from 0 on it. Tests step such a clock so that the page's
  // time (performance.now, its timers, the cost of a frame, the engine
  // poll's cadence) never depends on how busy the machine is.
  void setClock(std::function<double()> ms);

  // Hands a line to the log sink; without one it is dropped.
  void log(const std::string& line);
  // Delivers the lines composed before the owner could set a log sink.
  void flushLog();

  Sink appSink;
  Sink logSink;
  std::string root;
  JSRuntime* rt = nullptr;
  JSContext* ctx = nullptr;
  // The page's two sides. Each is complete only where its own header is
  // included, so canvas code cannot reach the engine, nor audio code a
  // canvas.
  std::unique_ptr<CanvasState> canvasState;
  std::unique_ptr<AudioState> audioState;
  Reader reader;
  // The page's clock (the steady clock unless setClock gave another) and
  // its reading when page time was 0. The interrupt deadline below always
  // runs on the steady clock: it guards the real thread, not page time.
  std::function<double()> clock = steadyMs;
  double startMs = 0;
  double lastPollMs = 0;

  // How long one native entry into the page (boot, tick, pointer, run, ...)
  // may run before the runtime interrupts it. Generous: a page that hits it
  // is stuck, and the device must not hang on it.
  double entryLimitMs = 3000;

  // Interrupt deadline of the entry in progress (steady-clock ms; 0: none)
  // and how deeply entries are nested (only the outermost sets a deadline).
  double deadlineMs = 0;
  int entryDepth = 0;

  // The owner's stop flag, when it has one: once it is set (any thread), the
  // page is interrupted at its next check and long native loops stop, so a
  // page hung in a hook cannot hold up the thread that frees its owner.
  const std::atomic<bool>* stopFlag = nullptr;
  // The owner's request to end what the page is running now, when it has
  // one: while it is set (any thread) the page is interrupted the same way,
  // but the owner goes on with the page or the next one once it returns.
  const std::atomic<bool>* interruptFlag = nullptr;
  bool stopRequested() const {
    return (stopFlag && stopFlag->load(std::memory_order_relaxed)) ||
           (interruptFlag && interruptFlag->load(std::memory_order_relaxed));
  }
  // Whether the last run() was cut short by an interrupt (its entry limit,
  // or the owner's stop or interrupt) rather than ending or throwing: its
  // error text says nothing of the page's own answer.
  bool lastRunCut = false;
  // Whether exc is the interruption the owner asked for by setting its stop
  // or interrupt flag: no error of the page, and not worth a log line.
  bool interruptedByOwner(JSValueConst exc) const { return stopRequested() && JS_IsUncatchableError(exc); }

  // Lines composed before a log sink was set (the missing-font warning).
  std::vector<std::string> pendingLog;

  // Set while __qvDeliver fails, so the fault is logged once, not per poll.
  bool deliverFailing = false;
  // Set while __qvScreen (or __qvScreen2) throws, for the same reason: the
  // device asks for the screen about 30 times a second.
  bool screenFailing = false;
  bool screen2Failing = false;

private:
  bool evalUnlessStopped(const std::string& name, std::string& err);  // page/PageBoot.cpp
  bool evalPageScripts(std::string& err);                             // page/PageBoot.cpp
  void loadFonts();                                                   // canvas/Fonts.cpp
  void freeEngineObjects();                                           // audio/Teardown.cpp
  int drainJobs();
  bool callScreenHook(const char* hook, bool& failing, plutovg_surface_t*& surface, float& w, float& h);
};

// Marks one native entry into the page: the outermost one arms the
// interrupt deadline, and it is disarmed when that one returns. Page code
// runs under the "C" locale whatever locale the host has set.
class CallGuard {
public:
  explicit CallGuard(Core& core);
  ~CallGuard();
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

private:
  Core& core;
  CLocaleScope locale;
};

}  // namespace qvcore

#endif
