/*
 * Builds canvas paths on a plutovg path. User-space points go through a matrix before they are
 * stored, so the path holds mapped coordinates and a later transform leaves earlier points alone.
 * Arcs and round rectangles are first made in a scratch path, then mapped and copied across by
 * append. The closed flag records that the last command was a close, and the next segment then
 * needs a fresh move before it. A separate function measures the box around a path's stored
 * points.
 */
#include "native/core/canvas/CanvasPath.h"

#include <algorithm>
#include <cmath>

namespace qvcore {

static constexpr double kPi = 3.14159265358979323846;
// 2 pi as the float the ellipse arithmetic uses.
static constexpr float kTwoPi = 6.2831855f;
// Segments of a full turn of the ellipse polyline.
static constexpr int kEllipseSegments = 96;

PathBuilder::PathBuilder(plutovg_path_t* p, bool& c, const plutovg_matrix_t& matrix) : path(p), closed(c), m(matrix) {}

bool PathBuilder::empty() const {
  const plutovg_path_element_t* elements = nullptr;
  return plutovg_path_get_elements(path, &elements) == 0;
}

// After a close, plutovg's current point is the start of the closed subpath. The explicit move
// there makes the next segment begin a new subpath at that point. The point is already mapped, so
// it must not go through m again.
void PathBuilder::reopen() {
  if (!closed) return;
  float x = 0, y = 0;
  plutovg_path_get_current_point(path, &x, &y);
  plutovg_path_move_to(path, x, y);
  closed = false;
}

void PathBuilder::moveTo(float x, float y) {
  plutovg_matrix_map(&m, x, y, &x, &y);
  plutovg_path_move_to(path, x, y);
  closed = false;
}

void PathBuilder::lineTo(float x, float y) {
  // Hands over the unmapped point, since moveTo does the mapping itself.
  if (empty()) return moveTo(x, y);
  reopen();
  plutovg_matrix_map(&m, x, y, &x, &y);
  plutovg_path_line_to(path, x, y);
}

void PathBuilder::quadTo(float cx, float cy, float x, float y) {
  // An empty path starts at the control point. moveTo takes copies, so cx and cy are still in user
  // space when they are mapped below.
  if (empty()) moveTo(cx, cy);
  reopen();
  plutovg_matrix_map(&m, cx, cy, &cx, &cy);
  plutovg_matrix_map(&m, x, y, &x, &y);
  plutovg_path_quad_to(path, cx, cy, x, y);
}

void PathBuilder::cubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y) {
  if (empty()) moveTo(c1x, c1y);
  reopen();
  plutovg_matrix_map(&m, c1x, c1y, &c1x, &c1y);
  plutovg_matrix_map(&m, c2x, c2y, &c2x, &c2y);
  plutovg_matrix_map(&m, x, y, &x, &y);
  plutovg_path_cubic_to(path, c1x, c1y, c2x, c2y, x, y);
}

void PathBuilder::close() {
  if (closed || empty()) return;
  plutovg_path_close(path);
  closed = true;
}

// Copies src through the given matrix, not through m, so callers pass the complete transform. With
// join, the first move becomes a line from the current point. src must not be the path being
// built, because e points into its storage.
void PathBuilder::append(const plutovg_path_t* src, const plutovg_matrix_t& matrix, bool join) {
  const plutovg_path_element_t* e = nullptr;
  int n = plutovg_path_get_elements(src, &e);
  bool first = true;
  // A header's length counts the header itself plus its points, so adding it lands on the next
  // header.
  for (int i = 0; i < n; i += e[i].header.length) {
    plutovg_point_t p[3];
    for (int k = 1; k < e[i].header.length && k <= 3; ++k)
      plutovg_matrix_map_point(&matrix, &e[i + k].point, &p[k - 1]);
    switch (e[i].header.command) {
      case PLUTOVG_PATH_COMMAND_MOVE_TO:
        if (first && join && !empty()) {
          reopen();
          plutovg_path_line_to(path, p[0].x, p[0].y);
        } else {
          plutovg_path_move_to(path, p[0].x, p[0].y);
        }
        closed = false;
        break;
      case PLUTOVG_PATH_COMMAND_LINE_TO: plutovg_path_line_to(path, p[0].x, p[0].y); break;
      case PLUTOVG_PATH_COMMAND_CUBIC_TO:
        plutovg_path_cubic_to(path, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y);
        break;
      case PLUTOVG_PATH_COMMAND_CLOSE:
        plutovg_path_close(path);
        closed = true;
        break;
    }
    first = false;
  }
}

