// The box's mouse methods: the Update button, the effect chooser and its
// arrows, pointer events into the page's screen, and the native controls.
// Everything reaches the page through the worker's queue; the control list
// is read and changed under uiMu, which is released before anything is
// sent, before a pop-up menu opens and before a macro is echoed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "device/Box.h"
#include "device/Impl.h"
#include "device/qvfx.h"
#include "library/updater.h"

namespace {

constexpr int kNone = -1, kScreen = -2;  // dragIndex: nothing held; the pointer held on the screen
constexpr double kBannerMs = 12000;

// Shift slows a knob down: 600 points of travel for the full range, else 150.
double knobTravel(long modifiers) { return (modifiers & eShiftKey) ? 600 : 150; }

// The option a select's value points at; a value outside 0..1 is clamped
// and one that is not a number counts as 0, so the rounding stays defined.
int selectedOption(double v, size_t count) {
  double k = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
  return int(std::lround(double(count - 1) * k));
}

t_rect cellOf(const Ctl& c) { return t_rect{c.x, c.y, c.w, c.h}; }

// A press on the controls: the first cell that holds pt decides.
void pressControl(_qvfx* x, t_pt pt) {
  Impl& impl = *x->impl;
  std::unique_lock<std::mutex> hold(impl.uiMu);
  size_t i = 0;
  while (i < impl.controls.size() && !holds(cellOf(impl.controls[i]), pt)) i++;
  if (i == impl.controls.size()) return;
  Ctl& c = impl.controls[i];
  if (c.kind == "knob") {
    x->dragIndex = int(i);
    // A start that is not a number counts as full, as the knob is drawn;
    // a drag from it then sends numbers the page can read.
    x->dragValue = std::isnan(c.v) ? 1 : c.v;
    x->dragY = pt.y;
  } else if (c.kind == "toggle") {
    double v = c.v >= 0.5 ? 0 : 1;
    c.v = v;
    std::string key = c.key;
    hold.unlock();
    sendCC(x, key, v);
    echoMacro(x, i, v);
    jbox_redraw(&x->ob.z_box);
  } else if (c.kind == "select" && !c.options.empty()) {
    std::vector<std::string> options = c.options;
    std::string key = c.key;
    int current = selectedOption(c.v, options.size());
    hold.unlock();
    int chosen = popup(options, current);
    if (chosen < 0 || chosen == current) return;
    double v = options.size() >= 2 ? double(chosen) / double(options.size() - 1) : 0;
    sendCC(x, key, v);
    echoMacro(x, i, v);
  } else if (c.kind == "button") {
    x->pressedIndex = long(i);
    std::string key = c.key;
    hold.unlock();
    impl.run(pressText(key));
    jbox_redraw(&x->ob.z_box);
  }
}

}  // namespace

void qvfx_mousedown(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers) {
  (void)patcherview, (void)modifiers;
  x->dragIndex = kNone;
  if (x->updateRect.width > 0 && holds(x->updateRect, pt)) {
    // The banner shows whether or not the download page could be opened.
    openUrl(std::string(kSiteBase) + kDownloadPath);
    x->bannerUntil = Impl::nowMs() + kBannerMs;
    jbox_redraw(&x->ob.z_box);
  } else if (holds(x->chooserRect, pt)) {
    chooseEffect(x, 0);
  } else if (holds(x->prevRect, pt)) {
    chooseEffect(x, -1);
  } else if (holds(x->nextRect, pt)) {
    chooseEffect(x, +1);
  } else if (holds(x->screenRect, pt)) {
    x->dragIndex = kScreen;
    pointer(x, "pointerdown", pt, 1);
  } else {
    pressControl(x, pt);
  }
}

void qvfx_mousedrag(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers) {
  (void)patcherview;
  if (x->dragIndex == kScreen) {
    pointer(x, "pointermove", pt, 1);  // wherever the mouse is, until it is released
    return;
  }
  if (x->dragIndex < 0) return;
  Impl& impl = *x->impl;
  std::unique_lock<std::mutex> hold(impl.uiMu);
  if (size_t(x->dragIndex) >= impl.controls.size()) return;
  Ctl& c = impl.controls[size_t(x->dragIndex)];
  // From the value and y at the press, so returning to the start restores
  // the start value exactly.
  double v = std::clamp(x->dragValue + (x->dragY - pt.y) / knobTravel(modifiers), 0.0, 1.0);
  if (std::fabs(v - c.v) < 0.0001) return;
  c.v = v;
  std::string key = c.key;
  hold.unlock();
  sendCC(x, key, v);
  echoMacro(x, (unsigned long)x->dragIndex, v);
  jbox_redraw(&x->ob.z_box);
}

void qvfx_mouseup(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers) {
  (void)patcherview, (void)modifiers;
  if (x->dragIndex == kScreen) pointer(x, "pointerup", pt, 0);
  x->dragIndex = kNone;
  if (x->pressedIndex >= 0) {
    x->pressedIndex = -1;
    jbox_redraw(&x->ob.z_box);
  }
}

void qvfx_mousemove(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers) {
  (void)patcherview, (void)modifiers;
  if (holds(x->screenRect, pt)) pointer(x, "pointermove", pt, 0);
}

void pointer(_qvfx* x, const char* type, t_pt pt, int buttons) {
  const t_rect& im = x->imageRect;
  if (!(im.width > 0) || !(x->pageSize[0] > 0)) return;  // no picture was ever drawn
  // Points outside the picture map outside the page and are sent as they are.
  float px = float((pt.x - im.x) / im.width * x->pageSize[0]);
  float py = float((pt.y - im.y) / im.height * x->pageSize[1]);
  x->impl->postPointer(type, px, py, buttons);
}

std::string jsq(const std::string& s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      // A raw control character cannot stand in a script literal.
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04X", unsigned(b));
      out += esc;
    } else {
      out += ch;  // UTF-8 sequences pass unchanged
    }
  }
  return out + "\"";
}

std::string ccText(const std::string& key, double v) {
  // fixed() prints as "%.5f" does, with a '.' under every host locale.
  return "__qvDeliver({ qv: 'cc', key: " + jsq(key) + ", v: " + fixed(v, 5) + " })";
}

std::string pressText(const std::string& key) { return "__qvDeliver({ qv: 'press', key: " + jsq(key) + " })"; }

void sendCC(_qvfx* x, const std::string& key, double v) { x->impl->run(ccText(key, v)); }
