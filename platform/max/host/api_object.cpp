// Symbols, atoms, the console, classes, objects, dictionaries and class
// attributes of our Max API.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime.h"

using namespace qvmax;

extern "C" {

t_symbol* gensym(const char* s) { return rt().intern(s); }

// Formats into the stack buffer first and goes to the heap only for long text. vsnprintf returns
// the full length without the closing zero, so 511 characters still fit in small, while 512 take
// the second pass.
void post(const char* fmt, ...) {
  char small[512];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  std::string text;
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    // The extra byte is for the zero that vsnprintf writes; the last resize drops it again. The
    // arguments need a fresh va_start because the first vsnprintf used up the list.
    text.resize(static_cast<size_t>(n) + 1);
    va_start(ap, fmt);
    vsnprintf(text.data(), text.size(), fmt, ap);
    va_end(ap);
    text.resize(static_cast<size_t>(n));
  }
  rt().line(LineKind::Post, text);
}

// --- atoms ------------------------------------------------------------------

t_max_err atom_setlong(t_atom* a, t_atom_long b) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_LONG;
  a->a_w.w_long = b;
  return MAX_ERR_NONE;
}

t_max_err atom_setfloat(t_atom* a, double b) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_FLOAT;
  a->a_w.w_float = b;
  return MAX_ERR_NONE;
}

// A null symbol is replaced, so an atom set here never carries a null w_sym.
t_max_err atom_setsym(t_atom* a, t_symbol* b) {
  if (!a) return MAX_ERR_INVALID_PTR;
  a->a_type = A_SYM;
  a->a_w.w_sym = b ? b : gensym("");
  return MAX_ERR_NONE;
}

// Reads either number type as an integer, floats by way of longOfFloat. A symbol, an object or a
// null atom gives 0, so a caller who must tell that from a real 0 has to ask atom_gettype.
t_atom_long atom_getlong(const t_atom* a) {
  if (!a) return 0;
  if (a->a_type == A_LONG) return a->a_w.w_long;
  if (a->a_type == A_FLOAT) return qvmax::longOfFloat(a->a_w.w_float);
  return 0;
}

t_atom_float atom_getfloat(const t_atom* a) {
  if (!a) return 0;
  if (a->a_type == A_FLOAT) return a->a_w.w_float;
  if (a->a_type == A_LONG) return static_cast<double>(a->a_w.w_long);
  return 0;
}

t_symbol* atom_getsym(const t_atom* a) { return a && a->a_type == A_SYM && a->a_w.w_sym ? a->a_w.w_sym : gensym(""); }

long atom_gettype(const t_atom* a) { return a ? long(a->a_type) : long(A_NOTHING); }

// --- classes -------------------------------------------------------------------

t_class* class_new(const char* name, method mnew, method mfree, long size, method mmenu, short type, ...) {
  (void)mmenu;
  if (!name || !*name) return nullptr;
  t_class* c = rt().makeClass(name, false);
  ClassInfo* ci = rt().info(c);
  ci->mnew = mnew;
  ci->mfree = mfree;
  ci->size = size;
  // Host::create reads this back and makes only classes whose type is A_GIMME.
  ci->newType = type;
  return c;
}

