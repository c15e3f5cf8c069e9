// The qv.fx~ Max object: its record, its class and the methods Max calls.
// Everything the object does with a page goes through its worker, Impl.
#pragma once

#include <string>
#include <vector>

#include "ext.h"
#include "ext_obex.h"
#include "jgraphics.h"
#include "jpatcher_api.h"
#include "z_dsp.h"

class Impl;
struct BoxKept;

// The Max object record. The rectangles and the drag fields belong to the
// main thread (painting and the mouse) and need no lock.
struct _qvfx {
  t_pxjbox ob;         // the box with its signal inlets; its first inlet is the object itself
  void* outlet;        // the message outlet (rightmost): state and macroval
  void* clock;         // runs qvfx_tick every 30 ms
  Impl* impl;          // the object's worker, owned by the object
  t_rect screenRect;   // screen area, box-local
  t_rect imageRect;    // the page image as drawn inside the screen area
  t_rect chooserRect;  // effect chooser in the header
  t_rect prevRect;     // previous-effect arrow
  t_rect nextRect;     // next-effect arrow
  t_rect updateRect;   // Update button; empty while no newer device is known
  double bannerUntil;  // steady-clock ms until which the download banner shows
  float pageSize[2];   // logical size of the page image (page pixels x 0.5)
  int dragIndex;       // -1 none, -2 pointer held on the screen, else the knob dragged
  double dragValue;    // knob value when the drag began
  double dragY;        // mouse y when the drag began
  long pressedIndex;   // button control held down, -1 none
  BoxKept* kept;       // what painting keeps between paints (BoxPaint.cpp); null before the first
};

// The registered class, set once by ext_main.
extern t_class* s_class;

// The help texts of the inlets (m = 1) and outlets (any other m).
extern const char* const kAssistLeftIn;
extern const char* const kAssistRightIn;
extern const char* const kAssistLeftOut;
extern const char* const kAssistRightOut;
extern const char* const kAssistMessageOut;

// Object life, audio and help (qvfx.cpp).
void* qvfx_new(t_symbol* s, long argc, t_atom* argv);
void qvfx_free(_qvfx* x);
void qvfx_assist(_qvfx* x, void* box, long m, long a, char* text);
void qvfx_dsp64(_qvfx* x, t_object* dsp64, short* count, double samplerate, long maxvectorsize, long flags);
void qvfx_perform64(_qvfx* x, t_object* dsp64, double** ins, long numins, double** outs, long numouts,
                    long sampleframes, long flags, void* userparam);

// Choosing effects (Choice.cpp).
void qvfx_restore(_qvfx* x, t_symbol* s, long argc, t_atom* argv);
void qvfx_start(_qvfx* x);
void qvfx_effect(_qvfx* x, t_symbol* s, long argc, t_atom* argv);
void qvfx_next(_qvfx* x);
void qvfx_prev(_qvfx* x);
// dir 0 shows the effect menu; +1 and -1 step through the list, wrapping.
void chooseEffect(_qvfx* x, int dir);
// Shows a pop-up menu of items at the mouse, current one checked; the
// chosen index, or -1 when nothing was chosen.
int popup(const std::vector<std::string>& items, int current);

// Live: host clock and the 30 ms clock (Live.cpp).
void qvfx_tempo(_qvfx* x, double bpm);
void qvfx_songtime(_qvfx* x, double beats);
void qvfx_playing(_qvfx* x, long on);
void qvfx_tick(_qvfx* x);

// The box: painting, the mouse and Live macros (Paint.cpp, Mouse.cpp).
void qvfx_paint(_qvfx* x, t_object* patcherview);
void qvfx_mousedown(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers);
void qvfx_mousedrag(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers);
void qvfx_mouseup(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers);
void qvfx_mousemove(_qvfx* x, t_object* patcherview, t_pt pt, long modifiers);
void qvfx_macro(_qvfx* x, long k, double v);
