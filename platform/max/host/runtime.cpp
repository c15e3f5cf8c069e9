/*
 * Carries messages, console output, timed events and signal-chain shutdown between the host and
 * the external's object. A message enters through dispatch, which finds the class by way of the
 * object's header, turns atoms into machine words and calls the method through a matching
 * signature. What the object sends back arrives in outletMessage and line, which log it under
 * consoleMu. Timed work is pushed onto a heap by scheduleLocked and handed out by popDue, which
 * leaves running it to the caller. Symbols, heap and logs each have their own mutex because
 * external threads may reach them too.
 */
#include "runtime.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvmax {

// --- the host's own classes --------------------------------------------------

static void* attrGetType(void* x) { return static_cast<AttrObj*>(x)->type; }
static void attrFree(void* x) { delete static_cast<AttrObj*>(x); }
static void dictFree(void* x) { delete static_cast<Dictionary*>(x); }
static void viewFree(void* x) { delete static_cast<ViewObj*>(x); }
static void dspFree(void* x) { delete static_cast<DspObj*>(x); }

// Only records what the external asks for; nothing is called here, and a second call replaces the
// first. The parameters are all pointer-sized because object_method passes its arguments that way.
static void* dspAdd64(void* x, void* target, void* fn, void* flags, void* user) {
  auto* d = static_cast<DspObj*>(x);
  d->target = static_cast<t_object*>(target);
  d->fn = reinterpret_cast<t_perfroutine64>(fn);
  // flags often arrive as a plain int 0, whose upper half is undefined
  d->flags = static_cast<int>(reinterpret_cast<intptr_t>(flags));
  d->user = user;
  return nullptr;
}

static void clockFree(void* x) {
  auto* c = static_cast<ClockObj*>(x);
  {
    // popDue reaches clocks through this map under the same lock, so once the id is erased it can
    // no longer touch the object deleted below.
    std::lock_guard<std::mutex> lk(rt().schedMu);
    rt().clocks.erase(c->id);  // its scheduled entries go stale
  }
  delete c;
}

Runtime& Runtime::get() {
  // Never destroyed: threads an external leaves running may still post while
  // the process exits.
  static Runtime* r = new Runtime();
  return *r;
}

// Must work through members only: rt() called from here would re-enter the initialization of the
// static in get().
Runtime::Runtime() {
  attrClass = makeClass("attribute", true);
  info(attrClass)->mfree = to_method(attrFree);
  addInternalMethod(attrClass, "gettype", to_method(attrGetType));
  dictClass = makeClass("dictionary", true);
  info(dictClass)->mfree = to_method(dictFree);
  clockClass = makeClass("clock", true);
  info(clockClass)->mfree = to_method(clockFree);
  dspClass = makeClass("dspchain", true);
  info(dspClass)->mfree = to_method(dspFree);
  addInternalMethod(dspClass, "dsp_add64", to_method(dspAdd64));
  viewClass = makeClass("patcherview", true);
  info(viewClass)->mfree = to_method(viewFree);
}

// Equal text gives the same pointer, which is why methods, attributes and dictionary entries can
// be keyed by address. The text is copied, so the caller's buffer may go away; null counts as the
// empty text.
t_symbol* Runtime::intern(const char* s) {
  if (!s) s = "";
  std::lock_guard<std::mutex> lk(symMu);
  auto it = symbols.find(s);
  if (it != symbols.end()) return it->second;
  auto* sym = new t_symbol{strdup(s), nullptr};
  symbols.emplace(s, sym);
  return sym;
}

// Returns the address of the record's first member, which info() casts back to ClassRec to reach
// the ClassInfo.
t_class* Runtime::makeClass(const std::string& name, bool internal) {
  auto* ci = new ClassInfo();
  ci->name = name;
  ci->internal = internal;
  auto* rec = new ClassRec{};
  rec->c.c_sym = intern(name.c_str());
  rec->info = ci;
  return &rec->c;
}

void Runtime::addInternalMethod(t_class* c, const char* name, method fn) {
  // A_CANT makes dispatch refuse the name as a message, since the routine has a signature of its
  // own.
  info(c)->methods[intern(name)] = MethodEntry{fn, {A_CANT}};
}

t_object* Runtime::internalObject(t_object* ob, t_class* c) {
  setHeader(ob, c, nullptr);
  return ob;
}

