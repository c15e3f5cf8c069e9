/*
 * Drives a single Max box from outside: loads the external that defines it, constructs it, sends
 * it messages and mouse events, paints it into a picture and runs its signal processing. The state
 * lives in the shared runtime behind rt(), which the constructor resets. load comes first and
 * remembers a class name, create makes the object from it, and the calls after that act on
 * rt().boxObject until destroy. Clocks and scheduled actions fire inside advanceTo. dspStart
 * builds a chain and publishes it through rt().active, where perform picks it up for each block;
 * dspStop withdraws it before deleting it.
 */
#include <plutovg.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "load.h"
#include "qvmax_words.h"
#include "runtime.h"

namespace qvmax {

namespace {

// Files loaded so far, with the box class each registered. Externals stay
// loaded for the life of the process, as in Max: ext_main runs once.
std::vector<std::pair<std::string, std::string>>& loadedFiles() {
  // Allocated once and never deleted, so the list can still be used while static objects are
  // destroyed at exit.
  static auto* files = new std::vector<std::pair<std::string, std::string>>();
  return *files;
}

// Searches from the newest registration back, so when two externals register the same name the
// later one is found.
t_class* findBoxClass(const std::string& name) {
  std::lock_guard<std::mutex> lk(rt().classMu);
  for (auto it = rt().boxClasses.rbegin(); it != rt().boxClasses.rend(); ++it)
    if (rt().info(*it)->name == name) return *it;
  return nullptr;
}

void action(const std::string& text) { rt().line(LineKind::Action, text); }

}  // namespace

Host::Host() {
  Runtime& r = rt();
  r.mainThread.store(std::this_thread::get_id());
  {
    std::lock_guard<std::mutex> lk(r.schedMu);
    // Scheduler time starts again at 0 below, so events left by an earlier Host would otherwise
    // fire at times that mean nothing here.
    r.heap.clear();
  }
  {
    std::lock_guard<std::mutex> lk(r.consoleMu);
    r.lines.clear();
    r.outletEvents.clear();
    r.echo = true;
    r.sink = nullptr;
  }
  r.schedNow.store(0);
  r.audioFrames.store(0);
  r.sampleRate.store(48000);
  r.redrawWanted.store(false);
  r.menuAnswers.clear();
  r.mouse = t_pt{0, 0};
  // A non-empty environment variable wins over the directory built in.
  const char* env = getenv("QV_FONT_DIR");
  r.fontDir = env && *env ? env : QVMAX_FONT_DIR;
}

// Freeing the object also removes a chain that still targets it, so dspStop usually finds nothing
// left to do. The text callback is dropped because it may refer to things that end with this Host.
Host::~Host() {
  destroy();
  dspStop();
  rt().textShown = nullptr;
}

void Host::setEcho(bool on) {
  std::lock_guard<std::mutex> lk(rt().consoleMu);
  rt().echo = on;
}

void Host::setSink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lk(rt().consoleMu);
  rt().sink = std::move(sink);
}

void Host::setFontDir(const std::string& dir) { rt().fontDir = dir; }
void Host::setSampleRate(double sr) { rt().sampleRate.store(sr); }
void Host::error(const std::string& text) { rt().error(text); }

bool Host::load(const std::string& path, std::string* error) {
  // The key makes different spellings of a path to the same file match, so ext_main is not run
  // twice for it. A file found in the list only becomes the current class again.
  std::string key = externalKey(path);
  for (auto& [file, cls] : loadedFiles()) {
    if (file == key) {
      loaded_ = cls;
      return true;
    }
  }
  std::string why;
  ExtMain entry = loadExternal(key, &why);
  if (!entry) {
    // An empty reason means the library itself did load but exports no ext_main.
    if (error) *error = why.empty() ? path + " has no ext_main" : std::string("cannot load ") + path + ": " + why;
    return false;
  }
  size_t before;
  {
    std::lock_guard<std::mutex> lk(rt().classMu);
    before = rt().boxClasses.size();
  }
  // Called without classMu held: ext_main registers its classes through class_register, which
  // takes that same mutex and would deadlock.
  entry(nullptr);
  std::lock_guard<std::mutex> lk(rt().classMu);
  if (rt().boxClasses.size() == before) {
    if (error) *error = path + " registered no box class";
    return false;
  }
  // An external that registers several boxes is known by its last one. To make another of them,
  // give create its name.
  loaded_ = rt().info(rt().boxClasses.back())->name;
  loadedFiles().emplace_back(key, loaded_);
  return true;
}

