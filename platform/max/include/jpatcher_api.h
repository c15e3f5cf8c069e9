/* User-interface boxes: the box header, its life, redraw, the view it is
 * painted in, mouse modifiers and pop-up menus. */
#ifndef QV_MAX_JPATCHER_API_H
#define QV_MAX_JPATCHER_API_H

#include "ext.h"
#include "ext_obex.h"
#include "jgraphics.h"

QV_MAX_BEGIN

/* The header of a box object. b_firstin is the object that receives the
 * box's first inlet; boxes set it to themselves after jbox_new. */
typedef struct _jbox {
  t_object b_ob;
  t_object* b_firstin;
} t_jbox;

/* Box flags for jbox_new. */
enum {
  JBOX_DRAWFIRSTIN = 1 << 0,
  JBOX_NODRAWBOX = 1 << 1,
  JBOX_DRAWINLAST = 1 << 2,
  JBOX_GROWBOTH = 1 << 6,
  JBOX_HILITE = 1 << 8
};

/* Modifier bits handed to the mouse methods
 * mousedown/mousedrag/mouseup/mousemove(x, patcherview, t_pt pt, long modifiers). */
enum { eCommandKey = 1, eShiftKey = 2, eControlKey = 4, eAltKey = 8 };

/* Makes a class a box class and gives it the patching_rect attribute. */
void jbox_initclass(t_class* c, long flags);
/* Reads the box's rectangle from the dictionary among argv. */
t_max_err jbox_new(t_jbox* b, long flags, long argc, t_atom* argv);
void jbox_ready(t_jbox* b);
void jbox_free(t_jbox* b);
/* Asks for a paint on the main thread soon (requests are merged). */
void jbox_redraw(t_jbox* b);
t_max_err jbox_get_rect_for_view(t_object* box, t_object* patcherview, t_rect* rect);
/* The graphics context of the paint in progress in that view (a
 * t_jgraphics*, returned as Max returns it). */
t_object* patcherview_get_jgraphics(t_object* patcherview);

/* Box layers: cached offscreen pictures, one set per box and view.
 * jbox_start_layer returns a graphics context to draw the layer into when it
 * needs drawing (new, invalidated or resized), NULL while it is valid; a
 * drawing ends with jbox_end_layer. jbox_paint_layer draws the layer at
 * (x, y) in the view's paint; jbox_invalidate_layer (view NULL: in every
 * view) makes the next jbox_start_layer hand out a context again. */
t_jgraphics* jbox_start_layer(t_object* b, t_object* view, t_symbol* name, double width, double height);
t_max_err jbox_end_layer(t_object* b, t_object* view, t_symbol* name);
t_max_err jbox_paint_layer(t_object* b, t_object* view, t_symbol* name, double x, double y);
t_max_err jbox_invalidate_layer(t_object* b, t_object* view, t_symbol* name);

/* Pop-up menus. In the host the choice comes from the script ("menu N");
 * jpopupmenu_popup returns the chosen item's id, 0 when dismissed. */
typedef struct t_jpopupmenu t_jpopupmenu;
t_jpopupmenu* jpopupmenu_create(void);
void jpopupmenu_additem(t_jpopupmenu* menu, int itemid, const char* utf8Text, t_jrgba* textColor, int checked,
                        int disabled, t_jsurface* icon);
int jpopupmenu_popup(t_jpopupmenu* menu, t_pt screen, int defitemid);
void jpopupmenu_destroy(t_jpopupmenu* menu);
/* The mouse in screen coordinates (the host's patcher sits at the origin). */
void jmouse_getposition_global(int* x, int* y);

QV_MAX_END

#endif