// The arc is built unmapped, so a matrix with uneven scale or skew can turn the circle into an
// ellipse.
void PathBuilder::addArc(const plutovg_matrix_t& matrix, float cx, float cy, float r, float a0, float a1, bool ccw) {
  plutovg_path_t* arc = plutovg_path_create();
  if (!arc) return;
  plutovg_path_add_arc(arc, cx, cy, r, a0, a1, ccw);
  // plutovg adds nothing for an empty sweep; the context still adds the
  // arc's start point.
  const plutovg_path_element_t* e = nullptr;
  if (plutovg_path_get_elements(arc, &e) == 0) plutovg_path_move_to(arc, cx + r * std::cos(a0), cy + r * std::sin(a0));
  append(arc, matrix, true);
  plutovg_path_destroy(arc);
}

void PathBuilder::arc(float cx, float cy, float r, float a0, float a1, bool ccw) { addArc(m, cx, cy, r, a0, a1, ccw); }

void PathBuilder::arcTo(float x1, float y1, float x2, float y2, float r) {
  // On an empty path the context starts at P1, which leaves nothing to
  // round.
  if (empty()) return moveTo(x1, y1);
  // P0 is the current point in the user space of the moment.
  plutovg_matrix_t inverse;
  // Without an inverse the current point has no user-space position, so the corner becomes a plain
  // line.
  if (!plutovg_matrix_invert(&m, &inverse)) return lineTo(x1, y1);
  float px = 0, py = 0;
  plutovg_path_get_current_point(path, &px, &py);
  plutovg_matrix_map(&inverse, px, py, &px, &py);

  double d0 = std::hypot(double(px) - x1, double(py) - y1);
  double d2 = std::hypot(double(x2) - x1, double(y2) - y1);
  if (r <= 0 || d0 < 1e-6 || d2 < 1e-6) return lineTo(x1, y1);
  double ux = (px - x1) / d0, uy = (py - y1) / d0;
  double wx = (x2 - x1) / d2, wy = (y2 - y1) / d2;
  // Rounding can push the dot product just past 1 or -1, where acos gives NaN.
  double angle = std::acos(std::clamp(ux * wx + uy * wy, -1.0, 1.0));
  // Parallel legs have no usable corner: near 0 the tangent distance grows without bound, near pi
  // the bisector's length goes to zero.
  if (angle < 1e-4 || std::fabs(angle - kPi) < 1e-4) return lineTo(x1, y1);

  // For P0 (0,0), P1 (10,0), P2 (10,10) and r 5, half is 45 degrees, d is 5 and h about 7.07. The
  // tangent points are (5,0) and (10,5), the centre is (5,5), and the arc runs from -pi/2 to 0
  // with ccw false.
  double half = angle / 2;
  double d = r / std::tan(half);  // from P1 to each tangent point
  double h = r / std::sin(half);  // from P1 to the centre
  double bx = ux + wx, by = uy + wy;
  double bl = std::hypot(bx, by);
  bx /= bl;
  by /= bl;
  double t0x = x1 + ux * d, t0y = y1 + uy * d;
  double t2x = x1 + wx * d, t2y = y1 + wy * d;
  double cx = x1 + bx * h, cy = y1 + by * h;
  double start = std::atan2(t0y - cy, t0x - cx);
  double end = std::atan2(t2y - cy, t2x - cx);
  bool ccw = ux * wy - wx * uy > 0;
  lineTo(float(t0x), float(t0y));
  arc(float(cx), float(cy), r, float(start), float(end), ccw);
}

