// Effect boot: which effect runs, with which settings, in a fresh page core.
#include <memory>

#include "device/Impl.h"
#include "device/LiveGlue.h"
#include "ext.h"
#include "library/files.h"
#include "library/log.h"
#include "library/registry.h"

namespace {

constexpr double kDevicePixelRatio = 2.0;
constexpr char kEffectDir[] = "public/effects/fx/";
constexpr char kReadSettings[] = "JSON.stringify(globalThis.__qvState || {})";
// The kit reports a change 250 ms after it; asked to flush, it reports
// every pending change at once, inside this call.
constexpr char kFlushSettings[] = "__qvDeliver({ qv: 'flush' })";

}  // namespace

void Impl::load(const std::string& id, const std::string& settings) {
  {
    std::lock_guard<std::mutex> hold(uiMu);
    loading = true;
  }
  uint64_t given = 0;
  {
    std::lock_guard<std::mutex> hold(user->mu);
    user->askedId = id;
    user->askedSettings = settings;
    // Settings given with a boot are the user's from now on. Until the page
    // has them, a handover files them: the boot may be overtaken before it
    // begins, or its worker stuck before it gets that far.
    if (isSettings(settings)) {
      given = ++givenTickets;
      givenWaiting.push_back(GivenBoot{given, id, settings});
    }
  }
  bootsWaiting.fetch_add(1);
  post([this, id, settings, given] {
    beginBoot();
    boot(id, settings, given);
    forgetGiven(given);
  });
}

void Impl::beginBoot() {
  std::lock_guard<std::mutex> hold(lifeMu);
  bootsWaiting.fetch_sub(1);
  interruptAsked.store(false);
  // The boot is timed from its own start, not from the frame's.
  frameSince.store(nowMs());
}

void Impl::rateChanged() {
  std::string id, settings;
  {
    std::lock_guard<std::mutex> hold(uiMu);
    // Nothing booted and nothing queued: the first boot reads the new rate.
    if (currentId.empty() && !loading) return;
    // What to boot again: the boot queued or running, with the settings it
    // was asked with (it may not have reached the page yet, or may be cut
    // short for this one); else the effect that runs now, with the settings
    // filed for it.
    std::lock_guard<std::mutex> asked(user->mu);
    if (!loading) {
      user->askedId = currentId;
      user->askedSettings.clear();
    }
    id = user->askedId;
    settings = user->askedSettings;
    loading = true;
  }
  bootsWaiting.fetch_add(1);
  // Decided on the worker, after every boot queued before it: one that ran
  // to its end at the new rate needs no second one, and a newer choice is
  // never replaced by the effect that ran when the rate changed. A page
  // that runs the effect asked for gives its settings fresh to the boot.
  post([this, id, settings] {
    beginBoot();
    if (coreRate == sampleRate.load()) {
      std::lock_guard<std::mutex> hold(uiMu);
      loading = false;
      return;
    }
    boot(id, core && id == currentId ? "" : settings);
  });
}

void Impl::saveOutgoingSettings() {
  if (!core || currentId.empty()) return;
  markOutgoing(true);
  core->enter();
  core->entryLimitMs = outgoingLimitMs.load();
  // Each call has its limit, and only freeing the object cuts them shorter:
  // not a boot waiting behind them, nor a handover of this worker, after
  // which what the page answers is still the user's.
  core->stopFlag = &freeing;
  core->interruptFlag = nullptr;
  core->run(kFlushSettings);
  std::string settings = core->run(kReadSettings);
  const bool cut = core->lastRunCut;
  core->stopFlag = &stopping;
  core->interruptFlag = &interruptAsked;
  markOutgoing(false);
  if (settings.size() > kMaxPublishedSettings) settings = lastSettings;  // the last that was published
  fileOutgoing(currentId, settings, cut);
}

void Impl::markOutgoing(bool on) {
  // Under lifeMu, as the main thread's stuck check reads both.
  std::lock_guard<std::mutex> hold(lifeMu);
  const double now = nowMs();
  outgoingSince.store(on ? now : 0);
  if (!on) frameSince.store(now);
}

void Impl::noteRunning(const std::string& id, const std::string& settings, uint64_t given) {
  std::lock_guard<std::mutex> hold(user->mu);
  // In the same step: a handover files given settings while they wait, and
  // never after what the page has published since.
  std::erase_if(givenWaiting, [given](const GivenBoot& g) { return g.ticket == given; });
  if (user->writer != this) return;
  user->runningId = id;
  user->runningSettings = id.empty() ? std::string() : settings;
}

void Impl::forgetGiven(uint64_t given) {
  if (!given) return;
  std::lock_guard<std::mutex> hold(user->mu);
  std::erase_if(givenWaiting, [given](const GivenBoot& g) { return g.ticket == given; });
}

void Impl::fileOutgoing(const std::string& id, const std::string& settings, bool cut) {
  std::lock_guard<std::mutex> hold(user->mu);
  if (user->writer != this) {
    // Handed over while its page was asked: the page has answered since. Its
    // answer is newer than what the handover filed for it, but not than
    // anything filed for the effect after that.
    if (isSettings(settings) && !user->filedSince(id, handedAt)) user->file(id, settings);
    return;
  }
  if (isSettings(settings))
    user->file(id, settings);
  else if (cut && user->runningId == id)
    user->file(id, user->runningSettings);  // a slow page: what it published or was given
  // The page is on its way out: a handover from here on files nothing for it.
  user->runningId.clear();
  user->runningSettings.clear();
}

