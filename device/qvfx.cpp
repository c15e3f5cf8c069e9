// The qv.fx~ object's life, its help texts, its DSP set-up and its perform
// routine on Max's audio thread.
#include "device/qvfx.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "device/Box.h"
#include "device/Impl.h"
#include "library/log.h"
#include "library/pack.h"
#include "library/updater.h"

t_class* s_class = nullptr;

const char* const kAssistLeftIn =
    "(signal) left in; messages: restore, effect, next, prev, macro, tempo, songtime, playing";
const char* const kAssistRightIn = "(signal) right in";
const char* const kAssistLeftOut = "(signal) left out";
const char* const kAssistRightOut = "(signal) right out";
const char* const kAssistMessageOut = "state <id|settings>, macroval <k> <0\u20131>";

namespace {

constexpr double kClockMs = 30.0;
constexpr double kDefaultRate = 48000.0;
constexpr long kBoxFlags = JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_DRAWINLAST | JBOX_GROWBOTH | JBOX_HILITE;

void copyDry(const double* inL, const double* inR, double** outs, long n) {
  std::copy(inL, inL + n, outs[0]);
  std::copy(inR, inR + n, outs[1]);
}

}  // namespace

void* qvfx_new(t_symbol* s, long argc, t_atom* argv) {
  (void)s;
  t_dictionary* d = object_dictionaryarg(argc, argv);
  if (!d) return nullptr;
  auto* x = static_cast<_qvfx*>(object_alloc(s_class));
  if (!x) return nullptr;

  jbox_new(&x->ob.z_box, kBoxFlags, argc, argv);
  x->ob.z_box.b_firstin = reinterpret_cast<t_object*>(x);
  z_jbox_dsp_setup(&x->ob, 2);
  // Each new outlet becomes the leftmost: message, then right, then left.
  x->outlet = outlet_new(x, nullptr);
  outlet_new(x, "signal");
  outlet_new(x, "signal");
  x->ob.z_misc |= Z_NO_INPLACE;

  x->impl = new Impl(x);
  double sr = sys_getsr();
  x->impl->sampleRate.store(sr > 0 ? sr : kDefaultRate);

  x->screenRect = x->imageRect = x->chooserRect = x->prevRect = x->nextRect = x->updateRect = t_rect{0, 0, 0, 0};
  x->bannerUntil = 0;
  x->pageSize[0] = x->pageSize[1] = 0;
  x->dragIndex = -1;
  x->dragValue = 0;
  x->dragY = 0;
  x->pressedIndex = -1;
  x->kept = nullptr;

  attr_dictionary_process(x, d);
  jbox_ready(&x->ob.z_box);

  x->impl->start();  // without a worker no page boots and the audio stays dry
  flog("new qv.fx~ (%d files carried)", kQVPackCount);

  x->clock = clock_new(x, (method)(void (*)(void))qvfx_tick);
  clock_fdelay(x->clock, kClockMs);

  static std::once_flag updaterOnce;
  std::call_once(updaterOnce, startUpdater);
  return x;
}

void qvfx_free(_qvfx* x) {
  z_jbox_dsp_free(&x->ob);  // the audio thread lets go of the object first
  if (x->clock) {
    clock_unset(x->clock);
    object_free(x->clock);
    x->clock = nullptr;
  }
  if (x->impl) {
    // Returns without waiting for a page stuck in a call into the runtime.
    Impl::dispose(x->impl);
    x->impl = nullptr;
  }
  forgetKept(x);
  jbox_free(&x->ob.z_box);
}

void qvfx_assist(_qvfx* x, void* box, long m, long a, char* text) {
  (void)x;
  (void)box;
  const char* t;
  if (m == 1)
    t = a == 0 ? kAssistLeftIn : kAssistRightIn;
  else
    t = a == 0 ? kAssistLeftOut : a == 1 ? kAssistRightOut : kAssistMessageOut;
  snprintf(text, 256, "%s", t);
}

void qvfx_dsp64(_qvfx* x, t_object* dsp64, short* count, double samplerate, long maxvectorsize, long flags) {
  (void)flags;
  Impl* impl = x->impl;
  {
    std::lock_guard<std::mutex> hold(impl->audioMu);
    size_t size = 2 * size_t(std::max(64L, maxvectorsize));
    impl->inL.assign(size, 0.0f);
    impl->inR.assign(size, 0.0f);
    impl->outL.assign(size, 0.0f);
    impl->outR.assign(size, 0.0f);
  }
  // A page core is built for one rate: a new rate means a new core.
  if (samplerate > 0 && std::fabs(samplerate - impl->sampleRate.load()) > 0.5) {
    impl->sampleRate.store(samplerate);
    impl->rateChanged();
  }
  int connected = (count ? count[0] : 0) + (count ? count[1] : 0);
  flog("dsp: %.0f Hz, vector %ld, %d in connected", samplerate, maxvectorsize, connected);
  object_method(dsp64, gensym("dsp_add64"), x, qvfx_perform64, 0L, nullptr);
}

void qvfx_perform64(_qvfx* x, t_object* dsp64, double** ins, long numins, double** outs, long numouts,
                    long sampleframes, long flags, void* userparam) {
  (void)dsp64;
  (void)flags;
  (void)userparam;
  if (numouts < 2 || sampleframes <= 0) return;
  if (numins < 1) {
    std::fill(outs[0], outs[0] + sampleframes, 0.0);
    std::fill(outs[1], outs[1] + sampleframes, 0.0);
    return;
  }
  const long n = sampleframes;
  const double* inL = ins[0];
  const double* inR = numins > 1 ? ins[1] : ins[0];  // one input feeds both sides
  // The main thread swaps in a fresh worker when a stuck one cannot start a
  // switch; the one swapped out stays alive until the object is freed.
  Impl* impl = std::atomic_ref<Impl*>(x->impl).load(std::memory_order_acquire);

  // Never wait here: a busy lock means a boot or a DSP set-up is under
  // way, and the block passes through dry. The guard unlocks on every exit.
  std::unique_lock<std::mutex> hold(impl->audioMu, std::try_to_lock);
  if (!hold.owns_lock() || !impl->audioCore || impl->inL.size() < size_t(n)) {
    copyDry(inL, inR, outs, n);
    return;
  }
  float* fl = impl->inL.data();
  float* fr = impl->inR.data();
  float* ol = impl->outL.data();
  float* orr = impl->outR.data();
  for (long i = 0; i < n; i++) {
    fl[i] = float(inL[i]);
    fr[i] = float(inR[i]);
  }
  impl->audioCore->render(ol, orr, int(n), fl, fr);
  for (long i = 0; i < n; i++) {
    outs[0][i] = double(ol[i]);
    outs[1][i] = double(orr[i]);
  }
}