ClassInfo* Runtime::infoOf(const void* x) const {
  return x ? info(headerClass(static_cast<const t_object*>(x))) : nullptr;
}

// Null for the host's own objects as well as for a null pointer, because an internal object's
// header holds no ObjInfo. Callers have to check.
ObjInfo* Runtime::objInfo(const void* x) const {
  ClassInfo* ci = infoOf(x);
  if (!ci || ci->internal) return nullptr;
  return static_cast<ObjInfo*>(headerRecord(static_cast<const t_object*>(x)));
}

std::string Runtime::className(const void* x) const {
  ClassInfo* ci = infoOf(x);
  return ci ? ci->name : "?";
}

// --- console -------------------------------------------------------------------

double Runtime::now() const {
  // The main thread lives in scheduler time, other threads in audio time: 24000 frames at 48000 Hz
  // read as 0.5 s. Until a sample rate is set, they get scheduler time too.
  if (isMain()) return schedNow.load();
  double sr = sampleRate.load();
  return sr > 0 ? static_cast<double>(audioFrames.load()) / sr : schedNow.load();
}

void Runtime::line(LineKind kind, const std::string& text, int outlet) {
  ConsoleLine l{now(), kind, outlet, text};
  std::string printed = formatLine(l);
  // Held through the printing, so the log and the printed output keep the same order. The sink
  // therefore runs under this lock and must not call line() itself, as the mutex is not recursive.
  std::lock_guard<std::mutex> lk(consoleMu);
  lines.push_back(l);
  if (!echo) return;
  if (sink) {
    sink(printed);
  } else {
    printed += '\n';
    fwrite(printed.data(), 1, printed.size(), stdout);
    fflush(stdout);
  }
}

void Runtime::outletMessage(OutletRec* o, t_symbol* s, long ac, const t_atom* av) {
  // The misuse is reported, but the message is still logged below.
  if (!isMain()) error("outlet_anything called off the main thread by " + className(o->owner));
  // Stays -1 when the record is not among the owner's outlets.
  int index = -1;
  if (ObjInfo* oi = objInfo(o->owner)) {
    for (size_t i = 0; i < oi->outlets.size(); i++)
      if (oi->outlets[i].get() == o) index = static_cast<int>(i);
  }
  OutletEvent ev;
  ev.time = now();
  ev.outlet = index;
  ev.selector = s ? s->s_name : "";
  ev.atoms.assign(av, av + std::max(ac, 0L));
  ev.text = ev.selector;
  for (const t_atom& a : ev.atoms) {
    ev.text += ' ';
    ev.text += atomText(a);
  }
  {
    // Released before line(), which takes the same mutex.
    std::lock_guard<std::mutex> lk(consoleMu);
    outletEvents.push_back(ev);
  }
  line(LineKind::Outlet, ev.text, index);
}

std::string formatLine(const ConsoleLine& l) {
  // Only the prefix passes through this buffer; the text is appended afterwards and may have any
  // length.
  char head[64];
  switch (l.kind) {
    case LineKind::Post: snprintf(head, sizeof head, "[%.3f] post: ", l.time); break;
    case LineKind::Error: snprintf(head, sizeof head, "[%.3f] error: ", l.time); break;
    case LineKind::Outlet: snprintf(head, sizeof head, "[%.3f] outlet %d: ", l.time, l.outlet); break;
    case LineKind::Action: snprintf(head, sizeof head, "[%.3f] > ", l.time); break;
    case LineKind::Popup: snprintf(head, sizeof head, "[%.3f] popup: ", l.time); break;
  }
  return head + l.text;
}

// --- scheduler -------------------------------------------------------------------

static bool later(const Scheduled& a, const Scheduled& b) {
  return a.time > b.time || (a.time == b.time && a.seq > b.seq);
}

// For a clock, the returned number has to become its armSeq, or popDue will take the entry for a
// stale one.
uint64_t Runtime::scheduleLocked(double time, uint64_t clockId, std::function<void()> action) {
  uint64_t seq = nextSeq++;
  heap.push_back(Scheduled{time, seq, clockId, std::move(action)});
  std::push_heap(heap.begin(), heap.end(), later);
  return seq;
}

