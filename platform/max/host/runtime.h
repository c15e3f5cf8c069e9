// The process-wide state behind our Max API: symbols, classes, objects,
// the console, the scheduler (clocks and timed host actions), the signal
// chain and what a paint or a pop-up needs. The C functions of the API
// (api_*.cpp) and the Host facade (qvmax_host.h) both work on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "ext.h"
#include "ext_obex.h"
#include "jgraphics.h"
#include "jpatcher_api.h"
#include "qvmax_host.h"
#include "z_dsp.h"

namespace qvmax {

struct ClassInfo;

// Where the layer keeps its bookkeeping in an object's header. Our headers
// give t_object two fields for it; Max's own headers (QV_MAX_SDK, the
// Windows build) give it Max's four, which Max fills with its own
// bookkeeping and which the layer, standing in for Max, fills with its
// own: the class in o_messlist, the host record in o_inlet, Max's magic
// number in o_magic.
#ifdef QV_MAX_SDK
inline t_class* headerClass(const t_object* o) { return reinterpret_cast<t_class*>(o->o_messlist); }
inline void* headerRecord(const t_object* o) { return o->o_inlet; }
inline void setHeader(t_object* o, t_class* c, void* record) {
  o->o_messlist = reinterpret_cast<decltype(o->o_messlist)>(c);
  o->o_magic = OB_MAGIC;
  o->o_inlet = static_cast<decltype(o->o_inlet)>(record);
  o->o_outlet = nullptr;
}
#else
inline t_class* headerClass(const t_object* o) { return o->o_class; }
inline void* headerRecord(const t_object* o) { return o->o_host; }
inline void setHeader(t_object* o, t_class* c, void* record) {
  o->o_class = c;
  o->o_host = record;
}
#endif

// A class as the layer makes it: Max's t_class first (externals set bits
// in its c_flags), the layer's record after it.
struct ClassRec {
  t_class c;
  ClassInfo* info;
};

// A dictionary (the box dictionary a constructor is given); t_dictionary
// is this record under its header.
struct Dictionary {
  t_object ob;
  std::map<t_symbol*, std::vector<t_atom>> entries;
};
inline Dictionary* dictionaryOf(t_dictionary* d) { return reinterpret_cast<Dictionary*>(d); }

// A float atom given where an int is wanted, truncated toward zero and held
// to the int range (NaN gives 0), as a plain cast would not be for values
// beyond it.
inline t_atom_long longOfFloat(double v) {
  const double top = static_cast<double>(std::numeric_limits<t_atom_long>::max());  // 2^63 or 2^31
  if (!(v == v)) return 0;
  if (v >= top) return std::numeric_limits<t_atom_long>::max();
  if (v <= -top) return std::numeric_limits<t_atom_long>::min();
  return static_cast<t_atom_long>(v);
}

// Methods are stored as `method` and called through their real signature;
// going through void(*)(void) says the cast is meant.
template <typename F>
inline F fn_cast(method m) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(m));
}
template <typename F>
inline method to_method(F f) {
  return reinterpret_cast<method>(reinterpret_cast<void (*)(void)>(f));
}

struct MethodEntry {
  method fn = nullptr;
  std::vector<short> types;  // A_NOTHING: none; A_GIMME; A_CANT; or up to four typed
};

// What the host knows about one class. Internal classes are the host's own
// (attributes, dictionaries, clocks, the DSP chain, views): the host makes
// and frees their objects itself.
struct ClassInfo {
  std::string name;
  method mnew = nullptr;
  method mfree = nullptr;
  long size = 0;
  short newType = A_NOTHING;
  bool internal = false;
  bool box = false;
  bool dsp = false;
  long boxFlags = 0;
  t_symbol* nameSpace = nullptr;
  std::map<t_symbol*, MethodEntry> methods;
  std::map<t_symbol*, t_object*> attrs;
};

struct OutletRec {
  t_object* owner = nullptr;
  t_symbol* type = nullptr;  // nullptr: messages; "signal": audio
};

// One cached offscreen picture of a box (jbox_start_layer and its kin):
// drawn at one pixel per point, kept until invalidated or resized. The host
// has a single view, so a box's layers are known by name alone.
struct BoxLayer {
  BoxLayer() = default;
  BoxLayer(const BoxLayer&) = delete;
  BoxLayer& operator=(const BoxLayer&) = delete;
  ~BoxLayer();                                // api_layer.cpp
  struct plutovg_surface* surface = nullptr;  // its pixels
  struct plutovg_canvas* canvas = nullptr;    // while it is being drawn
  t_jgraphics* g = nullptr;                   // while it is being drawn
  double width = 0, height = 0;               // as asked for, in points
  bool valid = false;                         // drawn and not invalidated since
};

// Host-side record of an external's object, kept in its header (setHeader).
struct ObjInfo {
  std::vector<std::unique_ptr<OutletRec>> outlets;  // left to right
  long signalInlets = 0;
  bool box = false;
  bool boxFreed = false;
  t_rect rect{0, 0, 0, 0};
  long boxFlags = 0;
  std::map<t_symbol*, std::unique_ptr<BoxLayer>> layers;  // a box's layers by name
};

struct AttrObj {
  t_object ob;
  t_symbol* name;
  t_symbol* type;
  std::vector<t_atom> dflt;
};

