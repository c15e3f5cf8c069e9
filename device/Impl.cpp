#include "device/Impl.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <thread>

#include <plutovg.h>

#include "library/log.h"

namespace {

constexpr int64_t kFrameNs = 16667000;  // 60 frames a second
constexpr double kControlsPollMs = 90;
constexpr double kThemePollMs = 1000;
constexpr double kSeenMs = 1500;  // painted this recently: the box is seen

int64_t steadyNs() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

double Impl::nowMs() { return double(steadyNs()) / 1e6; }

void* Impl::threadMain(void* p) {
  auto* impl = static_cast<Impl*>(p);
  int64_t deadline = steadyNs();
  while (!impl->stopping.load()) {
    impl->frameTick();
    if (impl->stopping.load()) break;
    deadline += kFrameNs;
    int64_t now = steadyNs();
    if (now >= deadline) deadline = now;  // a late frame is not caught up
    std::this_thread::sleep_for(std::chrono::nanoseconds(deadline - steadyNs()));
  }
  impl->workerEnded();
  release(impl);  // the last one out deletes the Impl
  return nullptr;
}

void Impl::post(std::function<void()> fn) {
  std::lock_guard<std::mutex> hold(queueMu);
  queue.push_back(std::move(fn));
}

void Impl::postPointer(const char* type, float x, float y, int buttons) {
  std::lock_guard<std::mutex> hold(queueMu);
  const bool move = std::strcmp(type, "pointermove") == 0;
  // Only the newest position of a move matters: a page slow to answer
  // gets one move per burst, not one per mouse event.
  if (move && !pointers.empty() && pointers.back().type == type && pointers.back().buttons == buttons) {
    pointers.back().x = x;
    pointers.back().y = y;
    return;
  }
  if (pointers.size() >= kMaxPointerEvents) pointers.pop_front();
  pointers.push_back(PointerEvent{type, x, y, buttons});
}

void Impl::runPosted() {
  std::vector<std::function<void()>> todo;
  {
    std::lock_guard<std::mutex> hold(queueMu);
    todo.swap(queue);
  }
  for (auto& fn : todo) {
    // Once the object is being freed, what is left is destroyed unrun.
    if (stopping.load()) break;
    fn();
  }
}

void Impl::drain() {
  runPosted();
  // Only the events waiting now: a mouse that keeps moving cannot hold up
  // the frame.
  size_t waiting;
  {
    std::lock_guard<std::mutex> hold(queueMu);
    waiting = pointers.size();
  }
  for (size_t i = 0; i < waiting && !stopping.load(); i++) {
    PointerEvent e;
    {
      std::lock_guard<std::mutex> hold(queueMu);
      if (pointers.empty()) break;  // a boot dropped them
      e = std::move(pointers.front());
      pointers.pop_front();
    }
    if (core) core->pointer(e.type.c_str(), e.x, e.y, e.buttons, 0);
    runPosted();  // what must not wait goes before the next event
  }
}

void Impl::run(const std::string& js) {
  post([this, js] {
    if (core) core->run(js);
  });
}

namespace {

// Marks the frame in progress for the main thread's stuck check.
struct FrameMark {
  explicit FrameMark(std::atomic<double>& since) : since(since) { since.store(Impl::nowMs()); }
  ~FrameMark() { since.store(0); }
  std::atomic<double>& since;
};

}  // namespace

void Impl::frameTick() {
  std::lock_guard<std::recursive_mutex> frameLock(engineMu);
  FrameMark mark(frameSince);
  drain();
  // Once the object is being freed, the worker starts nothing more in the
  // page: no hook, no tick, no engine poll.
  if (!core || stopping.load()) return;
  core->enter();
  double now = nowMs();
  // Once the object is being freed the page is interrupted at once (its stop
  // flag is ours) and nothing more of the frame is done.
  pushClock();
  pushFocus();
  pushSeen(now);
  if (stopping.load()) return;
  core->tick();
  if (stopping.load()) return;
  pollControls(now);
  if (stopping.load()) return;
  pollThemeAndSettings(now);
  if (stopping.load()) return;
  copyScreen();
}

void Impl::pushClock() {
  if (!clockDirty.exchange(false)) return;
  std::string js = "__qvLiveClock(" + fixed(user->tempo.load(), 4) + ", " + fixed(user->songTime.load(), 6) + ", " +
                   (user->playing.load() ? "true" : "false") + ")";
  if (js.size() > 160) js.resize(160);
  core->run(js);
}

void Impl::pushFocus() {
  int w = screenW.load(), h = screenH.load();
  if (w <= 40 || h <= 30 || (w == focusW && h == focusH)) return;
  focusW = w;
  focusH = h;
  char js[160];
  snprintf(js, sizeof js, "__qvDeliver({ qv: 'focus', mode: 'screen', fill: { w: %d, h: %d, solo: true } })", w, h);
  core->run(js);
}

void Impl::pushSeen(double now) {
  bool nowSeen = now - lastPaint.load() < kSeenMs;
  if (nowSeen == seen) return;
  seen = nowSeen;
  core->run(seen ? "__qvDeliver({ qv: 'seen', on: true })" : "__qvDeliver({ qv: 'seen', on: false })");
}

void Impl::pollControls(double now) {
  if (now - lastControlsPoll < kControlsPollMs) return;
  lastControlsPoll = now;
  std::string text = core->run("__qvLiveCtl()");
  if (text == lastControls) return;
  lastControls = text;
  std::vector<Ctl> list = parseControls(text);
  std::lock_guard<std::mutex> hold(uiMu);
  controls.swap(list);
  uiChanged = true;
}

void Impl::pollThemeAndSettings(double now) {
  if (now - lastThemePoll < kThemePollMs) return;
  lastThemePoll = now;
  std::map<std::string, std::string> colours = parseTheme(core->run("__qvLiveTheme()"));
  std::string settings = core->run("JSON.stringify(globalThis.__qvState || {})");
  // An error text is no settings: it is never published, sent or saved.
  bool publish = isSettings(settings) && settings != lastSettings;
  if (publish && settings.size() > kMaxPublishedSettings) {
    // The last state that fit stays published; said once while it lasts.
    if (!settingsTooLarge)
      flog("settings: %zu bytes, more than %zu; the state published before stays", settings.size(),
           kMaxPublishedSettings);
    settingsTooLarge = true;
    publish = false;
  } else if (publish) {
    settingsTooLarge = false;
  }
  {
    std::lock_guard<std::mutex> hold(uiMu);
    if (colours != theme) {
      theme.swap(colours);
      uiChanged = true;
    }
    if (publish) {
      lastSettings = settings;
      publishedState = currentId + "|" + settings;
      stateChanged = true;
    }
  }
  // What the page has, should it stick and be handed over.
  if (publish) noteRunning(currentId, settings);
}

void Impl::copyScreen() {
  if (!seen) return;
  // Every second seen frame, starting with the second.
  int taken = frame;
  frame = taken == INT_MAX ? 0 : taken + 1;
  if (taken % 2 == 0) return;
  plutovg_surface_t* surface = nullptr;
  float cssW = 0, cssH = 0;
  if (!core->screen(surface, cssW, cssH) || !surface) return;
  int w = plutovg_surface_get_width(surface);
  int h = plutovg_surface_get_height(surface);
  int stride = plutovg_surface_get_stride(surface);
  const unsigned char* data = plutovg_surface_get_data(surface);
  if (w <= 0 || h <= 0 || !data) return;
  std::lock_guard<std::mutex> hold(uiMu);
  // Row by row onto the end: a paint takes the picture by swapping buffers
  // and leaves this one empty, and appending within its capacity copies the
  // rows without first filling it with zeros.
  pixels.clear();
  pixels.reserve(size_t(w) * size_t(h));
  for (int r = 0; r < h; r++) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + size_t(r) * size_t(stride));
    pixels.insert(pixels.end(), row, row + w);
  }
  pixW = w;
  pixH = h;
  newFrame = true;
}
