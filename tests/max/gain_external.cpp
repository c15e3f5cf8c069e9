// qvtest.gain~: a small box external that uses our Max API the way the
// device does: a stereo gain with messages of every argument type, a
// message outlet, a self-arming clock, a painted box with text and an
// image, a pop-up menu and Shift-aware mouse dragging.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ext.h"
#include "ext_obex.h"
#include "jgraphics.h"
#include "jpatcher_api.h"
#include "z_dsp.h"

// Methods go through void(*)(void) so the cast to `method` is plainly meant.
#define M(f) ((method)(void (*)(void))(f))

namespace {

// Implements a stereo gain box whose handlers report what reached them through a message outlet,
// so a host's calls can be observed. ext_main registers the class and must run before gain_new,
// which allocates from s_class and attaches one of these structs to each box. Messages, menu and
// dragging change the gain here; gain_perform64 picks it up for the next block and leaves counters
// that gain_report sends out. What the audio routine shares with the other handlers is atomic; the
// label, clock and drag fields are plain because the audio routine does not touch them.
struct State {
  std::atomic<double> gain{1.0};
  std::atomic<bool> mute{false};
  // numins, aliased and blocks are written by the perform routine: the inputs of the latest block,
  // whether its first input and output shared a buffer, and the blocks run so far.
  std::atomic<long> numins{0};
  std::atomic<bool> aliased{false};
  std::atomic<long> blocks{0};
  std::string label = "gain";
  // Milliseconds between ticks, set by the "tick" message.
  double period = 0;
  long ticks = 0;
  // When set, gain_free leaves the clock neither stopped nor freed.
  bool leakClock = false;
  // Gain and mouse height at the press; a drag is measured from these.
  double dragStart = 0, dragY = 0;
  bool dragging = false;
  uint32_t image[4 * 8];  // a premultiplied ARGB strip drawn scaled into the box
};

// The box header has to stay first, because Max treats a pointer to this struct as a pointer to
// its own object types. State hangs off a pointer since object_alloc runs no C++ constructors,
// which its string and atomics need.
struct Gain {
  t_pxjbox ob;
  void* outlet;
  void* clock;
  State* st;
};

// Null until ext_main has registered the class.
t_class* s_class = nullptr;
// Shared by all boxes: the last one to run a block wins. Zero before any audio has run.
std::atomic<size_t> s_performThread{0};

// Sends one message with numbers of a single kind, floats or, with ints set, longs cut towards
// zero. The array holds eight, so nums must not be longer.
void say(Gain* x, const char* sel, std::initializer_list<double> nums, bool ints = false) {
  t_atom av[8];
  short n = 0;
  for (double v : nums) {
    if (ints)
      atom_setlong(&av[n++], static_cast<t_atom_long>(v));
    else
      atom_setfloat(&av[n++], v);
  }
  outlet_anything(x->outlet, gensym(sel), n, av);
}

// A Max clock fires once per arming, so the tick arms it again for the next period. The count goes
// up first, which makes the first message "tick 1".
void gain_tick(Gain* x) {
  x->st->ticks++;
  t_atom a;
  atom_setlong(&a, x->st->ticks);
  outlet_anything(x->outlet, gensym("tick"), 1, &a);
  clock_fdelay(x->clock, x->st->period);
}

// Returns null, and so makes no box, when the arguments hold no dictionary or the allocation
// fails.
void* gain_new(t_symbol* s, long argc, t_atom* argv) {
  (void)s;
  t_dictionary* d = object_dictionaryarg(argc, argv);
  if (!d) return nullptr;
  auto* x = static_cast<Gain*>(object_alloc(s_class));
  if (!x) return nullptr;
  jbox_new(&x->ob.z_box, JBOX_DRAWFIRSTIN | JBOX_NODRAWBOX | JBOX_DRAWINLAST | JBOX_GROWBOTH | JBOX_HILITE, argc, argv);
  x->ob.z_box.b_firstin = reinterpret_cast<t_object*>(x);
  z_jbox_dsp_setup(&x->ob, 2);
  // Max adds outlets from right to left, so the message outlet ends up rightmost, with the two
  // signal outlets to its left.
  x->outlet = outlet_new(x, nullptr);
  outlet_new(x, "signal");
  outlet_new(x, "signal");
  // Asks for output buffers separate from the inputs; "inplace 1" lifts this.
  x->ob.z_misc |= Z_NO_INPLACE;
  // Needed before the box is made ready, because the handlers use st without a null check.
  x->st = new State();
  // Runs from green to red: pixel 0 is 0xFF00FFA0, pixel 31 is 0xFFF807A0. Alpha is full, so
  // premultiplied and plain values are the same.
  for (int i = 0; i < 32; i++) {
    uint32_t a = 255, r = uint32_t(i * 8), g = uint32_t(255 - i * 8), b = 160;
    x->st->image[i] = a << 24 | r << 16 | g << 8 | b;
  }
  post("gain new at %.0f Hz", sys_getsr());
  // Saved attributes are applied before the box is declared ready.
  attr_dictionary_process(x, d);
  jbox_ready(&x->ob.z_box);
  // Created idle; the "tick" message arms it.
  x->clock = clock_new(x, M(gain_tick));
  return x;
}

// The box leaves the signal chain first, since the perform routine reads st. leakClock is read
// before st is deleted, and the clock is stopped before it is freed.
void gain_free(Gain* x) {
  z_jbox_dsp_free(&x->ob);
  if (!x->st->leakClock) {
    clock_unset(x->clock);
    object_free(x->clock);
  }
  delete x->st;
  jbox_free(&x->ob.z_box);
  post("gain free");
}

// --- messages -------------------------------------------------------------

void gain_gain(Gain* x, double g) {
  // Taken as given, without a clamp: 2 doubles the signal, while the knob's arc stops at 1. The
  // menu comes through here too.
  x->st->gain.store(g);
  say(x, "gain", {g});
  jbox_redraw(&x->ob.z_box);
}

// Leaves the gain alone, so unmuting restores it. The reply repeats the number received: "mute 5"
// mutes and answers 5.
void gain_mute(Gain* x, long on) {
  x->st->mute.store(on != 0);
  say(x, "mute", {double(on)}, true);
}

void gain_label(Gain* x, t_symbol* s) {
  x->st->label = s->s_name;
  t_atom a;
  atom_setsym(&a, s);
  outlet_anything(x->outlet, gensym("label"), 1, &a);
  jbox_redraw(&x->ob.z_box);
}

void gain_ping(Gain* x) { outlet_anything(x->outlet, gensym("pong"), 0, nullptr); }

// The struct tags serve as type names too, as in symbol* and atom* here.
void gain_echo(Gain* x, symbol* s, long argc, atom* argv) {
  (void)s;
  outlet_anything(x->outlet, gensym("echo"), static_cast<short>(argc), argv);
}

// Built by hand because say cannot mix a long and a float in one message.
void gain_pair(Gain* x, long k, double v) {
  t_atom av[2];
  atom_setlong(&av[0], k);
  atom_setfloat(&av[1], v);
  outlet_anything(x->outlet, gensym("pair"), 2, av);
}

// Both arguments are optional: Max fills in 0 and the empty symbol for those left out.
void gain_opt(Gain* x, double v, t_symbol* s) {
  t_atom av[2];
  atom_setfloat(&av[0], v);
  atom_setsym(&av[1], s);
  outlet_anything(x->outlet, gensym("opt"), 2, av);
}

// Console lines from several threads at once, as a device's worker posts.
void gain_burst(Gain* x, long threads) {
  (void)x;
  // Four threads give 200 lines. Numbers rise within one thread, but the threads may interleave.
  // All are joined before the handler returns.
  std::vector<std::thread> pool;
  for (long t = 0; t < threads; t++)
    pool.emplace_back([t] {
      for (int i = 0; i < 50; i++) post("burst %ld %d", t, i);
    });
  for (auto& th : pool) th.join();
}

// Restarts the count, so the next message is "tick 1" after ms milliseconds.
void gain_tickmsg(Gain* x, double ms) {
  x->st->period = ms;
  x->st->ticks = 0;
  clock_fdelay(x->clock, ms);
}

void gain_stop(Gain* x) { clock_unset(x->clock); }
void gain_leakclock(Gain* x) { x->st->leakClock = true; }

// Clearing the flag permits the host to pass the same buffer as input and output; the second
// number of "report" tells whether it did.
void gain_inplace(Gain* x, long on) {
  if (on)
    x->ob.z_misc &= ~long(Z_NO_INPLACE);
  else
    x->ob.z_misc |= Z_NO_INPLACE;
}

// Sends inputs, aliased as 0 or 1, and blocks: "report 0 0 0" before any audio has run.
void gain_report(Gain* x) {
  say(x, "report", {double(x->st->numins.load()), double(x->st->aliased.load()), double(x->st->blocks.load())}, true);
}

// --- audio ------------------------------------------------------------------

void gain_perform64(Gain* x, t_object* dsp64, double** ins, long numins, double** outs, long numouts, long n,
                    long flags, void* user) {
  (void)dsp64;
  (void)flags;
  (void)user;
  State* st = x->st;
  // Relaxed order is enough, as each value stands alone and none announces that another is ready.
  st->numins.store(numins, std::memory_order_relaxed);
  st->aliased.store(numouts > 0 && numins > 0 && ins[0] == outs[0], std::memory_order_relaxed);
  st->blocks.fetch_add(1, std::memory_order_relaxed);
  s_performThread.store(std::hash<std::thread::id>()(std::this_thread::get_id()), std::memory_order_relaxed);
  // Read once per block, so a change made during a block is heard from the next one on.
  double g = st->mute.load(std::memory_order_relaxed) ? 0.0 : st->gain.load(std::memory_order_relaxed);
  const double* l = ins[0];
  // With one input both sides read ins[0]. If outs[0] is that buffer too, writing it before
  // reading r[i] would apply the gain twice on the right: 1 at gain 0.5 would give 0.25.
  const double* r = numins > 1 ? ins[1] : ins[0];
  for (long i = 0; i < n; i++) {
    double a = l[i] * g, b = r[i] * g;  // read both before writing: outputs may alias inputs
    outs[0][i] = a;
    outs[1][i] = b;
  }
}

void gain_dsp64(Gain* x, t_object* dsp64, short* count, double sr, long maxvs, long flags) {
  (void)flags;
  post("dsp %.0f %ld %d %d", sr, maxvs, count[0], count[1]);
  // Puts the perform routine into the signal chain; the last two arguments come back to it as
  // flags and user.
  object_method(dsp64, gensym("dsp_add64"), x, gain_perform64, 0, nullptr);
}

// --- box ---------------------------------------------------------------------

void text(t_jgraphics* g, const char* s, double x, double baseline, double width, double size, bool bold) {
  // Face and size have to be set before measuring, since the width depends on them. The colour is
  // whatever the caller set last.
  jgraphics_select_font_face(g, "Arial", JGRAPHICS_FONT_SLANT_NORMAL,
                             bold ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL);
  jgraphics_set_font_size(g, size);
  double w = 0, h = 0;
  jgraphics_text_measure(g, s, &w, &h);
  // Text wider than its space gets a negative offset and spills over equally on both sides.
  jgraphics_move_to(g, x + (width - w) / 2, baseline);
  jgraphics_show_text(g, s);
}

// Draws from the box's own origin, so only the width and height of the rectangle matter. The gain
// is loaded once to keep knob and label in agreement.
void gain_paint(Gain* x, object* view) {
  t_rect r;
  jbox_get_rect_for_view(&x->ob.z_box.b_ob, view, &r);
  auto* g = reinterpret_cast<t_jgraphics*>(patcherview_get_jgraphics(view));
  double w = r.width, h = r.height, v = x->st->gain.load();
  t_jrgba bg = {0.16, 0.16, 0.17, 1}, panel = {0.10, 0.10, 0.10, 1}, accent = {1.0, 0.68, 0.12, 1};
  jgraphics_set_source_jrgba(g, &bg);
  jgraphics_rectangle(g, 0, 0, w, h);
  jgraphics_fill(g);
  jgraphics_set_source_jrgba(g, &panel);
  jgraphics_rectangle_rounded(g, 4, 4, w - 8, h - 8, 12, 12);
  // Keeps the path, so the stroke below outlines the same rounded rectangle.
  jgraphics_fill_preserve(g);
  jgraphics_set_source_rgba(g, 0.35, 0.35, 0.35, 1);
  jgraphics_set_line_width(g, 1);
  jgraphics_stroke(g);

  // knob: track, value arc and pointer
  double cx = h / 2, cy = h / 2, a = std::clamp(v, 0.0, 1.0) * 1.5 * M_PI + 0.75 * M_PI;
  // The knob sits in the square at the left, h on each side. The angle runs from 0.75 pi at gain 0
  // to 2.25 pi at 1; with y growing downwards, gain 0.5 gives 1.5 pi, straight up.
  jgraphics_set_line_width(g, 4);
  jgraphics_set_source_rgba(g, 0.3, 0.3, 0.3, 1);
  jgraphics_arc(g, cx, cy, 16, 0.75 * M_PI, 2.25 * M_PI);
  jgraphics_stroke(g);
  jgraphics_set_source_jrgba(g, &accent);
  jgraphics_arc(g, cx, cy, 16, 0.75 * M_PI, a);
  jgraphics_stroke(g);
  jgraphics_set_line_width(g, 2);
  jgraphics_set_source_rgba(g, 0.92, 0.92, 0.9, 1);
  jgraphics_move_to(g, cx + 6 * std::cos(a), cy + 6 * std::sin(a));
  jgraphics_line_to(g, cx + 14 * std::cos(a), cy + 14 * std::sin(a));
  jgraphics_stroke(g);

  // label and value, centred in the right part
  text(g, x->st->label.c_str(), h, 26, w - h - 8, 13, true);
  // Gain 0.5 reads "-6.0 dB". At zero or below, the format has no conversion, so the logarithm is
  // passed but not printed.
  char db[32];
  snprintf(db, sizeof db, v > 0 ? "%.1f dB" : "-inf dB", 20 * std::log10(v));
  jgraphics_set_source_jrgba(g, &accent);
  text(g, db, h, 44, w - h - 8, 10, false);

  // an image strip, scaled up and clipped to the panel's lower edge
  t_jsurface* s = jgraphics_image_surface_create_for_data(reinterpret_cast<unsigned char*>(x->st->image),
                                                          JGRAPHICS_FORMAT_ARGB32, 8, 4, 32, nullptr, nullptr);
  if (s) {
    // Saved and restored so that the clip ends with the strip.
    jgraphics_save(g);
    jgraphics_clip(g, 0, 0, w, h - 6);
    // Eight by four pixels grow fourfold to 32 by 16. In a box 60 high the strip spans 46 to 62
    // and the clip ends at 54, so its upper half shows.
    t_rect src = {0, 0, 8, 4}, dst = {w - 44, h - 14, 32, 16};
    jgraphics_image_surface_draw(g, s, src, dst);
    jgraphics_restore(g);
    // Frees the wrapper made for this paint; the pixels belong to State.
    jgraphics_surface_destroy(s);
  }
}

// The press is reported first, wherever it lands. In a 200 by 60 box, x below 60 starts a drag and
// the rest opens the menu.
void gain_mousedown(Gain* x, t_object* view, t_pt pt, long modifiers) {
  (void)view;
  say(x, "down", {pt.x, pt.y, double(modifiers)});
  t_rect r;
  jbox_get_rect_for_view(&x->ob.z_box.b_ob, view, &r);
  if (pt.x < r.height) {  // the knob: drag from here
    x->st->dragging = true;
    x->st->dragStart = x->st->gain.load();
    x->st->dragY = pt.y;
    return;
  }
  // the label: a menu of gains; the last is there but disabled
  static const char* items[] = {"0 dB", "-6 dB", "-12 dB", "-inf dB"};
  // Parallel to items: entry i has menu id i + 1, which leaves 0 for nothing chosen.
  static const double gains[] = {1.0, 0.5, 0.25, 0.0};
  double v = x->st->gain.load();
  int current = 0;
  t_jpopupmenu* m = jpopupmenu_create();
  for (int i = 0; i < 4; i++) {
    // If the gain matches no entry, current stays 0 and nothing is ticked.
    if (std::fabs(v - gains[i]) < 1e-9) current = i + 1;
    jpopupmenu_additem(m, i + 1, items[i], nullptr, std::fabs(v - gains[i]) < 1e-9, i == 3, nullptr);
  }
  int px = 0, py = 0;
  // The menu opens at screen coordinates, whereas pt is relative to the box.
  jmouse_getposition_global(&px, &py);
  int chosen = jpopupmenu_popup(m, t_pt{double(px), double(py)}, current);
  jpopupmenu_destroy(m);
  say(x, "menu", {double(chosen)}, true);
  // Id 2 selects gains[1], 0.5. "menu" goes out before the "gain" message that follows from the
  // choice.
  if (chosen > 0) gain_gain(x, gains[chosen - 1]);
}

// Works from the values at the press, not from the last move, so rounding does not add up. Upwards
// is louder: from 0.5, 20 pixels up give 0.7, or 0.55 with Shift held. A gain above 1 set by
// message drops into range at the first move.
void gain_mousedrag(Gain* x, t_object* view, t_pt pt, long modifiers) {
  (void)view;
  if (!x->st->dragging) return;
  double travel = (modifiers & eShiftKey) ? 400 : 100;
  double v = std::clamp(x->st->dragStart + (x->st->dragY - pt.y) / travel, 0.0, 1.0);
  x->st->gain.store(v);
  say(x, "drag", {v});
  jbox_redraw(&x->ob.z_box);
}

// "up" is sent even when no drag was under way.
void gain_mouseup(Gain* x, t_object* view, t_pt pt, long modifiers) {
  (void)view;
  (void)pt;
  (void)modifiers;
  x->st->dragging = false;
  outlet_anything(x->outlet, gensym("up"), 0, nullptr);
}

}  // namespace

