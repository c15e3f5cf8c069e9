// The Live link: host tempo, song position and transport into atomics the
// worker pushes to the page, and the 30 ms clock that redraws the box, sends
// the state message and announces new effects.
#include <atomic>
#include <cmath>
#include <string>

#include "device/Impl.h"
#include "device/qvfx.h"
#include "library/updater.h"

namespace {

// The host's messages may come on another Max thread than the main one,
// which may swap in a fresh worker meanwhile (Impl::handOver). The values
// live in the object's record of what the user set, which every worker of
// it shares, so there is nothing to carry over. The flag goes to the worker
// in place now: one swapped in after this read gives its page the clock
// once its boot is done, and so reads these values.
UserState& userOf(_qvfx* x) { return *std::atomic_ref<Impl*>(x->impl).load()->user; }
void clockChanged(_qvfx* x) { std::atomic_ref<Impl*>(x->impl).load()->clockDirty.store(true); }

}  // namespace

void qvfx_tempo(_qvfx* x, double bpm) {
  UserState& user = userOf(x);
  if (!(bpm > 0) || std::fabs(bpm - user.tempo.load()) <= 0.001) return;
  user.tempo.store(bpm);
  clockChanged(x);
}

void qvfx_songtime(_qvfx* x, double beats) {
  UserState& user = userOf(x);
  user.songTime.store(beats);
  // While stopped the position waits for the next tempo or transport change.
  if (user.playing.load()) clockChanged(x);
}

void qvfx_playing(_qvfx* x, long on) {
  const bool running = on != 0;
  if (userOf(x).playing.exchange(running) != running) clockChanged(x);
}

void qvfx_tick(_qvfx* x) {
  // A switch that a page stuck in one call cannot start goes to a fresh
  // worker; the stuck one tears its page down when the call returns.
  if (x->impl->stuckBehindBoot(Impl::nowMs())) x->impl->handOver(x->impl);
  Impl* impl = x->impl;
  impl->trimRetired();
  bool redraw;
  std::string state;
  {
    std::lock_guard<std::mutex> hold(impl->uiMu);
    redraw = impl->newFrame || impl->uiChanged;
    impl->newFrame = impl->uiChanged = false;
    if (impl->stateChanged) {
      state = impl->publishedState;
      impl->stateChanged = false;
    }
  }
  if (redraw) jbox_redraw(&x->ob.z_box);
  if (!state.empty()) {
    t_atom a;
    atom_setsym(&a, gensym(state.c_str()));
    outlet_anything(x->outlet, gensym("state"), 1, &a);
  }
  if (gNewEffects.exchange(0) > 0) post("qv.fx~: new Quivern Effects arrived from %s", siteHost().c_str());
  clock_fdelay(x->clock, 30.0);
}
