// Live macros. Macro k drives the k-th knob, select or toggle of the page's
// control list (buttons and readouts take no number); a change made in the
// box to one of the first eight goes back out as macroval, so Live's macro
// follows the box. A change that came in as a macro is never echoed.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "device/Box.h"
#include "device/Impl.h"
#include "device/qvfx.h"

namespace {

constexpr unsigned long kEchoedMacros = 8;

}  // namespace

bool macroCapable(const Ctl& c) { return c.kind == "knob" || c.kind == "select" || c.kind == "toggle"; }

void qvfx_macro(_qvfx* x, long k, double v) {
  Impl& impl = *x->impl;
  std::unique_lock<std::mutex> hold(impl.uiMu);
  double value = std::isnan(v) ? 1 : std::clamp(v, 0.0, 1.0);
  long count = 0;
  Ctl* target = nullptr;
  for (Ctl& c : impl.controls) {
    if (!macroCapable(c)) continue;
    if (count++ == k) {
      target = &c;
      break;
    }
  }
  if (!target || std::fabs(target->v - value) < 0.0001) return;
  // The box shows the value at once; the page's next control list confirms it.
  target->v = value;
  std::string key = target->key;
  hold.unlock();
  if (key.empty()) return;
  sendCC(x, key, value);
  jbox_redraw(&x->ob.z_box);
}

void echoMacro(_qvfx* x, unsigned long index, double v) {
  Impl& impl = *x->impl;
  unsigned long k = 0;
  {
    std::lock_guard<std::mutex> hold(impl.uiMu);
    if (index >= impl.controls.size() || !macroCapable(impl.controls[index])) return;
    for (unsigned long i = 0; i < index; i++) k += macroCapable(impl.controls[i]);
  }
  if (k >= kEchoedMacros) return;
  t_atom atoms[2];
  atom_setlong(&atoms[0], long(k));
  atom_setfloat(&atoms[1], v);
  outlet_anything(x->outlet, gensym("macroval"), 2, atoms);
}
