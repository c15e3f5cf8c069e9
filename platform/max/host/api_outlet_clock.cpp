// Outlets and clocks of our Max API. What an outlet sends is recorded and
// printed with its time; clocks are entries of the host's scheduler, run on
// its main thread.
#include <cmath>

#include "runtime.h"

using namespace qvmax;

extern "C" {

void* outlet_new(void* x, const char* type) {
  ObjInfo* oi = rt().objInfo(x);
  if (!oi) return nullptr;
  auto o = std::make_unique<OutletRec>();
  o->owner = static_cast<t_object*>(x);
  o->type = type ? gensym(type) : nullptr;
  OutletRec* raw = o.get();
  oi->outlets.insert(oi->outlets.begin(), std::move(o));  // each new outlet is the leftmost
  return raw;
}

void* outlet_anything(void* o, t_symbol* s, short ac, t_atom* av) {
  if (!o) return nullptr;
  rt().outletMessage(static_cast<OutletRec*>(o), s, ac, av);
  return nullptr;
}

void* clock_new(void* x, method fn) {
  auto* c = new ClockObj{};
  rt().internalObject(&c->ob, rt().clockClass);
  c->owner = x;
  c->fn = fn;
  std::lock_guard<std::mutex> lk(rt().schedMu);
  c->id = rt().nextClockId++;
  rt().clocks[c->id] = c;
  return c;
}

void clock_fdelay(void* c, double ms) {
  auto* clock = static_cast<ClockObj*>(c);
  if (!clock) return;
  if (!(ms > 0)) ms = 0;  // negative or not a number: as soon as possible
  std::lock_guard<std::mutex> lk(rt().schedMu);
  clock->armSeq = rt().scheduleLocked(rt().schedNow.load() + ms / 1000.0, clock->id, nullptr);
}

void clock_unset(void* c) {
  auto* clock = static_cast<ClockObj*>(c);
  if (!clock) return;
  std::lock_guard<std::mutex> lk(rt().schedMu);
  clock->armSeq = 0;
}

}  // extern "C"