// Entries are never searched for and removed when a clock changes; stale ones are dropped here as
// they come due. If a clock was armed as entry 5 and re-armed as entry 8, entry 5 fails the armSeq
// test and entry 8 passes. The limit is inclusive. The lock is gone on return, so the routine can
// arm clocks again.
bool Runtime::popDue(double limit, Scheduled& out) {
  std::lock_guard<std::mutex> lk(schedMu);
  while (!heap.empty() && heap.front().time <= limit) {
    std::pop_heap(heap.begin(), heap.end(), later);
    Scheduled s = std::move(heap.back());
    heap.pop_back();
    if (s.clockId) {
      auto it = clocks.find(s.clockId);
      if (it == clocks.end() || it->second->armSeq != s.seq) continue;  // unset, re-armed or freed
      ClockObj* c = it->second;
      // The clock counts as unset from here on, before its routine runs.
      c->armSeq = 0;
      s.fn = c->fn;
      s.owner = c->ownerGone ? nullptr : c->owner;
    }
    out = std::move(s);
    return true;
  }
  return false;
}

// Marks the clocks rather than freeing them; each stays in the map until it is freed itself.
// Clearing armSeq turns pending heap entries stale. The owner's header must still be readable,
// since className looks at it for the error.
void Runtime::releaseClocksOf(void* owner) {
  int armed = 0;
  {
    std::lock_guard<std::mutex> lk(schedMu);
    for (auto& kv : clocks) {
      ClockObj* c = kv.second;
      if (c->owner != owner || c->ownerGone) continue;
      c->ownerGone = true;
      if (c->armSeq) armed++;
      c->armSeq = 0;
    }
  }
  if (armed) error(className(owner) + ": freed with its clock still armed; the clock will not fire");
}

void Runtime::deactivate() {
  // This store and the read of busy rely on the default sequentially consistent order; with a
  // weaker one the two could swap and the wait could miss a thread that still sees the old chain.
  active.store(nullptr);
  // The audio thread raises busy before it reads active, so once active is
  // cleared and busy seen low, it is out of the chain for good.
  while (busy.load()) std::this_thread::yield();
}

// --- typed dispatch ------------------------------------------------------------------

namespace {

// Integers and doubles travel in different registers, so each argument keeps its kind; w also
// carries symbol pointers.
struct Word {
  bool isFloat;
  intptr_t w;
  double f;
};

// Calls fn(x, a0, a1, ...) with each argument an integer-class word
// (t_atom_long or t_symbol*) or a double, as the method's types say.
template <typename... A>
void callTyped(method fn, void* x, const Word* w, int n, A... acc) {
  // Each step moves one word into the parameter pack until n are there. For a method taking A_LONG
  // and A_FLOAT, the pack grows from nothing to intptr_t, then to intptr_t and double, and the
  // call is made as void(void*, intptr_t, double). The compile-time stop at four ends the
  // recursion of templates.
  constexpr int k = sizeof...(A);
  if constexpr (k >= 4) {
    fn_cast<void (*)(void*, A...)>(fn)(x, acc...);
  } else {
    if (k == n) {
      fn_cast<void (*)(void*, A...)>(fn)(x, acc...);
      return;
    }
    if (w[k].isFloat)
      callTyped<A..., double>(fn, x, w, n, acc..., w[k].f);
    else
      callTyped<A..., intptr_t>(fn, x, w, n, acc..., w[k].w);
  }
}

}  // namespace

