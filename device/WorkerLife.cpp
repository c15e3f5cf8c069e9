// The life of an Impl and its worker: made with the object, stopped when it
// is freed, and replaced when a switch comes while the page is stuck inside
// one call into the runtime. The main thread never waits for such a page:
// its worker is left behind, tears the page down itself once the call
// returns, and deletes its Impl if the object has let go of it by then.
#include <chrono>

#include "device/Impl.h"
#include "library/log.h"

namespace {

std::atomic<int> gAlive{0};

}  // namespace

Impl::Impl(_qvfx* o) : owner(o) { gAlive.fetch_add(1); }

Impl::~Impl() {
  // Only the last holder gets here: the worker has ended, so nothing else
  // can reach the core, and the audio thread no longer renders it.
  {
    std::lock_guard<std::mutex> hold(audioMu);
    audioCore = nullptr;
  }
  {
    std::lock_guard<std::recursive_mutex> hold(engineMu);
    dropCore();
  }
  gAlive.fetch_sub(1);
}

int Impl::alive() { return gAlive.load(); }

bool Impl::start() {
  refs.fetch_add(1);  // the worker's
  threadRunning = startWorkerThread(thread, &Impl::threadMain, this);
  if (!threadRunning) refs.fetch_sub(1);
  return threadRunning;
}