void Impl::fileGiven(const std::string& id, const std::string& settings) {
  if (!isSettings(settings)) return;
  std::lock_guard<std::mutex> hold(user->mu);
  if (user->writer == this) user->file(id, settings);
}

void Impl::dropCore() {
  if (!core) return;
  core->enter();
  core.reset();
  pageLog.flush();
}

void Impl::boot(const std::string& id, const std::string& settings, uint64_t given) {
  std::vector<Fx> list = listEffects();
  if (list.empty()) {
    flog("no effects found");  // the box alone may not be seen
    std::lock_guard<std::mutex> hold(uiMu);
    message = "no effects found";
    loading = false;
    uiChanged = true;
    return;
  }
  const Fx* chosen = &list.back();
  for (const Fx& f : list)
    if (f.id == id) chosen = &f;
  const Fx fx = *chosen;

  // Once the object has let go of this worker (freed, or handed over to a
  // fresh one), a boot starts nothing more: not the outgoing page's flush,
  // not a new page. The worker only tears its page down.
  if (stopping.load()) return;
  // A switch away from this object's page: its fresh settings stay here.
  // The id is currentId, written only on this thread.
  saveOutgoingSettings();
  {
    // Pointer events still waiting were aimed at the outgoing page's picture.
    std::lock_guard<std::mutex> hold(queueMu);
    pointers.clear();
  }
  {
    std::lock_guard<std::mutex> hold(audioMu);
    audioCore = nullptr;  // dry audio from here until the new core is handed over
  }
  dropCore();
  if (stopping.load()) return;
  // Settings given with the boot are what the page has until it publishes
  // its own: should it stick before then, in its boot or after, a handover
  // files them.
  noteRunning(isSettings(settings) ? fx.id : "", settings, given);

  const double rate = sampleRate.load();
  auto page = std::make_unique<qvcore::Core>("", rate, readAny, kDevicePixelRatio);
  page->stopFlag = &stopping;
  page->interruptFlag = &interruptAsked;
  if (entryLimitMs.load() > 0) page->entryLimitMs = entryLimitMs.load();
  page->setEffect(true);
  page->logSink = [this](const std::string& line) {
    if (stopping.load()) pageLog.toConsole = false;  // the object is gone: the log file only
    pageLog.line(line, nowMs());
  };
  if (coreMade) coreMade(*page);
  const double t0 = nowMs();

  std::string state = settings;
  if (state.empty()) {
    std::lock_guard<std::mutex> hold(user->mu);
    auto saved = user->savedSettings.find(fx.id);
    state = saved != user->savedSettings.end() ? saved->second : "{}";
  }
  std::string extra = "{\"no\":" + general(fx.no) + "}";
  std::string err;
  const bool booted = page->bootFile(kEffectDir + fx.file, fx.title, err, state, fx.theme, 1.0, "", 0.5, extra);
  // The Live glue is part of the boot: no page runs without its hooks.
  if (booted && !stopping.load()) page->run(kLiveGlue);
  // A boot cut short because the object is being freed (or this worker was
  // left behind) did not fail: it was stopped, and nobody waits for it.
  const bool stopped = stopping.load();
  // Nor did one the page let go of for a newer boot, in its scripts or in
  // its glue: the newer one comes next, and a rate change queued behind it
  // boots it again.
  const bool cut = !stopped && interruptAsked.load();
  if (!booted || stopped || cut) {
    coreRate = cut ? 0 : rate;
    if (cut) {
      // The page has answered: tearing it down is new work, timed afresh.
      frameSince.store(nowMs());
      // It never got to them, nor will the boot that replaces it.
      fileGiven(fx.id, settings);
    }
    if (!booted && !stopped && !cut) {
      ::post("qv.fx~: %s did not start: %s", fx.title.c_str(), err.c_str());
      flog("boot %s FAILED: %s", fx.file.c_str(), err.c_str());
    }
    page->enter();
    page.reset();
    pageLog.flush();
    if (booted || stopped || cut) return;
    // The old page is gone: its picture and controls must not be shown as
    // if it still ran. currentId stays, so a rate change re-boots it.
    std::lock_guard<std::mutex> hold(uiMu);
    message = fx.title + " did not start";
    loading = false;
    pixels.clear();
    pixW = pixH = 0;
    newFrame = false;
    controls.clear();
    uiChanged = true;
    return;
  }

  flog("boot %s at %.0f Hz in %.0f ms (state %d bytes)", fx.file.c_str(), rate, nowMs() - t0, int(state.size()));
  if (user->tempo.load() > 0) clockDirty.store(true);  // the new page gets the host clock on its first frame

  core = std::move(page);
  coreRate = rate;
  focusW = focusH = 0;
  lastControls.clear();
  lastSettings.clear();
  settingsTooLarge = false;
  seen = true;
  lastThemePoll = lastControlsPoll = 0;  // the next frame polls at once and publishes the new state
  {
    std::lock_guard<std::mutex> hold(audioMu);
    // A worker left behind hands nothing to the audio thread.
    if (!stopping.load()) audioCore = core.get();
  }
  std::lock_guard<std::mutex> hold(uiMu);
  currentId = fx.id;
  currentTitle = fx.title;
  currentNo = fx.no;
  message.clear();
  loading = false;
  pixels.clear();
  pixW = pixH = 0;
  controls.clear();
  theme.clear();
  uiChanged = true;
}