// Checks the whole type list before storing anything, so a refused method leaves the class as it
// was. Adding a name again replaces the earlier entry.
t_max_err class_addmethod(t_class* c, method m, const char* name, ...) {
  ClassInfo* ci = rt().info(c);
  if (!ci || !m || !name) return MAX_ERR_INVALID_PTR;
  std::vector<short> types;
  va_list ap;
  va_start(ap, name);
  // The list ends at A_NOTHING, and at most eight types are read. They are read as int because a
  // short passed through the dots is promoted.
  for (int i = 0; i < 8; i++) {
    int t = va_arg(ap, int);
    if (t == A_NOTHING) break;
    types.push_back(static_cast<short>(t));
  }
  va_end(ap);
  std::string where = ci->name + ": method \"" + name + "\": ";
  int typed = 0;
  for (size_t i = 0; i < types.size(); i++) {
    short t = types[i];
    bool alone = t == A_GIMME || t == A_CANT;
    bool plain = t == A_LONG || t == A_FLOAT || t == A_SYM || t == A_DEFLONG || t == A_DEFFLOAT || t == A_DEFSYM;
    // A_GIMME and A_CANT set the whole calling form of a method, so they can't be mixed: A_LONG
    // followed by A_GIMME is refused.
    if (alone && types.size() > 1) {
      rt().error(where + "A_GIMME and A_CANT stand alone");
      return MAX_ERR_GENERIC;
    }
    if (!alone && !plain) {
      rt().error(where + "unknown argument type " + std::to_string(t));
      return MAX_ERR_GENERIC;
    }
    if (plain) typed++;
  }
  // Four is also the number of argument words callMethod hands on. Four A_LONG pass, a fifth is
  // refused.
  if (typed > 4) {
    rt().error(where + "more than four typed arguments");
    return MAX_ERR_GENERIC;
  }
  ci->methods[gensym(name)] = MethodEntry{m, types};
  return MAX_ERR_NONE;
}

t_max_err class_register(t_symbol* name_space, t_class* c) {
  ClassInfo* ci = rt().info(c);
  if (!ci || !name_space) return MAX_ERR_INVALID_PTR;
  ci->nameSpace = name_space;
  // Only classes in the box name space enter boxClasses. Host::load watches that list grow to
  // learn what an external registered, and its order matters: the newest is at the back.
  if (name_space == gensym("box")) {
    std::lock_guard<std::mutex> lk(rt().classMu);
    rt().boxClasses.push_back(c);
  }
  return MAX_ERR_NONE;
}

// --- objects -------------------------------------------------------------------

void* object_alloc(t_class* c) {
  ClassInfo* ci = rt().info(c);
  if (!ci || ci->internal) return nullptr;
  // A class may state a size smaller than the common header, or none at all. The block is never
  // smaller than t_object, so setHeader has room to write.
  size_t size = std::max(static_cast<size_t>(ci->size), sizeof(t_object));
  auto* x = static_cast<t_object*>(calloc(1, size));
  if (!x) return nullptr;
  // The ObjInfo belongs to the object from here on; object_free deletes it.
  setHeader(x, c, new ObjInfo());
  return x;
}

// Order matters here: the class's own free function runs first, while the clocks, the ObjInfo and
// the memory are still there for it to use. The object's own block goes last.
t_max_err object_free(void* x) {
  ClassInfo* ci = rt().infoOf(x);
  if (!ci) return MAX_ERR_INVALID_PTR;
  // For internal objects the class's mfree does all the releasing. They have no share in the
  // clock, chain and ObjInfo steps below.
  if (ci->internal) {
    if (ci->mfree) fn_cast<void (*)(void*)>(ci->mfree)(x);
    return MAX_ERR_NONE;
  }
  if (ci->mfree) fn_cast<void (*)(void*)>(ci->mfree)(x);
  rt().releaseClocksOf(x);
  if (rt().chain && rt().chain->target == x) {
    // A box that forgot z_jbox_dsp_free: take it out now, late as it is.
    if (rt().active.load()) rt().error(ci->name + ": freed while still in the signal chain");
    // The audio side reaches the chain through rt().active, so it is deactivated before reset
    // destroys it.
    rt().deactivate();
    rt().chain.reset();
  }
  if (rt().boxObject == x) rt().boxObject = nullptr;
  // The ObjInfo is looked up from x, so this must come before x's memory is given back.
  delete rt().objInfo(x);
  free(x);
  return MAX_ERR_NONE;
}

}  // extern "C"

