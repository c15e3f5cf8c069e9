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

Impl::Impl(_qvfx* o, std::shared_ptr<UserState> shared)
    : owner(o), user(shared ? shared : std::make_shared<UserState>()) {
  if (!shared) user->writer = this;  // a handover names its fresh Impl itself
  gAlive.fetch_add(1);
}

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
  for (Impl* earlier : impl->retired) {
    earlier->freeing.store(true);  // what its page still answers goes nowhere now
    release(earlier);
  }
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
  freeing.store(true);
  if (!endWorker(stopWaitMs.load())) flog("stuck page left to end on its own");
}

bool Impl::stuckBehindBoot(double now) {
  // Under lifeMu, as the worker begins a boot: an interrupt is never asked
  // of the boot it was meant to let through.
  std::lock_guard<std::mutex> hold(lifeMu);
  if (const double outgoing = outgoingSince.load(); outgoing != 0) {
    // A switch asks the outgoing page for its settings, each call under a
    // limit of its own, and no waiting boot cuts that short: they are what
    // the user set last. Past both limits the page is stuck where no
    // interrupt reaches, and the user's pick goes to a fresh worker, with
    // or without a later choice waiting.
    return now - outgoing > 2 * outgoingLimitMs.load() + stuckMs.load();
  }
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
    // What the box shows until the fresh page has a picture of its own.
    std::lock_guard<std::mutex> hold(stuck.uiMu);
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
  screenW.store(stuck.screenW.load());
  screenH.store(stuck.screenH.load());
  lastPaint.store(stuck.lastPaint.load());
  stopWaitMs.store(stuck.stopWaitMs.load());
  stuckMs.store(stuck.stuckMs.load());
  entryLimitMs.store(stuck.entryLimitMs.load());
  outgoingLimitMs.store(stuck.outgoingLimitMs.load());
}

Impl* Impl::handOver(Impl*& slot) {
  auto* fresh = new Impl(owner, user);
  fresh->inherit(*this);
  fresh->retired.swap(retired);
  fresh->retired.push_back(this);
  {
    // The stuck page cannot be asked for its settings: what it had as far
    // as is known is filed for it. Should it be stuck in its flush at a
    // switch, what it answers once the call returns is newer than that, and
    // replaces it unless something is filed for the effect after this.
    // Then the settings given with boots that never got their page going:
    // the user asked for them later. From here on only the fresh worker's
    // pages file settings as usual.
    std::lock_guard<std::mutex> hold(user->mu);
    if (!user->runningId.empty()) user->file(user->runningId, user->runningSettings);
    user->runningId.clear();
    user->runningSettings.clear();
    handedAt = user->filings;
    // An empty id boots the last effect listed; which one that is, only a
    // boot finds out.
    for (const GivenBoot& g : givenWaiting)
      if (!g.id.empty()) user->file(g.id, g.settings);
    givenWaiting.clear();
    user->writer = fresh;
  }
  // The host's clock needs no carrying over: it lives in `user`, and the
  // fresh page is given it at its first frame after its boot.
  if (handingOver) handingOver(false);
  std::atomic_ref<Impl*>(slot).store(fresh);
  if (handingOver) handingOver(true);
  // Stopped without waiting: its page is interrupted as soon as its call
  // returns, and it tears the page down itself.
  endWorker(0);
  {
    // Kept until the object is freed, it needs its mirrors no more.
    std::lock_guard<std::mutex> hold(uiMu);
    pixels = {};
    controls = {};
  }
  std::string id, settings;
  {
    std::lock_guard<std::mutex> hold(user->mu);
    id = user->askedId;
    settings = user->askedSettings;
  }
  flog("stuck page left to end on its own; %s boots in a fresh worker", id.empty() ? "the last effect" : id.c_str());
  fresh->start();
  fresh->load(id, settings);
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
    std::map<std::string, std::string> theme;
    std::vector<uint32_t> pixels;
    std::vector<Ctl> controls;
    std::string state;
    {
      std::lock_guard<std::mutex> hold(old->uiMu);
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
  }
}
