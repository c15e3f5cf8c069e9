// Max's own layout (x64) of the types an external and Max, or our layer in
// Max's place, hand each other. A file built against Max's headers
// (QV_MAX_SDK) that includes this checks at compile time that what it sees
// is laid out so: a box header of another size would have Max fill the
// external's own fields with its box, and an atom, symbol or object header
// of another shape would be read wrongly on the other side. The figures
// are those of the Max SDK's headers for 64-bit Windows.
#pragma once

#include <cstddef>

#include "ext.h"
#include "ext_obex.h"
#include "jgraphics.h"
#include "jpatcher_api.h"
#include "z_dsp.h"

#ifdef QV_MAX_SDK
static_assert(sizeof(void*) == 8, "Max's layout below is that of a 64-bit build");
static_assert(sizeof(t_object) == 32 && offsetof(t_object, o_messlist) == 0 && offsetof(t_object, o_magic) == 8 &&
                  offsetof(t_object, o_inlet) == 16 && offsetof(t_object, o_outlet) == 24,
              "t_object: 32 bytes, four words");
static_assert(sizeof(t_symbol) == 16 && offsetof(t_symbol, s_name) == 0 && offsetof(t_symbol, s_thing) == 8,
              "t_symbol: 16 bytes");
static_assert(sizeof(t_atom_long) == 8 && sizeof(t_atom_float) == 8, "atom numbers: 64 bits");
static_assert(sizeof(t_atom) == 16 && offsetof(t_atom, a_type) == 0 && offsetof(t_atom, a_w) == 8,
              "t_atom: 16 bytes, the word at 8");
static_assert(sizeof(t_class) == 144 && offsetof(t_class, c_sym) == 0 && offsetof(t_class, c_flags) == 64,
              "t_class: 144 bytes, c_flags at 64");
static_assert(sizeof(t_jbox) == 280 && offsetof(t_jbox, b_ob) == 0 && offsetof(t_jbox, b_firstin) == 128,
              "t_jbox: 280 bytes, b_firstin at 128");
static_assert(sizeof(t_pxjbox) == 304 && offsetof(t_pxjbox, z_box) == 0 && offsetof(t_pxjbox, z_misc) == 302 &&
                  sizeof(static_cast<t_pxjbox*>(nullptr)->z_misc) == 2,
              "t_pxjbox: 304 bytes, the box at 0, z_misc a short at 302");
static_assert(sizeof(t_rect) == 32 && sizeof(t_pt) == 16 && sizeof(t_jrgba) == 32, "t_rect, t_pt and t_jrgba: doubles");
#endif