// Builds the arguments a box constructor expects and runs it. Every refusal returns before
// anything is allocated; only a constructor that returns null fails later, after the dictionary is
// freed.
bool Host::create(const std::string& className, const t_rect* rect, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (rt().boxObject) return fail("the host drives one object at a time");
  t_class* c = findBoxClass(className.empty() ? loaded_ : className);
  if (!c) return fail("no box class \"" + className + "\"");
  ClassInfo* ci = rt().info(c);
  // The call below passes a symbol, a count and an atom array, which is the form of an A_GIMME
  // constructor.
  if (ci->newType != A_GIMME || !ci->mnew) return fail(ci->name + ": the host makes A_GIMME classes only");

  // The box dictionary: patching_rect as given, else the class's default.
  std::vector<t_atom> r;
  if (rect) {
    r.resize(4);
    atom_setfloat(&r[0], rect->x);
    atom_setfloat(&r[1], rect->y);
    atom_setfloat(&r[2], rect->width);
    atom_setfloat(&r[3], rect->height);
  } else if (auto* a = reinterpret_cast<AttrObj*>(class_attr_get(c, gensym("patching_rect")))) {
    r = a->dflt;
  }
  auto* dict = new Dictionary();
  rt().internalObject(&dict->ob, rt().dictClass);
  // With fewer than four numbers the key is left out rather than stored half filled.
  if (r.size() >= 4) dict->entries[gensym("patching_rect")] = r;
  std::vector<t_atom> argv;
  // Only classes with this flag get the dictionary, as their single argument; the others are
  // called with no atoms.
  if (c->c_flags & CLASS_FLAG_NEWDICTIONARY) {
    t_atom a;
    a.a_type = A_OBJ;
    a.a_w.w_obj = &dict->ob;
    argv.push_back(a);
  }
  action("new " + ci->name);
  auto mnew = fn_cast<void* (*)(t_symbol*, long, t_atom*)>(ci->mnew);
  void* x = mnew(gensym(ci->name.c_str()), static_cast<long>(argv.size()), argv.data());
  // The dictionary lives only as long as the constructor runs. A box has to take what it wants
  // from it there, as attr_dictionary_process does by copying the rect.
  object_free(dict);
  if (!x) return fail(ci->name + ": the constructor made no object");
  // Set only once the constructor has returned, so code running inside it does not yet find the
  // new object in rt().boxObject.
  rt().boxObject = static_cast<t_object*>(x);
  return true;
}

void Host::destroy() {
  if (!rt().boxObject) return;
  action("free");
  object_free(rt().boxObject);
  rt().boxObject = nullptr;
}

t_object* Host::object() const { return rt().boxObject; }

t_rect Host::rect() const {
  ObjInfo* oi = rt().objInfo(rt().boxObject);
  return oi ? oi->rect : t_rect{0, 0, 0, 0};
}

// --- messages -----------------------------------------------------------------

bool Host::send(const std::string& selector, const std::vector<t_atom>& args) {
  std::string text = selector;
  for (const t_atom& a : args) {
    text += ' ';
    text += atomText(a);
  }
  action(text);
  if (!rt().boxObject) {
    rt().error("no object to send \"" + selector + "\" to");
    return false;
  }
  return rt().dispatch(rt().boxObject, gensym(selector.c_str()), static_cast<long>(args.size()), args.data());
}

bool Host::sendWords(const std::vector<std::string>& words, const std::vector<bool>& quoted) {
  if (words.empty()) return false;
  std::vector<t_atom> atoms = atomsFromTokens(words, quoted);
  // When the first word is a symbol it is the selector and the rest are arguments: gain 0.5 sends
  // gain with one atom.
  if (atoms[0].a_type == A_SYM) return send(words[0], std::vector<t_atom>(atoms.begin() + 1, atoms.end()));
  // A message that starts with a number is an int, a float or a list.
  const char* sel = atoms.size() > 1 ? "list" : atoms[0].a_type == A_LONG ? "int" : "float";
  // Here the first atom is data too, so all of them are passed: 1 2 3 sends list with three atoms,
  // a lone 3 sends int.
  return send(sel, atoms);
}

