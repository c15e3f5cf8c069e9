/* Object creation from a dictionary and class attributes, as far as box
 * externals use them: the box dictionary handed to the constructor and the
 * patching_rect attribute with its default. */
#ifndef QV_MAX_EXT_OBEX_H
#define QV_MAX_EXT_OBEX_H

#include "ext.h"

QV_MAX_BEGIN

/* The constructor receives the box dictionary among its arguments. */
#define CLASS_FLAG_NEWDICTIONARY 0x00000800L

typedef struct _dictionary t_dictionary;

/* The box dictionary among a constructor's arguments, or NULL. */
t_dictionary* object_dictionaryarg(long ac, t_atom* av);
/* Applies the dictionary's entries to the object's attributes. */
void attr_dictionary_process(void* x, t_dictionary* d);

/* The attribute object of a class (inherited ones included), or NULL. Its
 * "gettype" method returns the attribute's type as a t_symbol*. */
void* class_attr_get(t_class* c, t_symbol* attrname);
/* Sets a property of a class attribute from text; the property "default"
 * gives the value a new box takes, e.g. "0. 0. 640. 160." for
 * patching_rect. */
t_max_err class_attr_addattr_parse(t_class* c, const char* attrname, const char* attrname2, t_symbol* type, long flags,
                                   const char* parsestr);

#define CLASS_ATTR_DEFAULT(c, attrname, flags, parsestr)                                                          \
  do {                                                                                                            \
    void* qv_attr_ = class_attr_get((c), gensym(attrname));                                                       \
    if (qv_attr_)                                                                                                 \
      class_attr_addattr_parse((c), (attrname), "default", (t_symbol*)object_method(qv_attr_, gensym("gettype")), \
                               (flags), (parsestr));                                                              \
  } while (0)

QV_MAX_END

#endif
