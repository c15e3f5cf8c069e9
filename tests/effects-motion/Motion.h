// Shared by the rhythm and movement effect tests (Paper Blades, Copy Tray,
// Night Train, Late Ear, Far Karaoke): measurements their cases share (the source level
// and pan behind a stereo panner, the pitch of a tone, the texts a screen
// draws).
#ifndef QV_TESTS_EFFECTS_MOTION_MOTION_H
#define QV_TESTS_EFFECTS_MOTION_MOTION_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/effects/EffectRig.h"

namespace qvtest {

// The same signal in both channels through a stereo panner: what the panner
// was given (a) and where it put it (p), from the two output amplitudes.
// For p >= 0 the left is a cos(p pi/2) and the right a (1 + sin(p pi/2)),
// mirrored for p < 0.
struct Panned {
  double a = 0, p = 0;
};
inline Panned unpan(double l, double r) {
  Panned out;
  double big = std::max(l, r);
  if (big <= 0) return out;
  out.a = (l * l + r * r) / (2 * big);
  double s = std::clamp(big / out.a - 1, 0.0, 1.0);
  out.p = (r >= l ? 1 : -1) * std::asin(s) * 2 / M_PI;
  return out;
}

// The frequency of a tone between t0 and t1 from its rising zero crossings
// (interpolated), 0 when fewer than two.
inline double pitch(const std::vector<float>& x, double sr, double t0, double t1) {
  size_t a = frameAt(sr, t0, x.size()), b = frameAt(sr, t1, x.size());
  double first = -1, last = -1;
  int n = 0;
  for (size_t i = a + 1; i < b; i++) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      double t = (double(i - 1) + x[i - 1] / (x[i - 1] - x[i])) / sr;
      if (first < 0) first = t;
      last = t;
      n++;
    }
  }
  return n >= 2 ? (n - 1) / (last - first) : 0;
}

// Records every text the effect's screen draws into __texts (the newest
// 5000); takeTexts() returns them joined by newlines and forgets them.
inline void watchTexts(Rig& rig) {
  rig.run(
      "(function () { const c = document.querySelector('.screen').getElementsByTagName('canvas')[0];"
      " const g = c.getContext('2d'); const fill = g.fillText; const texts = (globalThis.__texts = []);"
      " g.fillText = function spy(s) { texts.push(String(s)); if (texts.length > 5000) texts.splice(0, 2500);"
      " return fill.apply(g, arguments); }; return 1; })()");
}
inline std::string takeTexts(Rig& rig) {
  return rig.run(
      "(function () { const t = globalThis.__texts || []; const s = t.join('\\n'); t.length = 0; return s; })()");
}
inline bool hasLine(const std::string& texts, const std::string& line) {
  return ("\n" + texts + "\n").find("\n" + line + "\n") != std::string::npos;
}

// The text of one control in the device's control list.
inline std::string controlText(Rig& rig, const std::string& key) {
  rig.controls();
  return rig.run("(function () { const c = (__qvControls || []).filter((x) => x.key === '" + key +
                 "'); return c.length ? c[0].text : ''; })()");
}

}  // namespace qvtest

#endif