struct ClockObj {
  t_object ob;
  void* owner;
  method fn;
  uint64_t id;
  uint64_t armSeq;  // the scheduled entry that is current; 0 when unset
  bool ownerGone;
};

// The object handed to dsp64 and perform: collects the perform routine.
struct DspObj {
  t_object ob;
  t_object* target;
  t_perfroutine64 fn;
  long flags;
  void* user;
};

struct ViewObj {
  t_object ob;
  t_jgraphics* g;
};

// One compiled signal chain: one object's perform routine with its
// vectors. Built on the main thread; the audio thread only reads it.
struct Chain {
  ~Chain() {
    if (dsp) object_free(dsp);
  }
  int connected = 0;  // signal inlets with a signal connected, from the left
  t_object* target = nullptr;
  t_object* dsp = nullptr;
  t_perfroutine64 fn = nullptr;
  long flags = 0;
  void* user = nullptr;
  long vectorSize = 0;
  std::vector<std::vector<double>> inBufs, outBufs;
  std::vector<double*> ins, outs;  // outs may alias ins without Z_NO_INPLACE
};

struct Scheduled {
  double time;
  uint64_t seq;
  uint64_t clockId;  // 0: a host action
  std::function<void()> action;
  method fn = nullptr;    // a clock's routine and owner, filled when it comes due;
  void* owner = nullptr;  // owner null: the owner was freed
};

class Runtime {
public:
  static Runtime& get();

  // Symbols (any thread).
  t_symbol* intern(const char* s);
  t_symbol* empty() { return intern(""); }

  // Classes.
  t_class* makeClass(const std::string& name, bool internal);
  ClassInfo* info(const t_class* c) const { return c ? reinterpret_cast<const ClassRec*>(c)->info : nullptr; }
  ClassInfo* infoOf(const void* x) const;
  ObjInfo* objInfo(const void* x) const;
  void addInternalMethod(t_class* c, const char* name, method fn);
  t_object* internalObject(t_object* ob, t_class* c);  // fills the header

  std::mutex classMu;
  std::vector<t_class*> boxClasses;  // registered in the "box" name space, in order
  t_class* attrClass = nullptr;
  t_class* dictClass = nullptr;
  t_class* clockClass = nullptr;
  t_class* dspClass = nullptr;
  t_class* viewClass = nullptr;

  // Messages: typed dispatch of a message to an object (main thread).
  bool dispatch(t_object* x, t_symbol* sel, long argc, const t_atom* argv);

  // Console and outlet log (any thread).
  bool isMain() const { return std::this_thread::get_id() == mainThread.load(); }
  double now() const;
  void line(LineKind kind, const std::string& text, int outlet = -1);
  void error(const std::string& text) { line(LineKind::Error, text); }
  void outletMessage(OutletRec* o, t_symbol* s, long ac, const t_atom* av);
  std::string className(const void* x) const;

  std::mutex consoleMu;
  std::vector<ConsoleLine> lines;
  std::vector<OutletEvent> outletEvents;
  bool echo = true;
  std::function<void(const std::string&)> sink;  // where printed lines go; stdout when empty

  // Scheduler (any thread may arm clocks; the main thread runs them).
  std::mutex schedMu;
  std::vector<Scheduled> heap;
  uint64_t nextSeq = 1;
  uint64_t nextClockId = 1;
  std::unordered_map<uint64_t, ClockObj*> clocks;
  std::atomic<double> schedNow{0.0};
  // Adds an entry; the caller holds schedMu. Returns the entry's sequence.
  uint64_t scheduleLocked(double time, uint64_t clockId, std::function<void()> action);
  bool popDue(double limit, Scheduled& out);
  void releaseClocksOf(void* owner);

  // Session.
  std::atomic<std::thread::id> mainThread{};
  std::atomic<double> sampleRate{0.0};
  std::atomic<uint64_t> audioFrames{0};
  t_object* boxObject = nullptr;  // the one object the host drives
  std::atomic<bool> redrawWanted{false};
  std::vector<int> menuAnswers;  // FIFO of scripted pop-up answers
  t_pt mouse{0, 0};              // last mouse point, box-local
  std::string fontDir;
  std::function<void(const std::string&)> textShown;  // main thread: Host::onText

  // Signal chain: the audio thread takes `active` under `busy`.
  std::unique_ptr<Chain> chain;
  std::atomic<Chain*> active{nullptr};
  std::atomic<bool> busy{false};
  std::atomic<long> chainVectorSize{0};
  std::atomic<int> chainOutlets{0};
  void deactivate();  // main thread; returns once the audio thread let go

private:
  Runtime();
  std::mutex symMu;
  std::unordered_map<std::string, t_symbol*> symbols;
};

inline Runtime& rt() { return Runtime::get(); }

// A graphics context over a plutovg canvas, for one paint (api_graphics.cpp).
t_jgraphics* graphicsNew(struct plutovg_canvas* canvas);
void graphicsDelete(t_jgraphics* g);
// Draws a whole surface at (x, y), unscaled, over what g already holds.
void graphicsPaintSurface(t_jgraphics* g, struct plutovg_surface* surface, double x, double y);

// Parses "0. 0. 640. 160." style text into atoms.
std::vector<t_atom> parseAtoms(const std::string& text);
std::string atomText(const t_atom& a);

}  // namespace qvmax