bool Host::sendLine(const std::string& text) {
  std::vector<std::string> words;
  std::vector<bool> quoted;
  std::string err;
  if (!tokenize(text, words, quoted, &err)) {
    rt().error("\"" + text + "\": " + err);
    return false;
  }
  return sendWords(words, quoted);
}

// --- time -----------------------------------------------------------------------

double Host::now() const { return rt().schedNow.load(); }

// The time is absolute, in seconds on the clock that now() reads. Id 0 marks the entry as an
// action rather than a clock.
void Host::schedule(double time, std::function<void()> fn) {
  std::lock_guard<std::mutex> lk(rt().schedMu);
  rt().scheduleLocked(time, 0, std::move(fn));
}

void Host::advanceTo(double t) {
  Runtime& r = rt();
  Scheduled ev;
  // Events are taken one at a time, so one that a callback schedules at or before t still runs in
  // this same call. A callback that keeps scheduling itself at the current time would never let
  // the loop end.
  while (r.popDue(t, ev)) {
    // Time never runs backwards: an event set for 1.0 when it is already 2.0 fires at 2.0.
    if (ev.time > r.schedNow.load()) r.schedNow.store(ev.time);
    if (ev.clockId) {
      if (ev.owner)
        fn_cast<void (*)(void*)>(ev.fn)(ev.owner);
      else
        r.error("a clock was armed after its owner was freed; it does not fire");
    } else if (ev.action) {
      ev.action();
    }
  }
  // With the due events done, time moves on to t itself. A t in the past changes nothing.
  if (t > r.schedNow.load()) r.schedNow.store(t);
}

// Infinity when nothing is waiting. clock_unset does not touch the heap, so the time may belong to
// a clock that has since been unset.
double Host::nextEventTime() const {
  std::lock_guard<std::mutex> lk(rt().schedMu);
  return rt().heap.empty() ? std::numeric_limits<double>::infinity() : rt().heap.front().time;
}

// --- mouse, menus, painting ----------------------------------------------------------

void Host::mouse(Mouse kind, double x, double y, long modifiers) {
  // Indexed by the Mouse value, so the order must match that enum.
  static const char* names[] = {"mousedown", "mousedrag", "mouseup", "mousemove"};
  const char* name = names[static_cast<int>(kind)];
  char text[128];
  snprintf(text, sizeof text, "%s %g %g%s%s%s%s", name, x, y, modifiers & eShiftKey ? " shift" : "",
           modifiers & eCommandKey ? " cmd" : "", modifiers & eControlKey ? " ctrl" : "",
           modifiers & eAltKey ? " alt" : "");
  action(text);
  ClassInfo* ci = rt().infoOf(rt().boxObject);
  if (!ci) return;
  rt().mouse = t_pt{x, y};
  auto it = ci->methods.find(gensym(name));
  if (it == ci->methods.end()) return;
  // The view lives on the stack, so the box may use it only during the call. It has no graphics
  // context, unlike the one paint hands out.
  ViewObj view{};
  rt().internalObject(&view.ob, rt().viewClass);
  fn_cast<void (*)(t_object*, t_object*, t_pt, long)>(it->second.fn)(rt().boxObject, &view.ob, t_pt{x, y}, modifiers);
}

void Host::answerMenu(int itemId) {
  action("menu " + std::to_string(itemId));
  rt().menuAnswers.push_back(itemId);
}

bool Host::redrawWanted() const { return rt().redrawWanted.load(); }

void Host::onText(std::function<void(const std::string&)> seen) { rt().textShown = std::move(seen); }

