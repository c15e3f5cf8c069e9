// Audio boxes of our Max API: signal inlets, the perform routine's
// registration and leaving the signal chain.
#include "runtime.h"

using namespace qvmax;

extern "C" {

void class_dspinitjbox(t_class* c) {
  if (ClassInfo* ci = rt().info(c)) ci->dsp = true;
}

void z_jbox_dsp_setup(t_pxjbox* x, long nsignals) {
  if (ObjInfo* oi = rt().objInfo(x)) oi->signalInlets = nsignals < 0 ? 0 : nsignals;
}

void z_jbox_dsp_free(t_pxjbox* x) {
  // Main thread: when this returns the audio thread has let go of the box.
  if (rt().chain && rt().chain->target == &x->z_box.b_ob) rt().deactivate();
}

float sys_getsr(void) { return float(rt().sampleRate.load()); }

void dsp_add64(t_object* dsp64, t_object* x, t_perfroutine64 f, long flags, void* userparam) {
  object_method(dsp64, gensym("dsp_add64"), x, reinterpret_cast<void*>(f), reinterpret_cast<void*>(intptr_t(flags)),
                userparam);
}

}  // extern "C"
