// The native canvas: creation and sizing, the op-stream interpreter, styles,
// fonts and text measurement. Everything runs on the page's worker thread.
//
// Reentrancy: converting a page value (a number, a text, an array element)
// can run page code, and that code can call back into these natives: draw
// on the same canvas, resize it (new surface, context and path) or detach a
// buffer. So every operation converts all of its arguments first and only
// then reads the canvas's surface, context, path and state. The records
// themselves stay put: a canvas is never removed before its core.
#ifndef QVCORE_CANVAS_API_H
#define QVCORE_CANVAS_API_H

#include <string>

#include <quickjs.h>

#include "native/core/canvas/Canvas.h"
#include "native/core/canvas/CanvasOp.h"

namespace qvcore {

class Core;

// Each side of a canvas is clamped to this range.
constexpr int kMaxCanvasSide = 4096;

// Font sizes are clamped to 1..this many pixels.
constexpr float kMaxFontSize = 2.0f * kMaxCanvasSide;

// Makes a canvas of the clamped size and returns its id; 0 (an id no canvas
// has) when its bitmap cannot be made.
int newCanvas(Core& core, int w, int h);

// Gives canvas `id` a new, empty bitmap of the clamped size, the default
// state (font kept) and an empty save stack. An unknown id is ignored; a
// bitmap that cannot be made leaves the canvas as it was.
void resize(Core& core, int id, int w, int h);

// The advance width of UTF-8 `text` at the canvas's current font; without a
// face, bytes * size * 0.55.
float measure(const Canvas& canvas, const std::string& text);

// Executes one operation of the op stream; an opcode outside the table
// does nothing.
void draw(Core& core, Canvas& canvas, CanvasOp op, int argc, JSValueConst* argv);

// Sets the state's font face and size from a CSS font text.
void setFont(Core& core, Canvas& canvas, const std::string& cssFont);

// Reads a style sent by the page into `paint`; a style it cannot read
// leaves `paint` unchanged.
void readStyle(JSContext* ctx, Paint& paint, int argc, JSValueConst* argv);

// Sets `paint` as the source of the canvas's context; `core` finds a
// pattern's source canvas.
void applyPaint(Canvas& canvas, const Paint& paint, Core* core);

// The compositing operator of a globalCompositeOperation name.
plutovg_operator_t operatorFor(const std::string& name);

// Stores the canvas natives on `qv`, in the order pages see them: canvas,
// resize, c, measure, getTransform, getImageData, putImageData.
void installCanvasNatives(JSContext* ctx, JSValueConst qv);

// The natives that live beside their code: the op stream (CanvasOps.cpp)
// and the pixel access (ImageData.cpp).
JSValue js_c(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_getImageData(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);
JSValue js_putImageData(JSContext* ctx, JSValueConst self, int argc, JSValueConst* argv);

}  // namespace qvcore

#endif
