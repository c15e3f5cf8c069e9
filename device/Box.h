// The box's own parts, shared by painting, the mouse and Live macros: the
// layout, the skin colours, fitted text, the drawing of the chrome and the
// native controls, and what the box sends into the page or out of the
// object. All of it runs on the Max main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "device/Mirror.h"
#include "jgraphics.h"

struct _qvfx;
class Impl;

// The device's own version on the site's scale (major x 1000 + minor): 3.
// A newer device on the site shows the Update button.
constexpr int kBuiltInDevice = 3000;

// --- layout (Layout.cpp) ---------------------------------------------------------

// Lays the box out for a W x H box and its mirrored controls: stores every
// rectangle in x, each control's cell, and the screen size the worker sends
// to the page. The caller holds impl.uiMu.
void layoutBox(_qvfx* x, Impl& impl, double W, double H);

// Whether pt lies in r: the left and top edges belong to it, the right and
// bottom ones do not.
bool holds(const t_rect& r, t_pt pt);

// --- colours (Colour.cpp) ----------------------------------------------------------

// A skin value (#rgb, #rrggbb, rgb(...) or rgba(...)) as a colour; fallback
// for anything else.
t_jrgba parseColour(const std::string& value, t_jrgba fallback);

// The skin colour of key, else (r, g, b, 1). The caller holds uiMu.
t_jrgba col(_qvfx* x, const char* key, double r, double g, double b);

// The eleven colours the box paints with.
struct BoxColours {
  t_jrgba dev, ink, dim, accent, track, field, fieldInk, line, screen, accentInk, screenInk;
};
BoxColours boxColours(_qvfx* x);  // the caller holds uiMu

// --- text (BoxText.cpp) -------------------------------------------------------------

// s shortened to fit width as measured: the longest prefix of whole UTF-8
// characters that fits with "…" after it. drawnWidth receives the last
// width measured (what centring uses).
std::string fitText(const std::string& s, double width, const std::function<double(const std::string&)>& measure,
                    double* drawnWidth);

// One line of text in Arial, its baseline at y, fitted to width; left at x,
// or centred in the width when centred is not 0.
void text(t_jgraphics* g, const std::string& s, double x, double y, double width, int centred, double size, bool bold);

// --- drawing (BoxPaint.cpp, Chrome.cpp, Widgets.cpp) ------------------------------

// What one paint draws, copied (the picture taken) out of the Impl under
// uiMu so that the drawing itself holds no lock: the worker never waits for
// a paint, however much there is to draw.
struct BoxView {
  BoxColours colours;
  std::string title;     // the header's text, without its suffix
  bool loading = false;  // a boot is queued or running
  bool idle = false;     // no effect has run yet
  // The page's picture, pixW x pixH, rows packed: the box's own buffer,
  // left alone until its next paint.
  std::span<const uint32_t> pixels;
  int pixW = 0, pixH = 0;
  std::vector<Ctl> controls;    // those whose cell lies inside the box
  std::vector<size_t> indices;  // their places in the control list
};

// Takes the view of a W x H box, after layoutBox. The caller holds uiMu.
// The page's picture is taken, not copied: a new one the worker left in
// Impl::pixels is swapped with the box's own buffer (which the worker then
// fills with the next one), and Impl::pixels is left empty with pixW and
// pixH standing, meaning "the box holds the newest picture". No picture
// (pixW 0) lets the box's go.
BoxView takeView(_qvfx* x, Impl& impl, double W, double H);

// Everything but the controls: background, header, Update button, screen
// with the page's picture or the placeholder, and the download banner.
// Stores imageRect and pageSize. The same as drawBack, then drawScreen.
void drawChrome(_qvfx* x, const BoxView& view, t_jgraphics* g, double W, double H);

// The background, the header with its Update button and the screen's fill:
// what stays the same from one frame to the next.
void drawBack(_qvfx* x, const BoxView& view, t_jgraphics* g, double W, double H);

// Inside the screen: the page's picture (clipped to the screen) or the
// placeholder, then the download banner while it shows. Stores imageRect
// and pageSize.
void drawScreen(_qvfx* x, const BoxView& view, t_jgraphics* g);

// One native control in its cell; index is its place in the list.
void drawControl(_qvfx* x, t_jgraphics* g, const BoxColours& c, const Ctl& ctl, size_t index);

// The box's layer holds everything but the screen's inside: the back and
// every control, drawn once and painted again until something it shows
// changes (BoxPaint.cpp).
inline const char* const kBoxLayer = "qvfx-box";

// What the box keeps from one paint to the next (BoxPaint.cpp): what its
// layer was last drawn from and the page's picture last taken. forgetKept
// lets go of it when the box is freed.
struct BoxKept;
void forgetKept(_qvfx* x);

// --- into the page and out of the object (Mouse.cpp, Macro.cpp, OpenUrl.cpp) ----

// s as a double-quoted script string literal; quotes, backslashes and every
// control character escaped.
std::string jsq(const std::string& s);

// The page text of a control change: key set to v (printed with five
// decimals), and of a button press.
std::string ccText(const std::string& key, double v);
std::string pressText(const std::string& key);

// Sends a control change into the page through the worker.
void sendCC(_qvfx* x, const std::string& key, double v);

// Maps a box point into the page and posts the pointer event to the worker.
void pointer(_qvfx* x, const char* type, t_pt pt, int buttons);

// After a change made in the box to control index: macroval on the outlet
// when the control is one of the first eight macro-capable ones.
void echoMacro(_qvfx* x, unsigned long index, double v);

// Whether a control kind takes a Live macro number.
bool macroCapable(const Ctl& c);

// Opens url with the system's handler, never waiting for it.
void openUrl(const std::string& url);

// Where the Update button leads, after the site base.
inline const char* const kDownloadPath = "live/Quivern-Effects-Live.zip?from=live-fx-update";