// True means the method was called, even if surplus arguments were reported; false means nothing
// was called.
bool Runtime::dispatch(t_object* x, t_symbol* sel, long argc, const t_atom* argv) {
  ClassInfo* ci = infoOf(x);
  if (!ci) return false;
  std::string where = ci->name + ": ";
  auto it = ci->methods.find(sel);
  if (it == ci->methods.end()) {
    error(where + "doesn't understand \"" + sel->s_name + "\"");
    return false;
  }
  const MethodEntry& m = it->second;
  if (m.types.empty()) {
    if (argc > 0) error(where + "extra arguments for message \"" + sel->s_name + "\"");
    fn_cast<void (*)(void*)>(m.fn)(x);
    return true;
  }
  if (m.types[0] == A_CANT) {
    error(where + "\"" + sel->s_name + "\" is called by the host only");
    return false;
  }
  if (m.types[0] == A_GIMME) {
    // The method receives non-const atoms and may change them, so it gets a copy, which lasts only
    // for the call.
    std::vector<t_atom> copy(argv, argv + argc);
    fn_cast<void (*)(void*, t_symbol*, long, t_atom*)>(m.fn)(x, sel, argc, copy.data());
    return true;
  }
  // Large enough because a method has at most four typed arguments.
  Word w[4];
  int n = static_cast<int>(m.types.size());
  for (int i = 0; i < n; i++) {
    short t = m.types[i];
    // A missing argument becomes 0 or the empty symbol.
    const t_atom* a = i < argc ? &argv[i] : nullptr;
    bool bad = false;
    if (t == A_FLOAT || t == A_DEFFLOAT) {
      w[i].isFloat = true;
      w[i].f = !a ? 0.0 : a->a_type == A_FLOAT ? a->a_w.w_float : a->a_type == A_LONG ? double(a->a_w.w_long) : 0.0;
      bad = a && a->a_type != A_FLOAT && a->a_type != A_LONG;
    } else if (t == A_LONG || t == A_DEFLONG) {
      w[i].isFloat = false;
      // Floats are truncated: 2.9 gives 2 and -2.9 gives -2.
      w[i].w = !a ? 0 : a->a_type == A_LONG ? a->a_w.w_long : a->a_type == A_FLOAT ? longOfFloat(a->a_w.w_float) : 0;
      bad = a && a->a_type != A_FLOAT && a->a_type != A_LONG;
    } else {  // A_SYM, A_DEFSYM
      w[i].isFloat = false;
      w[i].w = reinterpret_cast<intptr_t>(a && a->a_type == A_SYM ? a->a_w.w_sym : empty());
      bad = a && a->a_type != A_SYM;
    }
    if (bad) {
      error(where + "bad argument " + std::to_string(i + 1) + " for message \"" + sel->s_name + "\"");
      return false;
    }
  }
  if (argc > n) error(where + "extra arguments for message \"" + sel->s_name + "\"");
  callTyped<>(m.fn, x, w, n);
  return true;
}

// --- atoms as text ----------------------------------------------------------------------

static bool parseNumber(const std::string& tok, t_atom& a) {
  // strtoll would leave end on the terminator of an empty string, which would then pass for the
  // number 0.
  if (tok.empty()) return false;
  char* end = nullptr;
  long long v = strtoll(tok.c_str(), &end, 10);
  if (end && *end == 0) {
    atom_setlong(&a, static_cast<t_atom_long>(v));
    return true;
  }
  double d = strtod(tok.c_str(), &end);
  // The last character must be a digit or a point, so "0." and "1e3" are floats while "inf" and
  // "nan" stay symbols.
  if (end && *end == 0 && (isdigit(static_cast<unsigned char>(tok.back())) || tok.back() == '.')) {
    atom_setfloat(&a, d);
    return true;
  }
  return false;
}

std::vector<t_atom> atomsFromTokens(const std::vector<std::string>& tokens, const std::vector<bool>& quoted) {
  std::vector<t_atom> out;
  for (size_t i = 0; i < tokens.size(); i++) {
    t_atom a;
    // Missing flags mean unquoted, which lets parseAtoms pass an empty list.
    bool q = i < quoted.size() && quoted[i];
    if (q || !parseNumber(tokens[i], a)) atom_setsym(&a, gensym(tokens[i].c_str()));
    out.push_back(a);
  }
  return out;
}

// Splits at blanks only; unlike tokenize, it gives quotes no meaning.
std::vector<t_atom> parseAtoms(const std::string& text) {
  std::vector<std::string> toks;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) i++;
    size_t j = i;
    while (j < text.size() && !isspace(static_cast<unsigned char>(text[j]))) j++;
    if (j > i) toks.push_back(text.substr(i, j - i));
    i = j;
  }
  return atomsFromTokens(toks, {});
}

std::string atomText(const t_atom& a) {
  char buf[64];
  switch (a.a_type) {
    case A_LONG: snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.a_w.w_long)); return buf;
    // Six significant digits: 0.1234567 prints as 0.123457, and 2.0 as 2.
    case A_FLOAT: snprintf(buf, sizeof buf, "%.6g", a.a_w.w_float); return buf;
    case A_SYM: {
      std::string s = a.a_w.w_sym ? a.a_w.w_sym->s_name : "";
      // A symbol that is empty or holds a blank or quote is quoted, so that tokenize would read it
      // back as one word.
      bool plain = !s.empty() && s.find_first_of(" \t\n\"") == std::string::npos;
      if (plain) return s;
      std::string q = "\"";
      for (char c : s) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
      }
      return q + "\"";
    }
    case A_OBJ: return "<object>";
    default: return "?";
  }
}

}  // namespace qvmax
