// qvcore::Canvas: one native canvas of a page, kept in Core::canvases by id,
// with its drawing state and save stack.
//
// The surface and its drawing context belong to whoever owns the canvas's
// life (the core's destructor, or a resize that replaces them); the record's
// own destructor leaves them alone. It frees only what the record itself
// holds: the state's lists and the current path.
//
// Pixels: 32-bit premultiplied ARGB words in native byte order, rows 4 * W
// bytes apart; a new surface is fully transparent.
#ifndef QVCORE_CANVAS_H
#define QVCORE_CANVAS_H

#include <cstdint>
#include <vector>

#include <plutovg.h>

namespace qvcore {

// What a Paint holds.
enum class PaintKind : int32_t { Colour = 0, Linear = 1, Radial = 2, Pattern = 3 };

// The style kinds a page sends with fillStyle and strokeStyle (a colour is
// sent as text instead). Fixed by the page's op stream; they differ from
// PaintKind, and a conic gradient has no paint of its own.
enum class StyleKind : int32_t { Linear = 0, Radial = 1, Conic = 2, Pattern = 3 };

// One style: a colour, a gradient or a pattern.
struct Paint {
  PaintKind kind = PaintKind::Colour;
  float r = 0, g = 0, b = 0, a = 1;  // Colour, straight (not premultiplied), 0..1
  // Linear: x0, y0, x1, y1. Radial: x0, y0, r0, x1, y1, r1 (start circle,
  // end circle). Pattern: source canvas id, repeat flag.
  float coords[6] = {0, 0, 0, 0, 0, 0};
  std::vector<plutovg_gradient_stop_t> stops;  // sorted by offset
};

// The page-visible drawing state that save and restore carry. The matrix
// and the clip are kept by plutovg's own save stack on the context.
struct State {
  Paint fill;
  Paint stroke;
  float lineWidth = 1;  // user units, always above 0
  float miterLimit = 10;
  float globalAlpha = 1;  // 0..1
  float dashOffset = 0;
  int32_t lineCap = 0;       // plutovg's values: 0 butt, 1 round, 2 square
  int32_t lineJoin = 0;      // plutovg's values: 0 miter, 1 round, 2 bevel
  int32_t textAlign = 0;     // 0 start or left, 1 center, 2 right or end
  int32_t textBaseline = 0;  // 0 alphabetic, 1 top, 2 middle, 3 bottom
  plutovg_operator_t op = PLUTOVG_OPERATOR_SRC_OVER;
  std::vector<float> dash;              // empty: solid
  plutovg_font_face_t* font = nullptr;  // not owned: the core's fonts hold it
  float fontSize = 10;                  // pixels, at least 1
};

struct Canvas {
  Canvas() = default;
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  plutovg_surface_t* surface = nullptr;
  plutovg_canvas_t* vg = nullptr;
  State state;
  std::vector<State> stack;  // saved states, newest last
  int32_t width = 1;
  int32_t height = 1;

  // The current path in device space. As in a browser's 2D context, each
  // point is transformed when it is added (plutovg would transform the
  // whole path at fill time instead), so the path survives later
  // transforms, save and restore unchanged. Owned by the record.
  plutovg_path_t* path = nullptr;
  // The last element of `path` closed its subpath: the next segment starts
  // a new subpath at the closed one's first point.
  bool pathClosed = false;
};

}  // namespace qvcore

#endif