void Impl::release(Impl* impl) {
  if (impl->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete impl;
}

void Impl::dispose(Impl* impl) {
  impl->stop();
  for (Impl* earlier : impl->retired) release(earlier);
  impl->retired.clear();
  release(impl);
}

void Impl::workerEnded() {
  bool tearDown;
  {
    std::lock_guard<std::mutex> hold(lifeMu);
    workerDone = true;
    tearDown = leftBehind;
  }
  lifeCv.notify_all();
  if (!tearDown) return;  // stop() joins this thread and tears down itself
  // Left behind: the object is gone and the host may be quitting, so what
  // the page's teardown still has to say goes to the log file only, never
  // into the host.
  pageLog.toConsole = false;
  {
    std::lock_guard<std::mutex> hold(audioMu);
    audioCore = nullptr;
  }
  std::lock_guard<std::recursive_mutex> hold(engineMu);
  dropCore();
}

bool Impl::awaitWorker(double ms) {
  std::unique_lock<std::mutex> hold(lifeMu);
  lifeCv.wait_for(hold, std::chrono::duration<double, std::milli>(ms), [this] { return workerDone; });
  if (!workerDone) leftBehind = true;
  return workerDone;
}

bool Impl::endWorker(double waitMs) {
  stopping.store(true);  // a page busy in script is interrupted at once
  bool ended = true;
  if (threadRunning) {
    ended = awaitWorker(waitMs);
    if (ended)
      joinWorkerThread(thread);
    else
      detachWorkerThread(thread);  // it ends on its own and tears its page down
    threadRunning = false;
  }
  {
    std::lock_guard<std::mutex> hold(audioMu);
    audioCore = nullptr;
  }
  if (ended) {
    std::lock_guard<std::recursive_mutex> hold(engineMu);
    dropCore();
  }
  return ended;
}

void Impl::stop() {
  if (!endWorker(stopWaitMs.load())) flog("stuck page left to end on its own");
}

bool Impl::stuckBehindBoot(double now) {
  // Under lifeMu, as the worker begins a boot: an interrupt is never asked
  // of the boot it was meant to let through.
  std::lock_guard<std::mutex> hold(lifeMu);
  const double since = frameSince.load();
  if (bootsWaiting.load() == 0 || since == 0 || now - since <= stuckMs.load()) return false;
  if (!interruptAsked.load() || interruptFor != since) {
    // A boot waits behind work that runs long. A page running script lets
    // go at once, and what it was doing is given up: the boot that waits
    // replaces it.
    interruptFor = since;
    interruptAt = now;
    interruptAsked.store(true);
    return false;
  }
  // The same work still runs: the page is inside a call no interrupt reaches.
  return now - interruptAt > stuckMs.load();
}

void Impl::inherit(Impl& stuck) {
  {
    std::lock_guard<std::mutex> hold(stuck.uiMu);
    savedSettings = stuck.savedSettings;
    // The stuck page cannot be asked for its settings: those it published
    // last are what it had. Until it has published any, what is published
    // is the page's before it, and what it booted with is kept already.
    size_t bar = stuck.publishedState.find('|');
    if (!stuck.currentId.empty() && stuck.statePublished && bar != std::string::npos &&
        isSettings(stuck.publishedState.substr(bar + 1)))
      savedSettings[stuck.currentId] = stuck.publishedState.substr(bar + 1);
    pixels = stuck.pixels;
    pixW = stuck.pixW;
    pixH = stuck.pixH;
    controls = stuck.controls;
    theme = stuck.theme;
    publishedState = stuck.publishedState;
    currentId = stuck.currentId;
    currentTitle = stuck.currentTitle;
    message = stuck.message;
    currentNo = stuck.currentNo;
    uiChanged = true;
  }
  size_t buffer;
  {
    std::lock_guard<std::mutex> hold(stuck.audioMu);
    buffer = stuck.inL.size();
  }
  inL.assign(buffer, 0.0f);
  inR.assign(buffer, 0.0f);
  outL.assign(buffer, 0.0f);
  outR.assign(buffer, 0.0f);
  sampleRate.store(stuck.sampleRate.load());
  tempo.store(stuck.tempo.load());
  songTime.store(stuck.songTime.load());
  playing.store(stuck.playing.load());
  clockDirty.store(tempo.load() > 0);
  screenW.store(stuck.screenW.load());
  screenH.store(stuck.screenH.load());
  lastPaint.store(stuck.lastPaint.load());
  stopWaitMs.store(stuck.stopWaitMs.load());
  stuckMs.store(stuck.stuckMs.load());
  entryLimitMs.store(stuck.entryLimitMs.load());
  outgoingLimitMs.store(stuck.outgoingLimitMs.load());
  started = stuck.started;
  askedId = stuck.askedId;
  askedSettings = stuck.askedSettings;
}

Impl* Impl::handOver(Impl*& slot) {
  auto* fresh = new Impl(owner);
  fresh->inherit(*this);
  fresh->retired.swap(retired);
  fresh->retired.push_back(this);
  // The host clock's messages may come on another thread. From here on they
  // reach the fresh Impl; one that reached this one after inherit read it
  // either sees the fresh one when it looks again (Live.cpp) or is seen
  // here, and is carried over unless a newer one reached the fresh Impl
  // first.
  const double tempo0 = fresh->tempo.load(), songTime0 = fresh->songTime.load();
  const bool playing0 = fresh->playing.load();
  std::atomic_ref<Impl*>(slot).store(fresh);
  // Carries now over to `to` while `to` still holds what was copied (seen).
  auto carry = [](auto& to, auto seen, auto now) { return now != seen && to.compare_exchange_strong(seen, now); };
  bool moved = carry(fresh->tempo, tempo0, tempo.load());
  moved |= carry(fresh->songTime, songTime0, songTime.load());
  moved |= carry(fresh->playing, playing0, playing.load());
  if (moved) fresh->clockDirty.store(true);
  // Stopped without waiting: its page is interrupted as soon as its call
  // returns, and it tears the page down itself.
  endWorker(0);
  {
    // Kept until the object is freed, it needs its mirrors no more.
    std::lock_guard<std::mutex> hold(uiMu);
    pixels = {};
    controls = {};
  }
  flog("stuck page left to end on its own; %s boots in a fresh worker",
       fresh->askedId.empty() ? "the last effect" : fresh->askedId.c_str());
  fresh->start();
  fresh->load(fresh->askedId, fresh->askedSettings);
  return fresh;
}

void Impl::trimRetired() {
  for (Impl* old : retired) {
    // Its worker holds a reference until its very end.
    if (old->trimmed || old->refs.load(std::memory_order_acquire) != 1) continue;
    old->trimmed = true;
    // Nothing but this thread reaches it now, and the audio thread, which
    // takes audioMu and finds no page. What it held is moved out under each
    // lock and freed after.
    std::vector<std::function<void()>> queue;
    std::deque<PointerEvent> pointers;
    {
      std::lock_guard<std::mutex> hold(old->queueMu);
      queue.swap(old->queue);  // boots it never began: destroyed unrun
      pointers.swap(old->pointers);
    }
    std::map<std::string, std::string> saved, theme;
    std::vector<uint32_t> pixels;
    std::vector<Ctl> controls;
    std::string state;
    {
      std::lock_guard<std::mutex> hold(old->uiMu);
      saved.swap(old->savedSettings);
      theme.swap(old->theme);
      pixels.swap(old->pixels);
      controls.swap(old->controls);
      state.swap(old->publishedState);
    }
    std::vector<float> buffers[4];
    {
      std::lock_guard<std::mutex> hold(old->audioMu);
      buffers[0].swap(old->inL);
      buffers[1].swap(old->inR);
      buffers[2].swap(old->outL);
      buffers[3].swap(old->outR);
    }
    old->lastControls = {};
    old->lastSettings = {};
    old->askedId = {};
    old->askedSettings = {};
  }
}