// The id hash of the thread that last ran the perform routine, for tests.
extern "C" C74_EXPORT size_t qvtest_gain_perform_thread(void) { return s_performThread.load(); }

extern "C" C74_EXPORT void ext_main(void* r) {
  (void)r;
  t_class* c = class_new("qvtest.gain~", M(gain_new), M(gain_free), sizeof(Gain), nullptr, A_GIMME, 0);
  // Makes Max pass gain_new a dictionary in its arguments, which it depends on.
  c->c_flags |= CLASS_FLAG_NEWDICTIONARY;
  jbox_initclass(c, 0);
  class_dspinitjbox(c);
  // A_CANT marks methods the host calls with their own C signature and that patch messages cannot
  // reach.
  class_addmethod(c, M(gain_dsp64), "dsp64", A_CANT, 0);
  class_addmethod(c, M(gain_paint), "paint", A_CANT, 0);
  class_addmethod(c, M(gain_mousedown), "mousedown", A_CANT, 0);
  class_addmethod(c, M(gain_mousedrag), "mousedrag", A_CANT, 0);
  class_addmethod(c, M(gain_mouseup), "mouseup", A_CANT, 0);
  // From here on, the listed types must match the handler's C parameters, because the M cast hides
  // a mismatch from the compiler.
  class_addmethod(c, M(gain_gain), "gain", A_FLOAT, 0);
  class_addmethod(c, M(gain_mute), "mute", A_LONG, 0);
  class_addmethod(c, M(gain_label), "label", A_SYM, 0);
  class_addmethod(c, M(gain_ping), "ping", A_NOTHING);
  class_addmethod(c, M(gain_echo), "echo", A_GIMME, 0);
  class_addmethod(c, M(gain_pair), "pair", A_LONG, A_FLOAT, 0);
  class_addmethod(c, M(gain_opt), "opt", A_DEFFLOAT, A_DEFSYM, 0);
  class_addmethod(c, M(gain_burst), "burst", A_LONG, 0);
  class_addmethod(c, M(gain_tickmsg), "tick", A_FLOAT, 0);
  class_addmethod(c, M(gain_stop), "stop", 0);
  class_addmethod(c, M(gain_leakclock), "leakclock", 0);
  class_addmethod(c, M(gain_inplace), "inplace", A_LONG, 0);
  class_addmethod(c, M(gain_report), "report", 0);
  // Position and size of a new box: 200 wide, 60 high.
  CLASS_ATTR_DEFAULT(c, "patching_rect", 0, "0. 0. 200. 60.");
  class_register(CLASS_BOX, c);
  s_class = c;
  post("qvtest.gain~ registered");
}
