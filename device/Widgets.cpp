// The native controls the box draws in its grid, mirroring the page's
// control list: knobs, toggles, selects, buttons, and anything else (a
// readout) as its text.
#include <algorithm>
#include <cmath>

#include "device/Box.h"
#include "device/qvfx.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Angles grow clockwise because y points down: the sweep starts at 135 degrees and covers 270,
// leaving a gap of 90 at the bottom.
constexpr double kKnobStart = 3 * kPi / 4;  // down-left; the sweep runs clockwise to down-right
constexpr double kKnobSweep = 3 * kPi / 2;

// The Max call takes the full width and height of the corner oval, so the radius is doubled: 5
// becomes 10 by 10.
void roundRect(t_jgraphics* g, double x, double y, double w, double h, double radius) {
  jgraphics_rectangle_rounded(g, x, y, w, h, 2 * radius, 2 * radius);
}

// Max takes the colour by a pointer that is not const (it only reads it).
void setColour(t_jgraphics* g, t_jrgba c) { jgraphics_set_source_jrgba(g, &c); }

// NaN is caught before the clamp, which would let it through and spoil the angle and both needle
// ends.
void drawKnob(t_jgraphics* g, const BoxColours& c, const Ctl& ctl) {
  // A value that is not a number is drawn full, as 1.
  double v = std::isnan(ctl.v) ? 1 : std::clamp(ctl.v, 0.0, 1.0);
  // A value of 0.5 gives 135 + 135 = 270 degrees, so the needle points straight up.
  double a = v * kKnobSweep + kKnobStart;
  double cx = ctl.x + ctl.w / 2, cy = ctl.y + 31;
  jgraphics_set_line_width(g, 3.5);
  setColour(g, c.track);
  // A fresh path keeps the arc from being joined by a line to a point left over from earlier
  // drawing.
  jgraphics_new_path(g);
  jgraphics_arc(g, cx, cy, 13, kKnobStart, kKnobStart + kKnobSweep);
  jgraphics_stroke(g);
  setColour(g, c.accent);
  jgraphics_new_path(g);
  jgraphics_arc(g, cx, cy, 13, kKnobStart, a);
  jgraphics_stroke(g);
  jgraphics_set_line_width(g, 2);
  setColour(g, c.ink);
  jgraphics_move_to(g, cx + 6 * std::cos(a), cy + 6 * std::sin(a));
  jgraphics_line_to(g, cx + 14 * std::cos(a), cy + 14 * std::sin(a));
  jgraphics_stroke(g);
  // The text is drawn in the ink colour still set from the needle.
  text(g, ctl.text, ctl.x + 1, ctl.y + 58, ctl.w - 2, 1, 8.5, false);
}

void drawToggle(t_jgraphics* g, const BoxColours& c, const Ctl& ctl) {
  // NaN fails this comparison, so such a toggle is drawn off, whereas a knob is drawn full.
  bool on = ctl.v >= 0.5;
  roundRect(g, ctl.x + 5, ctl.y + 20, ctl.w - 10, 20, 5);
  setColour(g, on ? c.accent : c.field);
  jgraphics_fill(g);
  jgraphics_set_line_width(g, 1);
  setColour(g, c.line);
  // The half-unit inset keeps the 1-wide stroke inside the fill: in a cell 50 wide the fill is 40
  // wide and the outline's path 39.
  roundRect(g, ctl.x + 5.5, ctl.y + 20.5, ctl.w - 11, 19, 5);
  jgraphics_stroke(g);
  setColour(g, on ? c.accentInk : c.fieldInk);
  std::string label = !ctl.text.empty() ? ctl.text : on ? "On" : "Off";
  text(g, label, ctl.x + 6, ctl.y + 33.5, ctl.w - 12, 1, 9, true);
}

void drawSelect(t_jgraphics* g, const BoxColours& c, const Ctl& ctl) {
  roundRect(g, ctl.x + 3, ctl.y + 20, ctl.w - 6, 20, 5);
  setColour(g, c.field);
  jgraphics_fill(g);
  jgraphics_set_line_width(g, 1);
  setColour(g, c.line);
  roundRect(g, ctl.x + 3.5, ctl.y + 20.5, ctl.w - 7, 19, 5);
  jgraphics_stroke(g);
  setColour(g, c.fieldInk);
  text(g, ctl.text, ctl.x + 5, ctl.y + 33.5, ctl.w - 10, 1, 9, true);
  setColour(g, c.dim);
  text(g, "\u25BC", ctl.x, ctl.y + 52, ctl.w, 1, 7, false);
}

void drawButton(t_jgraphics* g, const BoxColours& c, const Ctl& ctl, bool pressed) {
  roundRect(g, ctl.x + 3, ctl.y + 20, ctl.w - 6, 22, 5);
  setColour(g, pressed ? c.accent : c.field);
  jgraphics_fill(g);
  jgraphics_set_line_width(g, 1);
  setColour(g, c.accent);
  roundRect(g, ctl.x + 3.5, ctl.y + 20.5, ctl.w - 7, 21, 5);
  jgraphics_stroke(g);
  setColour(g, pressed ? c.accentInk : c.fieldInk);
  text(g, ctl.text, ctl.x + 5, ctl.y + 34.5, ctl.w - 10, 1, 9, true);
}

}  // namespace

// Everything is placed relative to the cell that layout() wrote into ctl, so the layout must run
// first. Each branch sets its own colours, since the label leaves the dim one set.
void drawControl(_qvfx* x, t_jgraphics* g, const BoxColours& c, const Ctl& ctl, size_t index) {
  setColour(g, c.dim);
  text(g, ctl.label, ctl.x + 1, ctl.y + 9, ctl.w - 2, 1, 8.5, true);
  if (ctl.kind == "knob") {
    drawKnob(g, c, ctl);
  } else if (ctl.kind == "toggle") {
    drawToggle(g, c, ctl);
  } else if (ctl.kind == "select") {
    drawSelect(g, c, ctl);
  } else if (ctl.kind == "button") {
    // A pressedIndex of -1 means no press; the sign is tested before the cast, which would turn -1
    // into the largest size_t.
    drawButton(g, c, ctl, x->pressedIndex >= 0 && size_t(x->pressedIndex) == index);
  } else {
    setColour(g, c.ink);
    text(g, ctl.text, ctl.x + 1, ctl.y + 33, ctl.w - 2, 1, 9, false);
  }
}
