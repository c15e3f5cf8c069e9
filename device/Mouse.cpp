// The box's mouse methods and Live macros. Presses, drags, moves and macro
// values are not acted on: nothing reaches the page from the box this way.
#include "device/qvfx.h"

void qvfx_mousedown(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers) {
  (void)x, (void)patcherview, (void)pt, (void)modifiers;
}

void qvfx_mousedrag(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers) {
  (void)x, (void)patcherview, (void)pt, (void)modifiers;
}

void qvfx_mouseup(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers) {
  (void)x, (void)patcherview, (void)pt, (void)modifiers;
}

void qvfx_mousemove(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers) {
  (void)x, (void)patcherview, (void)pt, (void)modifiers;
}

void qvfx_macro(_qvfx* x, long k, double v) { (void)x, (void)k, (void)v; }