void PathBuilder::ellipse(float x, float y, float rx, float ry, float rotation, float a0, float a1, bool ccw) {
  // The sweep ends up signed by direction and at most one turn long. From 0 to pi/2 it stays pi/2
  // clockwise, giving 24 segments, but becomes -3pi/2 with ccw, giving 72.
  float sweep = a1 - a0;
  if (!std::isfinite(sweep)) {
    sweep = ccw ? -kTwoPi : kTwoPi;
  } else if (ccw) {
    if (sweep <= -kTwoPi) {
      sweep = -kTwoPi;
    } else {
      float rem = std::fmod(sweep, kTwoPi);
      sweep = rem > 0 ? rem - kTwoPi : rem;
    }
  } else {
    if (sweep >= kTwoPi) {
      sweep = kTwoPi;
    } else {
      float rem = std::fmod(sweep, kTwoPi);
      sweep = rem < 0 ? rem + kTwoPi : rem;
    }
  }
  int n = int(std::ceil(std::fabs(sweep) / kTwoPi * kEllipseSegments));
  // Short arcs still get four segments; a zero sweep repeats its start point.
  if (n < 5) n = 4;

  double cr = std::cos(double(rotation)), sr = std::sin(double(rotation));
  auto point = [&](double t, float& X, float& Y) {
    double px = rx * std::cos(t), py = ry * std::sin(t);
    X = float(x + px * cr - py * sr);
    Y = float(y + px * sr + py * cr);
  };
  float X, Y;
  point(a0, X, Y);
  lineTo(X, Y);  // a move when the path is empty
  for (int i = 1; i <= n; ++i) {
    point(double(a0) + double(i) * sweep / n, X, Y);
    lineTo(X, Y);
  }
}

void PathBuilder::unitArcEllipse(float x, float y, float rx, float ry, float rotation, float a0, float a1, bool ccw) {
  // Each call applies ahead of what e already holds: a unit circle point is scaled, rotated, moved
  // to the centre, then mapped by m. The order matters, as scaling after the rotation would skew
  // the ellipse.
  plutovg_matrix_t e = m;
  plutovg_matrix_translate(&e, x, y);
  plutovg_matrix_rotate(&e, rotation);
  // The floor keeps a zero or negative radius from flattening or mirroring the circle.
  plutovg_matrix_scale(&e, std::max(rx, 1e-4f), std::max(ry, 1e-4f));
  addArc(e, 0, 0, 1, a0, a1, ccw);
}

void PathBuilder::rect(float x, float y, float w, float h) {
  moveTo(x, y);
  lineTo(x + w, y);
  lineTo(x + w, y + h);
  lineTo(x, y + h);
  close();
}

void PathBuilder::roundRect(float x, float y, float w, float h, float r) {
  // plutovg rounds only rectangles of positive size and radius.
  if (w < 0) x += w, w = -w;
  // The same area with a positive size: y 50 and h -20 become y 30 and h 20.
  if (h < 0) y += h, h = -h;
  // A radius of 30 on a 100 by 20 box is cut to 10, so opposite corners cannot overlap.
  r = std::min({r, w / 2, h / 2});
  // Written as a negation so that a NaN radius also takes the plain rectangle.
  if (!(r > 0)) return rect(x, y, w, h);
  plutovg_path_t* shape = plutovg_path_create();
  if (!shape) return;
  plutovg_path_add_round_rect(shape, x, y, w, h, r, r);
  append(shape, m, false);
  plutovg_path_destroy(shape);
}

// Control points count too, so the box can be larger than the drawn curve. A cubic from (0,0) by
// (0,40) and (30,40) to (30,0) gives height 40, though the curve only reaches 30.
plutovg_rect_t controlBounds(const plutovg_path_t* path) {
  const plutovg_path_element_t* elements = nullptr;
  const int size = plutovg_path_get_elements(path, &elements);
  if (size <= 0) return plutovg_rect_t{0, 0, 0, 0};
  const plutovg_point_t first = elements[1].point;
  float x1 = first.x, y1 = first.y, x2 = first.x, y2 = first.y;
  // The first element's point has seeded the box, so the walk starts at the second element.
  for (int i = elements[0].header.length; i < size; i += elements[i].header.length) {
    for (int k = 1; k < elements[i].header.length; k++) {
      const plutovg_point_t p = elements[i + k].point;
      // In plutovg's order and form, so a NaN point ends up where it does there.
      x1 = x1 < p.x ? x1 : p.x;
      y1 = y1 < p.y ? y1 : p.y;
      x2 = x2 > p.x ? x2 : p.x;
      y2 = y2 > p.y ? y2 : p.y;
    }
  }
  return plutovg_rect_t{x1, y1, x2 - x1, y2 - y1};
}

}  // namespace qvcore
