// The opcodes of the canvas op stream: __qv.c(id, opcode, ...arguments).
// The numbers are fixed: the page's OP table sends them. Recorded paths
// (WithPath) use the path opcodes ClosePath to RoundRect for their groups.
#ifndef QVCORE_CANVAS_OP_H
#define QVCORE_CANVAS_OP_H

#include <cstdint>

namespace qvcore {

enum class CanvasOp : int32_t {
  // The transform and the save stack.
  Save = 1,
  Restore = 2,
  Scale = 3,
  Rotate = 4,
  Translate = 5,
  Transform = 6,
  SetTransform = 7,
  ResetTransform = 8,
  // The current path.
  BeginPath = 10,
  ClosePath = 11,
  MoveTo = 12,
  LineTo = 13,
  BezierCurveTo = 14,
  QuadraticCurveTo = 15,
  Arc = 16,
  ArcTo = 17,
  Ellipse = 18,
  Rect = 19,
  RoundRect = 20,
  // Drawing.
  Fill = 21,
  Stroke = 22,
  Clip = 23,
  FillRect = 24,
  StrokeRect = 25,
  ClearRect = 26,
  FillText = 27,
  StrokeText = 28,
  DrawImage = 29,
  WithPath = 30,  // fill, stroke or clip a recorded path
  // The drawing state.
  FillStyle = 40,
  StrokeStyle = 41,
  LineWidth = 42,
  LineCap = 43,
  LineJoin = 44,
  MiterLimit = 45,
  GlobalAlpha = 46,
  GlobalCompositeOperation = 47,
  Font = 48,
  TextAlign = 49,
  TextBaseline = 50,
  LineDashOffset = 51,
  SetLineDash = 52,
  ImageSmoothingEnabled = 53,  // accepted and ignored
};

}  // namespace qvcore

#endif