bool Host::paint() {
  ObjInfo* oi = rt().objInfo(rt().boxObject);
  ClassInfo* ci = rt().infoOf(rt().boxObject);
  if (!oi || !ci || !oi->box) return false;
  auto it = ci->methods.find(gensym("paint"));
  if (it == ci->methods.end()) return false;
  // Part of a pixel counts as a whole one and an empty box still gets one: 100.2 becomes 101, 0
  // becomes 1.
  int w = std::max(1, static_cast<int>(std::ceil(oi->rect.width)));
  int h = std::max(1, static_cast<int>(std::ceil(oi->rect.height)));
  plutovg_surface_t* surface = plutovg_surface_create(w, h);
  if (!surface) return false;
  plutovg_color_t clear = {0, 0, 0, 0};
  plutovg_surface_clear(surface, &clear);
  plutovg_canvas_t* canvas = plutovg_canvas_create(surface);
  t_jgraphics* g = graphicsNew(canvas);
  ViewObj view{};
  rt().internalObject(&view.ob, rt().viewClass);
  view.g = g;
  rt().redrawWanted.store(false);  // a redraw asked for during the paint stays asked for
  fn_cast<void (*)(t_object*, t_object*)>(it->second.fn)(rt().boxObject, &view.ob);
  // Taken down in reverse order of creation. The surface stays until its pixels are copied out.
  graphicsDelete(g);
  plutovg_canvas_destroy(canvas);
  picture_.width = w;
  picture_.height = h;
  picture_.argb.resize(static_cast<size_t>(w) * h);
  const unsigned char* data = plutovg_surface_get_data(surface);
  int stride = plutovg_surface_get_stride(surface);
  // Copied row by row because the surface's stride may exceed 4 * w, while picture_ keeps its rows
  // without gaps.
  for (int y = 0; y < h; y++) memcpy(&picture_.argb[static_cast<size_t>(y) * w], data + y * stride, 4 * size_t(w));
  plutovg_surface_destroy(surface);
  return true;
}

bool Host::writePng(const std::string& path) const {
  if (picture_.argb.empty()) return false;
  auto* data = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(picture_.argb.data()));
  // The surface borrows the pixels of picture_ instead of copying them; the stride is 4 * width
  // because paint stored the rows without gaps. Before the first successful paint there is nothing
  // to write.
  plutovg_surface_t* s = plutovg_surface_create_for_data(data, picture_.width, picture_.height, 4 * picture_.width);
  if (!s) return false;
  bool ok = plutovg_surface_write_to_png(s, path.c_str());
  plutovg_surface_destroy(s);
  return ok;
}

// --- DSP -------------------------------------------------------------------------------

int Host::signalInlets() const {
  ObjInfo* oi = rt().objInfo(rt().boxObject);
  return oi ? static_cast<int>(oi->signalInlets) : 0;
}

// Counts outlets whose type symbol is the one for signal. Comparing pointers is enough because the
// types come from gensym, and an outlet made without a type adds nothing.
int Host::signalOutlets() const {
  ObjInfo* oi = rt().objInfo(rt().boxObject);
  int n = 0;
  if (oi)
    for (auto& o : oi->outlets) n += o->type == gensym("signal");
  return n;
}

// Asks the box's dsp64 method for a perform function and builds the chain around the answer. The
// checks come before dspStop, so a refused call leaves a running chain alone.
bool Host::dspStart(double sampleRate, long vectorSize, int connectedInputs) {
  t_object* x = rt().boxObject;
  ClassInfo* ci = rt().infoOf(x);
  if (!ci || vectorSize <= 0 || !(sampleRate > 0)) return false;
  auto it = ci->methods.find(gensym("dsp64"));
  if (it == ci->methods.end()) return false;
  dspStop();
  rt().sampleRate.store(sampleRate);
  int nin = signalInlets(), nout = signalOutlets();
  connectedInputs = std::clamp(connectedInputs, 0, nin);

  // Inlets first, then outlets, with one spare entry so the array is never empty. Two inlets with
  // one connected and one outlet give 1, 0, 1 and the spare 0.
  std::vector<short> counts(static_cast<size_t>(nin + nout) + 1, 0);
  for (int i = 0; i < nin; i++) counts[i] = i < connectedInputs;
  for (int i = 0; i < nout; i++) counts[nin + i] = 1;
  auto* d = new DspObj{};
  rt().internalObject(&d->ob, rt().dspClass);
  auto chain = std::make_unique<Chain>();
  chain->dsp = &d->ob;

  char text[160];
  snprintf(text, sizeof text, "dsp64 %g Hz, vector %ld, %d of %d inputs connected", sampleRate, vectorSize,
           connectedInputs, nin);
  action(text);
  fn_cast<void (*)(t_object*, t_object*, short*, double, long, long)>(it->second.fn)(x, &d->ob, counts.data(),
                                                                                     sampleRate, vectorSize, 0);

  // Read after dsp64 has run, so a flag set there counts. The cast is made only for classes marked
  // dsp.
  bool noInplace = ci->dsp && (reinterpret_cast<t_pxjbox*>(x)->z_misc & Z_NO_INPLACE);
  chain->connected = connectedInputs;
  chain->target = x;
  // Stays null when the box added no perform function or named another object; perform then puts
  // out silence.
  chain->fn = d->target == x ? d->fn : nullptr;
  chain->flags = d->flags;
  chain->user = d->user;
  chain->vectorSize = vectorSize;
  chain->inBufs.assign(nin, std::vector<double>(vectorSize, 0.0));
  chain->outBufs.assign(nout, std::vector<double>(vectorSize, 0.0));
  for (int i = 0; i < nin; i++) chain->ins.push_back(chain->inBufs[i].data());
  // Unless the box asked for separate buffers, outlet i shares the buffer of inlet i, so writing
  // an output sample overwrites the input sample at that place. Outlets beyond the inlets get
  // their own buffers.
  for (int i = 0; i < nout; i++)
    chain->outs.push_back(!noInplace && i < nin ? chain->inBufs[i].data() : chain->outBufs[i].data());
  if (d->fn && d->target != x) rt().error(ci->name + ": dsp_add64 was given another object");

  rt().chainVectorSize.store(vectorSize);
  rt().chainOutlets.store(nout);
  rt().chain = std::move(chain);
  // The raw pointer is published last, once the chain is complete; rt().chain remains the owner.
  rt().active.store(rt().chain.get());
  return true;
}

