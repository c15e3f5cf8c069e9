// Construction and destruction of a core, its clock, its log and the
// interrupt that keeps a stuck page from hanging the worker.
#include "native/core/Core.h"

#include <algorithm>
#include <chrono>

#include "native/core/audio/AudioState.h"
#include "native/core/canvas/CanvasState.h"
#include "native/core/page/Natives.h"
#include "native/core/page/Reader.h"

namespace qvcore {

// The chunk limit of render(): the engine's bus is sized to it.
static constexpr size_t kBusFrames = 4096;
// The page's JavaScript stack; the worker thread that runs pages has 16 MB.
static constexpr size_t kStackBytes = 8u << 20;
// The page's JavaScript heap: a page that runs away with memory fails with
// an out-of-memory error in the page instead of taking the host process down.
static constexpr size_t kHeapBytes = size_t(512) << 20;

double steadyMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Polled by the runtime every few thousand operations: ends the entry in
// progress once its deadline has passed (an uncatchable "interrupted" error
// that the entry reports like any other script error).
static int interruptPage(JSRuntime*, void* opaque) {
  auto* core = static_cast<Core*>(opaque);
  return core->stopRequested() || (core->deadlineMs > 0 && steadyMs() > core->deadlineMs);
}

CallGuard::CallGuard(Core& c) : core(c) {
  if (core.entryDepth++ == 0) core.deadlineMs = steadyMs() + core.entryLimitMs;
}

CallGuard::~CallGuard() {
  if (--core.entryDepth == 0) core.deadlineMs = 0;
}

Core::Core(std::string rootDir, double sampleRate, Reader fileReader, double dpr) : root(std::move(rootDir)) {
  canvasState = std::make_unique<CanvasState>();
  audioState = std::make_unique<AudioState>();
  audioState->engine = std::make_unique<qv::Engine>();
  qv::Engine* engine = audioState->engine.get();
  if (fileReader) {
    reader = std::move(fileReader);
  } else {
    std::string dir = root;
    reader = [dir](const std::string& path) { return defaultReader(dir, path); };
  }
  engine->sampleRate = sampleRate;
  engine->busL.assign(kBusFrames, 0.0f);
  engine->busR.assign(kBusFrames, 0.0f);
  engine->master.prepare(sampleRate);
  startMs = clock();
  lastPollMs = 0;

  rt = JS_NewRuntime();
  JS_SetMaxStackSize(rt, kStackBytes);
  JS_SetMemoryLimit(rt, kHeapBytes);
  JS_SetInterruptHandler(rt, interruptPage, this);
  ctx = JS_NewContext(rt);
  JS_SetContextOpaque(ctx, this);
  installNatives(ctx, std::clamp(dpr, 1.0, 3.0), sampleRate);
  loadFonts();
}

Core::~Core() {
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
  ctx = nullptr;
  rt = nullptr;
  CanvasState& canvasSide = *canvasState;
  AudioState& audioSide = *audioState;
  for (auto& [id, canvas] : canvasSide.canvases) {
    if (canvas->vg) plutovg_canvas_destroy(canvas->vg);
    if (canvas->surface) plutovg_surface_destroy(canvas->surface);
    canvas->vg = nullptr;
    canvas->surface = nullptr;
  }
  for (auto& [alias, face] : canvasSide.fonts) plutovg_font_face_destroy(face);
  reader = nullptr;
  canvasSide.fontData.clear();
  canvasSide.fonts.clear();
  freeEngineObjects();
  audioSide.watched.clear();
  audioSide.buffers.clear();
  audioSide.nodes.clear();
  canvasSide.canvases.clear();
  audioSide.engine.reset();
}

double Core::now() const { return clock() - startMs; }

void Core::setClock(std::function<double()> ms) {
  clock = std::move(ms);
  startMs = clock();
  lastPollMs = 0;
}

void Core::flushLog() {
  if (!logSink || pendingLog.empty()) return;
  std::vector<std::string> held;
  held.swap(pendingLog);
  for (const std::string& line : held) logSink(line);
}

void Core::log(const std::string& line) {
  if (!logSink) return;  // nobody listens: dropped, as the owner chose
  flushLog();
  logSink(line);
}

void Core::setEffect(bool on) { audioState->engine->effectMode = on; }

uint32_t Core::liveNodes() const { return audioState->engine->liveCount.load(std::memory_order_relaxed); }

float Core::enginePeak() const { return audioState->engine->peak.load(std::memory_order_relaxed); }

}  // namespace qvcore
