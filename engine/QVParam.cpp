#include "QVParam.h"

#include <algorithm>
#include <cmath>

namespace qv {

Param::Param(const char* paramName, float defaultValue, float lo, float hi)
    : name(paramName ? paramName : ""), value(defaultValue), min(lo), max(hi), rampStartValue(defaultValue) {
  events.reserve(kMaxEvents);
  sources.reserve(4);
}

// Drops the earliest event when the list is full, then inserts e after every
// event due at or before it, so events of equal time keep their arrival order.
void Param::place(const ParamEvent& e) {
  if (events.size() >= kMaxEvents) events.erase(events.begin());
  auto at =
      std::upper_bound(events.begin(), events.end(), e.time, [](double t, const ParamEvent& x) { return t < x.time; });
  events.insert(at, e);
}

void Param::insert(const ParamEvent& e, double now) {
  const bool ramp = e.kind == EventKind::Linear || e.kind == EventKind::Exponential;
  // A first ramp starts from the present value at the present time.
  if (ramp && !automated && events.empty() && !targetActive) {
    rampStartTime = now;
    rampStartValue = value;
  }
  automated = true;
  place(e);
}

void Param::setNow(float v, double now) {
  automated = true;
  place(ParamEvent{EventKind::Set, now, v, 0.0});
}

void Param::cancel(double t) {
  std::erase_if(events, [t](const ParamEvent& e) { return e.time >= t; });
  if (targetActive && targetStartTime >= t) targetActive = false;
}

void Param::consume(const ParamEvent& e) {
  if (e.kind == EventKind::Target) {
    targetActive = true;
    target = e.value;
    timeConstant = e.timeConstant;
    targetStartTime = e.time;
    targetStartValue = value;
    rampStartTime = e.time;
    rampStartValue = value;
  } else {
    value = e.value;
    targetActive = false;
    rampStartTime = e.time;
    rampStartValue = e.value;
  }
}

float Param::valueAt(double t) {
  while (!events.empty() && events.front().time <= t) {
    consume(events.front());
    events.erase(events.begin());
  }

  if (!events.empty() && (events.front().kind == EventKind::Linear || events.front().kind == EventKind::Exponential)) {
    const ParamEvent& e = events.front();
    if (targetActive) {
      // A ramp after a Target in progress starts from where the Target got to.
      targetActive = false;
      rampStartTime = t;
      rampStartValue = value;
    }
    const double d = e.time - rampStartTime;
    // The fraction of the ramp done, as the engine's block path computes it.
    const double f = d > 0.0 ? (t - rampStartTime) * (1.0 / d) : 1.0;
    const double s = rampStartValue;
    const double end = e.value;
    double v;
    if (e.kind == EventKind::Linear)
      v = s + (end - s) * f;
    else if (s != 0.0 && (s > 0.0) == (end > 0.0))
      v = s * std::pow(end / s, f);
    else
      v = s;  // no exponential path between these values: hold, then jump
    value = static_cast<float>(v);
    return value;
  }

  if (targetActive) {
    // A time constant of zero (or less) reaches the target at once.
    if (!(timeConstant > 0.0)) {
      value = target;
      return value;
    }
    const double v =
        target + (static_cast<double>(targetStartValue) - target) * std::exp(-(t - targetStartTime) / timeConstant);
    value = static_cast<float>(v);
  }
  return value;
}

}  // namespace qv
