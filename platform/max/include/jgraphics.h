/* Drawing in a box: a path-and-paint context in the manner of the Max
 * graphics API, drawn by the host over plutovg. Coordinates are box-local
 * points, y downwards; angles in radians, increasing clockwise on screen.
 * Text is drawn as Max draws "Arial" on a desktop, whatever family is
 * asked for: Liberation Sans (Arial's metrics; regular or bold, upright),
 * with DejaVu Sans for characters Liberation Sans has no glyph for. */
#ifndef QV_MAX_JGRAPHICS_H
#define QV_MAX_JGRAPHICS_H

#include "ext.h"

QV_MAX_BEGIN

typedef struct _rect {
  double x, y, width, height;
} t_rect;

typedef struct _pt {
  double x, y;
} t_pt;

/* A colour: red, green, blue and alpha in 0..1, not premultiplied. */
typedef struct _jrgba {
  double red, green, blue, alpha;
} t_jrgba;

/* Opaque to externals; tagged as Max tags them in C++, so the layer that
 * completes them does so under either set of headers. */
typedef struct t_jgraphics t_jgraphics;
typedef struct t_jsurface t_jsurface;

typedef enum _jgraphics_format {
  JGRAPHICS_FORMAT_ARGB32 = 0, /* 32-bit premultiplied ARGB words in native byte order */
  JGRAPHICS_FORMAT_RGB24 = 1,
  JGRAPHICS_FORMAT_A8 = 2
} t_jgraphics_format;

typedef enum _jgraphics_font_slant {
  JGRAPHICS_FONT_SLANT_NORMAL = 0,
  JGRAPHICS_FONT_SLANT_ITALIC = 1
} t_jgraphics_font_slant;

typedef enum _jgraphics_font_weight {
  JGRAPHICS_FONT_WEIGHT_NORMAL = 0,
  JGRAPHICS_FONT_WEIGHT_BOLD = 1
} t_jgraphics_font_weight;

void jgraphics_set_source_jrgba(t_jgraphics* g, t_jrgba* rgba);
void jgraphics_set_source_rgba(t_jgraphics* g, double red, double green, double blue, double alpha);
void jgraphics_set_line_width(t_jgraphics* g, double width);

/* Paths: fill and stroke consume the path; the _preserve forms keep it. */
void jgraphics_new_path(t_jgraphics* g);
void jgraphics_move_to(t_jgraphics* g, double x, double y);
void jgraphics_line_to(t_jgraphics* g, double x, double y);
void jgraphics_close_path(t_jgraphics* g);
void jgraphics_rectangle(t_jgraphics* g, double x, double y, double width, double height);
/* Corners are quarter ellipses ovalwidth wide and ovalheight high, so the
 * corner radius is half the oval. */
void jgraphics_rectangle_rounded(t_jgraphics* g, double x, double y, double width, double height, double ovalwidth,
                                 double ovalheight);
/* An arc from angle1 clockwise to angle2 (raised by whole turns until it is
 * not below angle1); a line joins it to the current point, if any. */
void jgraphics_arc(t_jgraphics* g, double xc, double yc, double radius, double angle1, double angle2);
void jgraphics_fill(t_jgraphics* g);
void jgraphics_fill_preserve(t_jgraphics* g);
void jgraphics_stroke(t_jgraphics* g);
void jgraphics_stroke_preserve(t_jgraphics* g);
/* Narrows the clip to a rectangle (the path is kept). */
void jgraphics_clip(t_jgraphics* g, double x, double y, double width, double height);

/* save/restore cover colour, line width, clip and font. */
void jgraphics_save(t_jgraphics* g);
void jgraphics_restore(t_jgraphics* g);

void jgraphics_select_font_face(t_jgraphics* g, const char* family, t_jgraphics_font_slant slant,
                                t_jgraphics_font_weight weight);
void jgraphics_set_font_size(t_jgraphics* g, double size);
/* Advance width and line height (ascent + descent) of a UTF-8 text. */
void jgraphics_text_measure(t_jgraphics* g, const char* utf8, double* width, double* height);
/* Draws a UTF-8 text with its baseline at the current point, which then
 * moves to the end of the text. The path is cleared. */
void jgraphics_show_text(t_jgraphics* g, const char* utf8);

/* Wraps pixels without copying (ARGB32 only); freefun(freearg), when
 * given, runs when the surface is destroyed. NULL when it cannot be made. */
t_jsurface* jgraphics_image_surface_create_for_data(unsigned char* data, t_jgraphics_format format, int width,
                                                    int height, int stride, method freefun, void* freearg);
/* Draws the surface's srcRect scaled into destRect; the path is cleared. */
void jgraphics_image_surface_draw(t_jgraphics* g, t_jsurface* s, t_rect srcRect, t_rect destRect);
void jgraphics_surface_destroy(t_jsurface* s);

QV_MAX_END

#endif
