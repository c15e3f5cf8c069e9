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

// The host clock's messages may come on another Max thread than the main
// one, which may swap in a fresh worker meanwhile (Impl::handOver). A
// message that reached the worker swapped out is given to the fresh one as
// well: either it sees the swap when it looks again, or the swap, which
// looks at the old worker after it, carries the value over.
Impl* implOf(_qvfx* x) { return std::atomic_ref<Impl*>(x->impl).load(); }

template <typename Apply>
void toWorker(_qvfx* x, Apply apply) {
  Impl* impl = implOf(x);
  apply(*impl);
  if (Impl* now = implOf(x); now != impl) apply(*now);
}

}  // namespace

void qvfx_tempo(_qvfx* x, double bpm) {
  toWorker(x, [bpm](Impl& impl) {
    if (!(bpm > 0) || std::fabs(bpm - impl.tempo.load()) <= 0.001) return;
    impl.tempo.store(bpm);
    impl.clockDirty.store(true);
  });
}

void qvfx_songtime(_qvfx* x, double beats) {
  toWorker(x, [beats](Impl& impl) {
    impl.songTime.store(beats);
    // While stopped the position waits for the next tempo or transport change.
    if (impl.playing.load()) impl.clockDirty.store(true);
  });
}

void qvfx_playing(_qvfx* x, long on) {
  const bool running = on != 0;
  toWorker(x, [running](Impl& impl) {
    if (impl.playing.exchange(running) != running) impl.clockDirty.store(true);
  });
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
