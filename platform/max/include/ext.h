/* Our stand-in for the core of the Max API: symbols, atoms, classes,
 * objects, messages, outlets, clocks and the console. It carries the names
 * Max externals use, so an external written against Max compiles unchanged
 * here and is run by qvhost, the headless host in platform/max/host.
 *
 * Threads: messages, clocks, painting and the mouse run on the host's main
 * thread; perform routines on its audio thread. post() may be called from
 * any thread. */
#ifndef QV_MAX_EXT_H
#define QV_MAX_EXT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QV_MAX_BEGIN extern "C" {
#define QV_MAX_END }
#else
#define QV_MAX_BEGIN
#define QV_MAX_END
#endif

/* Marks the entry point of an external so the host can find it: the one
 * symbol the external's file exports. */
#ifdef _WIN32
#define C74_EXPORT __declspec(dllexport)
#else
#define C74_EXPORT __attribute__((visibility("default")))
#endif

QV_MAX_BEGIN

typedef intptr_t t_atom_long; /* integer arguments (A_LONG) */
typedef double t_atom_float;  /* float arguments (A_FLOAT) */
typedef t_atom_long t_max_err;

enum { MAX_ERR_NONE = 0, MAX_ERR_GENERIC = -1, MAX_ERR_INVALID_PTR = -2 };

/* A method: called through a cast to its real signature. */
typedef void* (*method)(void*, ...);

/* An interned text: one t_symbol per distinct string, never freed. The
 * struct tags (symbol, object, atom) may be used as type names in C++. */
typedef struct symbol {
  char* s_name;
  struct object* s_thing;
} t_symbol;

/* The header every object starts with. The fields belong to the host. */
typedef struct object {
  struct _class* o_class;
  void* o_host;
} t_object;

typedef t_object t_clock;

/* A registered class. Externals may set bits in c_flags. */
typedef struct _class {
  t_symbol* c_sym;
  long c_flags;
} t_class;

/* Argument type tags, for class_new and class_addmethod. Up to four typed
 * arguments (A_LONG, A_FLOAT, A_SYM and their A_DEF forms) per method. */
enum e_max_atomtypes {
  A_NOTHING = 0, /* ends a type list; a method without arguments */
  A_LONG,        /* an integer, passed as t_atom_long */
  A_FLOAT,       /* a float, passed as double */
  A_SYM,         /* a symbol, passed as t_symbol* */
  A_OBJ,         /* an object (atoms only) */
  A_DEFLONG,     /* an optional integer (0 when missing) */
  A_DEFFLOAT,    /* an optional float (0 when missing) */
  A_DEFSYM,      /* an optional symbol (empty when missing) */
  A_GIMME,       /* (x, t_symbol* s, long argc, t_atom* argv) */
  A_CANT         /* called by the host only, with its own signature */
};

union word {
  t_atom_long w_long;
  t_atom_float w_float;
  t_symbol* w_sym;
  t_object* w_obj;
};

typedef struct atom {
  short a_type;
  union word a_w;
} t_atom;

/* Entry point of an external, called once when the host loads the file. */
C74_EXPORT void ext_main(void* r);

t_symbol* gensym(const char* s);

/* One console line. Safe from any thread. */
void post(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

t_max_err atom_setlong(t_atom* a, t_atom_long b);
t_max_err atom_setfloat(t_atom* a, double b);
t_max_err atom_setsym(t_atom* a, t_symbol* b);
t_atom_long atom_getlong(const t_atom* a);
t_atom_float atom_getfloat(const t_atom* a);
t_symbol* atom_getsym(const t_atom* a); /* the empty symbol for numbers */
long atom_gettype(const t_atom* a);

/* Classes. class_new takes the constructor's type list (only A_GIMME:
 * new(t_symbol* s, long argc, t_atom* argv)); class_addmethod takes the
 * method's type list; both lists end with 0. */
t_class* class_new(const char* name, method mnew, method mfree, long size, method mmenu, short type, ...);
t_max_err class_addmethod(t_class* c, method m, const char* name, ...);
t_max_err class_register(t_symbol* name_space, t_class* c);
#define CLASS_BOX gensym("box")

void* object_alloc(t_class* c); /* zero-filled, class size bytes */
t_max_err object_free(void* x); /* calls the class's free method first */
/* Calls a method by name with up to eight pointer-sized arguments; for
 * A_CANT methods and the host's own objects. NULL when there is none. */
void* object_method(void* x, t_symbol* s, ...);

/* Outlets: each new outlet becomes the leftmost. type NULL is a message
 * outlet, "signal" an audio outlet. Main thread only. */
void* outlet_new(void* x, const char* type);
void* outlet_anything(void* o, t_symbol* s, short ac, t_atom* av);

/* Clocks run fn(x) on the main thread, delay ms after clock_fdelay. A clock
 * is freed with object_free, which also unsets it. */
void* clock_new(void* x, method fn);
void clock_fdelay(void* c, double ms);
void clock_unset(void* c);

QV_MAX_END

#endif