// x's method s called with four argument words (the methods take up to four).
static void* callMethod(void* x, t_symbol* s, void* a0, void* a1, void* a2, void* a3) {
  // An unknown object, a null name or a name without a method gives nullptr, the same as a method
  // that returns null. The declared argument types are not consulted.
  ClassInfo* ci = rt().infoOf(x);
  if (!ci || !s) return nullptr;
  auto it = ci->methods.find(s);
  if (it == ci->methods.end()) return nullptr;
  return fn_cast<void* (*)(void*, void*, void*, void*, void*)>(it->second.fn)(x, a0, a1, a2, a3);
}

extern "C" {

// Max's headers make object_method a macro that calls object_method_imp
// with eight argument words, zeros after the given ones; the name in
// parentheses is the function itself, which both headers declare.
void*(object_method)(void* x, t_symbol* s, ...) {
  // Four words: on x86-64 Linux, with x and s they fill the six integer
  // argument registers, so reading them never touches the caller's stack.
  va_list ap;
  va_start(ap, s);
  void* a0 = va_arg(ap, void*);
  void* a1 = va_arg(ap, void*);
  void* a2 = va_arg(ap, void*);
  void* a3 = va_arg(ap, void*);
  va_end(ap);
  return callMethod(x, s, a0, a1, a2, a3);
}

#ifdef QV_MAX_SDK
void* object_method_imp(void* x, void* s, void* p1, void* p2, void* p3, void* p4, void* p5, void* p6, void* p7,
                        void* p8) {
  (void)p5, (void)p6, (void)p7, (void)p8;
  // p5 to p8 are dropped, since callMethod passes on four words.
  return callMethod(x, static_cast<t_symbol*>(s), p1, p2, p3, p4);
}
#endif

// --- dictionaries and attributes ---------------------------------------------------

t_dictionary* object_dictionaryarg(long ac, t_atom* av) {
  // Searches from the end, so the last dictionary among the arguments wins. Other objects are
  // passed over by comparing their class; no dictionary, or a null av, gives nullptr.
  for (long i = ac - 1; av && i >= 0; i--) {
    if (av[i].a_type != A_OBJ) continue;
    t_object* o = av[i].a_w.w_obj;
    if (o && headerClass(o) == rt().dictClass) return reinterpret_cast<t_dictionary*>(o);
  }
  return nullptr;
}

void attr_dictionary_process(void* x, t_dictionary* d) {
  ClassInfo* ci = rt().infoOf(x);
  ObjInfo* oi = rt().objInfo(x);
  if (!ci || !oi || !d) return;
  static t_symbol* rectSym = gensym("patching_rect");
  for (auto& [key, atoms] : dictionaryOf(d)->entries) {
    // Keys the class has not declared as attributes are skipped, so a box without a patching_rect
    // attribute keeps the rect it had.
    if (!ci->attrs.count(key)) continue;
    // Fewer than four atoms leave the rect alone. Host::rect and the size of the picture in
    // Host::paint come from this value.
    if (key == rectSym && atoms.size() >= 4) {
      oi->rect = t_rect{atom_getfloat(&atoms[0]), atom_getfloat(&atoms[1]), atom_getfloat(&atoms[2]),
                        atom_getfloat(&atoms[3])};
    }
  }
}

void* class_attr_get(t_class* c, t_symbol* attrname) {
  ClassInfo* ci = rt().info(c);
  if (!ci) return nullptr;
  auto it = ci->attrs.find(attrname);
  return it == ci->attrs.end() ? nullptr : it->second;
}

t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* attrname2, t_symbol* type, long flags,
                                   const char* parsestr) {
  (void)type;
  (void)flags;
  auto* a = reinterpret_cast<AttrObj*>(class_attr_get(c, gensym(attrname)));
  if (!a || !attrname2) {
    rt().error(rt().info(c) ? rt().info(c)->name + ": no attribute \"" + (attrname ? attrname : "") + "\""
                            : "no class");
    return MAX_ERR_GENERIC;
  }
  // The default is what Host::create puts in the box dictionary when it is given no rect. Any
  // other attrname2 is accepted without effect.
  if (!strcmp(attrname2, "default")) a->dflt = parseAtoms(parsestr ? parsestr : "");
  return MAX_ERR_NONE;
}

}  // extern "C"
