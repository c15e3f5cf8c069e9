// Keeping a parameter's automation finite. A NaN that reaches a parameter (a
// value set to 0/0, a target or ramp towards NaN) would otherwise stay for
// good: a Target approaches its value from a NaN start forever, a ramp from a
// NaN start is NaN all along, and a later finite glide never arrives. A node
// calls mendAutomation before it fills the block: a non-finite event value,
// and a non-finite value the automation state already holds, read as the
// parameter's previous finite value. Audio-rate sources are added after the
// automation, so a node still holds a non-finite block value itself
// (holdFinite, QVHold.h) or leaves it to the parameter's range clamp.
#pragma once

#include <cmath>

#include "QVParam.h"

namespace qv {

// last: the previous finite value the node used for this parameter.
inline void mendAutomation(Param& p, float last) {
  for (ParamEvent& e : p.events)
    if (!std::isfinite(e.value)) e.value = last;
  if (!std::isfinite(p.value)) p.value = last;
  if (!std::isfinite(p.rampStartValue)) p.rampStartValue = last;
  if (p.targetActive) {
    if (!std::isfinite(p.targetStartValue)) p.targetStartValue = last;
    if (!std::isfinite(p.target)) p.target = last;
  }
}

// The lighter form for a node whose NaN value has an effect of its own while
// it lasts (a biquad falls silent): the NaN value and a NaN Set stay as they
// are, but a ramp or Target never starts from or heads for a NaN, so the next
// glide is heard.
inline void mendGlides(Param& p, float last) {
  for (ParamEvent& e : p.events)
    if (e.kind != EventKind::Set && !std::isfinite(e.value)) e.value = last;
  if (!std::isfinite(p.rampStartValue)) p.rampStartValue = last;
  if (p.targetActive) {
    if (!std::isfinite(p.targetStartValue)) p.targetStartValue = last;
    if (!std::isfinite(p.target)) p.target = last;
  }
}

}  // namespace qv
