// The native canvas: creation and sizing, the op-stream interpreter, styles,
// fonts and text measurement. Everything runs on the page's worker thread.
//
// Reentrancy: converting a page value (a number, a text, an array element)
// can run page code, and that code can call back into these natives: draw
// on the same canvas, resize it (new surface, context and path) or detach a
// buffer. So every operation converts all of its arguments first and only
// then reads the canvas's surface, context, path and state; a canvas that
// lost its bitmap meanwhile (resized past the page's pixel budget) takes
// no operation. The record itself stays put while a native holds it: a
// canvas the page dropped is freed only once no op-stream call runs.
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

// The pixels all canvases of a page may take together. Their bitmaps live
// outside the page's script heap and its limit, so without a budget a page
// could take the host's memory one canvas at a time. A browser fails a
// canvas it cannot allocate the same way: it draws nothing and reads as
// transparent. 32 Mi pixels (128 MiB of bitmaps) are two canvases of the
// largest size; the carried effects use about half a million pixels in two
// or three canvases, so even a screen many times larger at the densest
// pixel ratio stays far inside it.
constexpr int64_t kCanvasPixelBudget = int64_t(32) << 20;

// What a canvas takes against the budget at least, whatever its size: its
// record, context and path live outside the script heap too.
constexpr int64_t kCanvasMinCharge = 64 * 64;

// Makes a canvas of the clamped size and returns its id; 0 (an id no canvas
// has) when its bitmap cannot be made or would take the page past its pixel
// budget.
int newCanvas(Core& core, int w, int h);

// Gives canvas `id` a new, empty bitmap of the clamped size, the default
// state (font kept) and an empty save stack. An unknown id is ignored; a
// bitmap that cannot be made leaves the canvas as it was; one that would
// take the page past its pixel budget leaves the canvas without a bitmap
// (it draws nothing) until it is resized to a size that fits.
void resize(Core& core, int id, int w, int h);

// Budget and life of canvases (CanvasLife.cpp). What a canvas takes against
// the budget now, and what a bitmap of w by h would take.
int64_t budgetCharge(const Canvas& canvas);
int64_t budgetCharge(int w, int h);
// Whether `more` pixels fit into the budget beside what is taken now; when
// they do not, unreachable canvases are collected first (a garbage
// collection of the page's heap) and freed when that is safe.
bool budgetFits(Core& core, int64_t more);
// Logs, once per page, that a canvas of w by h did not fit.
void noteOverBudget(Core& core, int w, int h);
// Frees the canvases the page can no longer reach, unless an op-stream call
// is in progress.
void freeUnreachable(Core& core);
// Destroys a canvas's bitmap and context, if it has them.
void dropBitmap(Canvas& canvas);
// Installs __qv.own: own(id) answers an object that owns canvas id; once
// the page can no longer reach that object, the canvas is freed. Not
// enumerated, so the table of natives keeps its shape.
void installCanvasOwner(JSContext* ctx, JSValueConst qv);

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
