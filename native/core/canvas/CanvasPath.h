// Path construction with the 2D context's rules, on top of plutovg paths.
//
// Two rules of the browser's 2D context differ from plutovg's canvas, and
// the constructions below (arc-to, the ellipse polyline, recorded paths)
// depend on them:
// - the current transform applies to each point as it is added, not when
//   the path is filled: a builder maps every point through its matrix;
// - a first lineTo, quadraticCurveTo or bezierCurveTo on an empty path
//   starts the path at its (first) point instead of drawing from the origin.
// After a close, the next segment starts a new subpath at the closed one's
// first point.
#ifndef QVCORE_CANVAS_PATH_H
#define QVCORE_CANVAS_PATH_H

#include <plutovg.h>

namespace qvcore {

class PathBuilder {
public:
  // Adds to `path`, mapping points through `m`; `closed` tells whether the
  // path's last element closed its subpath, and is kept up to date.
  PathBuilder(plutovg_path_t* path, bool& closed, const plutovg_matrix_t& m);

  void moveTo(float x, float y);
  void lineTo(float x, float y);
  void quadTo(float cx, float cy, float x, float y);
  void cubicTo(float c1x, float c1y, float c2x, float c2y, float x, float y);
  void close();
  // plutovg's arc flattening, joined to the current point by a line.
  void arc(float cx, float cy, float r, float a0, float a1, bool ccw);
  // The arc of tangents between the current point, (x1, y1) and (x2, y2).
  void arcTo(float x1, float y1, float x2, float y2, float r);
  // The context's ellipse: a polyline of 96 segments per full turn, at
  // least 4.
  void ellipse(float x, float y, float rx, float ry, float rotation, float a0, float a1, bool ccw);
  // A recorded path's ellipse: plutovg's arc of a unit circle under the
  // ellipse's own transform.
  void unitArcEllipse(float x, float y, float rx, float ry, float rotation, float a0, float a1, bool ccw);
  void rect(float x, float y, float w, float h);
  void roundRect(float x, float y, float w, float h, float r);

private:
  bool empty() const;
  // Before a segment: after a close, start a new subpath where it was.
  void reopen();
  // Appends `src` (user space) mapped through `m`; its first move joins the
  // current subpath with a line when `join` is set and the path is not empty.
  void append(const plutovg_path_t* src, const plutovg_matrix_t& m, bool join);
  void addArc(const plutovg_matrix_t& m, float cx, float cy, float r, float a0, float a1, bool ccw);

  plutovg_path_t* path;
  bool& closed;
  plutovg_matrix_t m;
};

// The bounds of a path's points, curve control points included: exactly
// what plutovg_path_extents gives without its tight flag (its first point
// starts the box, the rest widen it in order by plutovg's own min and max),
// without also working out the path's length, a square root per point.
plutovg_rect_t controlBounds(const plutovg_path_t* path);

}  // namespace qvcore

#endif