void Host::dspStop() {
  if (!rt().chain) return;
  rt().deactivate();
  rt().chain.reset();
}

bool Host::dspRunning() const { return rt().active.load() != nullptr; }
long Host::vectorSize() const { return rt().chainVectorSize.load(); }

void Host::perform(const float* in, int inChannels, float* out) {
  Runtime& r = rt();
  long n = r.chainVectorSize.load();
  // Raised before active is read. The other way round, a thread taking the chain out could see
  // busy still false while this one already held the pointer.
  r.busy.store(true);
  Chain* c = r.active.load();
  if (c) {
    long nin = static_cast<long>(c->ins.size()), nout = static_cast<long>(c->outs.size());
    for (long i = 0; i < nin; i++) {
      double* buf = c->ins[i];
      if (i < c->connected && in && inChannels > 0) {
        // Inlets beyond the last channel repeat it: with mono input, inlets 0 and 1 both read
        // channel 0.
        long ch = std::min<long>(i, inChannels - 1);
        for (long f = 0; f < n; f++) buf[f] = in[f * inChannels + ch];
      } else {
        // Needed for every block, since the buffer may be shared with an outlet and still hold the
        // last output.
        for (long f = 0; f < n; f++) buf[f] = 0.0;
      }
    }
    // Without a perform function the outputs are cleared, because shared buffers would otherwise
    // pass the input straight through.
    if (c->fn)
      c->fn(c->target, c->dsp, c->ins.data(), nin, c->outs.data(), nout, n, c->flags, c->user);
    else
      for (long o = 0; o < nout; o++)
        for (long f = 0; f < n; f++) c->outs[o][f] = 0.0;
    // Output is interleaved by outlet: with two outlets, frame 3 of outlet 1 goes to out[7].
    for (long o = 0; o < nout; o++)
      for (long f = 0; f < n; f++) out[f * nout + o] = static_cast<float>(c->outs[o][f]);
  } else {
    // No chain is active, so the outlet count kept from the last start tells how much silence to
    // write.
    long nout = r.chainOutlets.load();
    for (long k = 0; k < n * nout; k++) out[k] = 0.0f;
  }
  r.busy.store(false);
  // Counted with or without a chain, so the frame count goes on while DSP is off.
  r.audioFrames.fetch_add(static_cast<uint64_t>(n));
}

// --- log ---------------------------------------------------------------------------------

std::vector<ConsoleLine> Host::lines() const {
  // The returned copy is made before the lock is released, so logging can go on while the caller
  // reads it.
  std::lock_guard<std::mutex> lk(rt().consoleMu);
  return rt().lines;
}

std::vector<OutletEvent> Host::outlets() const {
  std::lock_guard<std::mutex> lk(rt().consoleMu);
  return rt().outletEvents;
}

void Host::clearLog() {
  std::lock_guard<std::mutex> lk(rt().consoleMu);
  rt().lines.clear();
  rt().outletEvents.clear();
}

}  // namespace qvmax
