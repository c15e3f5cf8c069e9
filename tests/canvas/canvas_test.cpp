// Canvases and image data: ids and sizes, resize, the bitmap format, pixel
// read-back and write with their rounding, text width, the transform, and
// natives that stay safe when page code runs inside their conversions.
#include <cmath>

#include "native/core/canvas/CanvasApi.h"
#include "tests/canvas/CanvasTest.h"

using qvcanvas::Screen;

CANVAS_TEST(Canvases, IdsCountFromOneAndSizesAreClamped) {
  Screen s;
  EXPECT_EQ(s.run("__qv.canvas()"), "1");
  EXPECT_EQ(s.run("__qv.canvas(0, -5)"), "2");
  // A new canvas is bounded like a resized one; doubles beyond int32
  // saturate instead of wrapping.
  EXPECT_EQ(s.run("__qv.canvas(5000, 1e300)"), "3");
  EXPECT_EQ(s.run("__qv.canvas(NaN, 'x')"), "4");
  EXPECT_EQ(s.run("__qv.canvas(-1e300, 7.9)"), "5");
  const struct { int id, w, h; } sizes[] = {{1, 300, 150}, {2, 1, 1}, {3, 4096, 4096}, {4, 300, 150}, {5, 1, 7}};
  for (const auto& c : sizes) {
    qvcore::Canvas& canvas = s.canvas(c.id);
    EXPECT_EQ(canvas.width, c.w) << c.id;
    EXPECT_EQ(canvas.height, c.h) << c.id;
    EXPECT_EQ(plutovg_surface_get_width(canvas.surface), c.w);
    EXPECT_EQ(plutovg_surface_get_height(canvas.surface), c.h);
    EXPECT_EQ(plutovg_surface_get_stride(canvas.surface), 4 * c.w);
  }
}

CANVAS_TEST(Canvases, NewBitmapIsTransparentAndPixelsArePremultipliedArgb) {
  Screen s;
  s.run("const g = ctx(__qv.canvas(4, 2)); g.fillStyle('rgba(255, 0, 0, 0.5)'); g.fillRect(2, 0, 2, 2)");
  qvcore::Canvas& c = s.canvas(1);
  auto* words = reinterpret_cast<const uint32_t*>(plutovg_surface_get_data(c.surface));
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0u);
  // Alpha in the top byte, red premultiplied next: 0x80 / 0x80 or so.
  uint32_t p = words[2];
  EXPECT_NEAR(double(p >> 24), 128, 1);
  EXPECT_NEAR(double((p >> 16) & 255), 128, 1);
  EXPECT_EQ(p & 0xffff, 0u);
  // Native byte order: blue, green, red, alpha in memory on little endian.
  const uint8_t* bytes = plutovg_surface_get_data(c.surface) + 8;
  EXPECT_EQ(bytes[3], p >> 24);
  EXPECT_EQ(bytes[2], (p >> 16) & 255);
}

CANVAS_TEST(Canvases, ResizeGivesAFreshCanvasButKeepsTheFont) {
  Screen s;
  s.run(
      "globalThis.id = __qv.canvas(); globalThis.g = ctx(id);"
      "g.font('bold 20px monospace'); g.fillStyle('red'); g.lineWidth(5); g.setLineDash([2, 2]);"
      "g.translate(10, 10); g.save(); g.save(); g.rect(0, 0, 5, 5); g.fillRect(0, 0, 50, 50);");
  qvcore::Canvas& c = s.canvas(1);
  plutovg_font_face_t* monoBold = s.core->canvasState->fonts.at("mono-bold");
  EXPECT_EQ(c.state.font, monoBold);
  EXPECT_EQ(c.stack.size(), 2u);

  EXPECT_EQ(s.run("__qv.resize(id, 5000, 0)"), "undefined");
  EXPECT_EQ(c.width, 4096);
  EXPECT_EQ(c.height, 1);
  EXPECT_TRUE(c.stack.empty());
  EXPECT_EQ(c.state.font, monoBold);
  EXPECT_EQ(c.state.fontSize, 20);
  EXPECT_EQ(c.state.fill.kind, qvcore::PaintKind::Colour);
  EXPECT_EQ(c.state.fill.r, 0);
  EXPECT_EQ(c.state.fill.a, 1);
  EXPECT_EQ(c.state.lineWidth, 1);
  EXPECT_TRUE(c.state.dash.empty());
  EXPECT_EQ(s.run("px(id, 20, 0)"), "0,0,0,0");
  EXPECT_EQ(s.run("__qv.getTransform(id).join(',')"), "1,0,0,1,0,0");
  // The path went with the old bitmap: a fill now draws nothing.
  s.run("g.fill()");
  EXPECT_EQ(s.run("px(id, 1, 0)"), "0,0,0,0");

  // Too few arguments or an unknown id: nothing.
  s.run("__qv.resize(id, 10); __qv.resize(99, 10, 10)");
  EXPECT_EQ(c.width, 4096);
}

// Bitmaps live outside the page's memory limit, so together they are held
// to a budget; a canvas past it draws nothing and reads as transparent, as
// in a browser that cannot allocate it, and says so once.
CANVAS_TEST(Canvases, BitmapsAreHeldToAPixelBudget) {
  Screen s;
  const int64_t budget = qvcore::kCanvasPixelBudget;
  const int64_t big = 2048 * 2048;
  s.run("globalThis.ids = []; for (let i = 0; i < 40; i++) ids.push(__qv.canvas(2048, 2048));");
  EXPECT_EQ(s.run("String(ids.filter(id => id > 0).length)"), std::to_string(budget / big));
  EXPECT_EQ(s.run("String(ids[ids.length - 1])"), "0");  // no canvas: every op on it does nothing
  EXPECT_LE(s.core->canvasState->pixels, budget);
  auto overBudget = [&] {
    int n = 0;
    for (const std::string& line : s.log) n += line.rfind("canvas: a ", 0) == 0;
    return n;
  };
  EXPECT_EQ(overBudget(), 1);

  // Room made by a smaller canvas is room; a resize past the budget leaves
  // the canvas without a bitmap until it is resized to fit again.
  s.run("__qv.resize(ids[0], 10, 10); globalThis.g = ctx(ids[1]); __qv.resize(ids[1], 4096, 4096);");
  qvcore::Canvas& c = s.canvas(s.core->canvasState->canvases.begin()->first + 1);
  EXPECT_EQ(c.surface, nullptr);
  EXPECT_EQ(c.width, 4096);
  s.run("g.fillStyle('red'); g.fillRect(0, 0, 10, 10); g.translate(3, 4)");
  EXPECT_EQ(s.run("px(ids[1], 1, 1)"), "0,0,0,0");
  EXPECT_EQ(s.run("__qv.getTransform(ids[1]).join(',')"), "1,0,0,1,0,0");
  EXPECT_EQ(s.run("__qv.measure(ids[1], 'abc') > 0"), "true");
  EXPECT_LE(s.core->canvasState->pixels, budget);
  s.run("__qv.resize(ids[1], 100, 100); g.fillStyle('red'); g.fillRect(0, 0, 10, 10);");
  EXPECT_EQ(s.run("px(ids[1], 1, 1)"), "255,0,0,255");
  EXPECT_EQ(overBudget(), 1);
}

CANVAS_TEST(Canvases, TransformIsReadBack) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(10, 10)); g.translate(5, 7); g.scale(2, 3)");
  EXPECT_EQ(s.run("__qv.getTransform(1).join(',')"), "2,0,0,3,5,7");
  s.run("g.rotate(Math.PI / 2)");
  EXPECT_EQ(s.run("__qv.getTransform(1).map(v => Math.round(v * 1000) / 1000).join(',')"), "0,3,-2,0,5,7");
  s.run("g.setTransform(1, 2, 3, 4, 5, 6)");
  EXPECT_EQ(s.run("__qv.getTransform(1).join(',')"), "1,2,3,4,5,6");
  s.run("g.transform(2, 0, 0, 2, 1, 1)");
  EXPECT_EQ(s.run("__qv.getTransform(1).join(',')"), "2,4,6,8,9,12");
  s.run("g.resetTransform()");
  EXPECT_EQ(s.run("__qv.getTransform(1).join(',')"), "1,0,0,1,0,0");
  EXPECT_EQ(s.run("__qv.getTransform().join(',') + '|' + __qv.getTransform(42).join(',')"), "1,0,0,1,0,0|1,0,0,1,0,0");
}

CANVAS_TEST(ImageData, ReadBackUnpremultipliesWithFlooring) {
  Screen s;
  s.run("__qv.canvas(4, 1)");
  auto* words = reinterpret_cast<uint32_t*>(plutovg_surface_get_data(s.canvas(1).surface));
  words[0] = 0x80400000u;                          // alpha 128, premultiplied red 64
  words[1] = 0xff102030u;                          // opaque: as it is
  words[2] = 0x00000000u;                          // transparent
  words[3] = 0x10ff0000u;                          // a channel above its alpha reads 255
  EXPECT_EQ(s.run("px(1, 0, 0)"), "127,0,0,128");  // 64 * 255 / 128 = 127.5
  EXPECT_EQ(s.run("px(1, 1, 0)"), "16,32,48,255");
  EXPECT_EQ(s.run("px(1, 2, 0)"), "0,0,0,0");
  EXPECT_EQ(s.run("px(1, 3, 0)"), "255,0,0,16");
}

CANVAS_TEST(ImageData, WritePremultipliesWithFlooringAndReplaces) {
  Screen s;
  s.run(
      "globalThis.g = ctx(__qv.canvas(3, 1)); g.fillStyle('blue'); g.fillRect(0, 0, 3, 1);"
      "const b = new Uint8Array([255, 128, 0, 128,  10, 20, 30, 255,  99, 99, 99, 0]);"
      "__qv.putImageData(1, b.buffer, 3, 1, 0, 0)");
  auto* words = reinterpret_cast<uint32_t*>(plutovg_surface_get_data(s.canvas(1).surface));
  EXPECT_EQ(words[0], 0x80804000u);  // 255 * 128 / 255 = 128, 128 * 128 / 255 = 64.25
  EXPECT_EQ(words[1], 0xff0a141eu);
  EXPECT_EQ(words[2], 0u);  // replaced, not blended over the blue
}

CANVAS_TEST(ImageData, RectanglesReachingOutsideReadZerosAndWriteNothingThere) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(4, 2)); g.fillStyle('#0f0'); g.fillRect(0, 0, 4, 2)");
  // x = -2 on a 4-pixel-wide canvas, w = 4: two zero pixels, then two green.
  EXPECT_EQ(s.run("const b = new ArrayBuffer(32); __qv.getImageData(1, -2, -1, 4, 2, b);"
                  "Array.from(new Uint8Array(b)).join(',')"),
            "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"
            "0,0,0,0,0,0,0,0,0,255,0,255,0,255,0,255");
  // Far outside, with coordinates beyond int32: zeros, and no crash.
  EXPECT_EQ(s.run("const c = new Uint8Array(8).fill(7); __qv.getImageData(1, 1e300, -1e300, 2, 1, c.buffer);"
                  "c.join(',')"),
            "0,0,0,0,0,0,0,0");
  EXPECT_EQ(s.run("const d = new Uint8Array(8).fill(7); __qv.getImageData(1, 2147483647, 0, 2, 1, d.buffer);"
                  "d.join(',')"),
            "0,0,0,0,0,0,0,0");
  // Writing across the edges touches only the pixels inside.
  s.run(
      "const w = new Uint8Array(4 * 9).fill(255); __qv.putImageData(1, w.buffer, 3, 3, 3, -1);"
      "__qv.putImageData(1, w.buffer, 3, 3, -2147483648, 2147483647)");
  EXPECT_EQ(s.run("px(1, 3, 0) + '|' + px(1, 3, 1) + '|' + px(1, 2, 1)"),
            "255,255,255,255|255,255,255,255|0,255,0,255");
}

CANVAS_TEST(ImageData, WrongBuffersAndSizesDoNothing) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(2, 2)); g.fillStyle('#fff'); g.fillRect(0, 0, 2, 2)");
  const char* cases[] = {
      "__qv.getImageData(1, 0, 0, 2, 2, new ArrayBuffer(15))",  // shorter than w * h * 4
      "__qv.getImageData(1, 0, 0, 0, 2, new ArrayBuffer(16))",  // empty rectangle
      "__qv.getImageData(1, 0, 0, -2, -2, new ArrayBuffer(16))",
      "__qv.getImageData(1, 0, 0, 2147483647, 2147483647, new ArrayBuffer(16))",
      "__qv.getImageData(1, 0, 0, 1, 1, new Uint8Array(4))",  // not an ArrayBuffer
      "__qv.getImageData(1, 0, 0, 1, 1)",
      "__qv.getImageData(7, 0, 0, 1, 1, new ArrayBuffer(4))",
  };
  for (const char* c : cases) EXPECT_EQ(s.run(std::string(c) + "; 'ok'"), "ok") << c;
  EXPECT_EQ(s.run("const b = new ArrayBuffer(4); __qv.putImageData(1, b, 2, 2, 0, 0); px(1, 0, 0)"), "255,255,255,255");
  EXPECT_EQ(s.run("__qv.putImageData(1, new Uint8Array(16), 2, 2, 0, 0); px(1, 0, 0)"), "255,255,255,255");
  EXPECT_EQ(s.run("__qv.putImageData(1, new ArrayBuffer(16), 2, 2, 0); px(1, 0, 0)"), "255,255,255,255");
  EXPECT_TRUE(s.log.empty());
}

// Page code run by an argument's conversion may resize the canvas or
// detach the buffer: the native must use what is there afterwards.
CANVAS_TEST(ImageData, ConversionsThatResizeOrDetachAreSafe) {
  Screen s;
  s.run("globalThis.g = ctx(__qv.canvas(64, 64)); g.fillStyle('#fff'); g.fillRect(0, 0, 64, 64)");
  // The canvas shrinks while the height is converted: the read uses the
  // new 1 by 1 bitmap (transparent), never the freed one.
  EXPECT_EQ(s.run("const b = new Uint8Array(64 * 64 * 4).fill(9);"
                  "__qv.getImageData(1, 0, 0, 64, { valueOf() { __qv.resize(1, 1, 1); return 64; } }, b.buffer);"
                  "b[0] + ',' + b[4] + ',' + b[64 * 64 * 4 - 1]"),
            "0,0,0");
  EXPECT_EQ(s.canvas(1).width, 1);
  s.run("__qv.resize(1, 64, 64)");
  EXPECT_EQ(s.run("const p = new Uint8Array(64 * 64 * 4).fill(255);"
                  "__qv.putImageData(1, p.buffer, 64, { valueOf() { __qv.resize(1, 2, 2); return 64; } }, 0, 0);"
                  "px(1, 1, 1)"),
            "255,255,255,255");
  // The buffer is detached while x is converted: nothing happens.
  EXPECT_EQ(s.run("const buf = new ArrayBuffer(16);"
                  "__qv.getImageData(1, { valueOf() { buf.transfer(); return 0; } }, 0, 2, 2, buf);"
                  "buf.detached + ',' + buf.byteLength"),
            "true,0");
  EXPECT_EQ(s.run("const buf2 = new ArrayBuffer(16);"
                  "__qv.putImageData(1, buf2, 2, 2, { valueOf() { buf2.transfer(); return 0; } }, 0); 'ok'"),
            "ok");
  // A conversion that throws takes the default and nothing reaches the page.
  EXPECT_EQ(s.run("__qv.getImageData(1, { valueOf() { throw new Error('no') } }, 0, 1, 1, new ArrayBuffer(4));"
                  "'still running'"),
            "still running");
}

CANVAS_TEST(Measure, WidthsWithEachFontAndTheFallback) {
  Screen s;
  s.run("__qv.canvas(10, 10)");
  double sans10 = std::stod(s.run("__qv.measure(1, 'Hello')"));
  EXPECT_GT(sans10, 15);
  EXPECT_LT(sans10, 40);
  EXPECT_EQ(s.run("__qv.measure(1, '')"), "0");
  // Twice the size, twice the width.
  s.run("__qv.c(1, 48, '20px sans-serif')");
  EXPECT_NEAR(std::stod(s.run("__qv.measure(1, 'Hello')")), 2 * sans10, 0.01);
  // A monospaced face: every character has the same advance.
  s.run("__qv.c(1, 48, '10px monospace')");
  double mono = std::stod(s.run("__qv.measure(1, 'iiii')"));
  EXPECT_NEAR(std::stod(s.run("__qv.measure(1, 'WWWW')")), mono, 0.01);
  EXPECT_NE(mono, sans10);
  // Each alias measures differently from sans.
  for (const char* font : {"bold 10px sans", "bold 10px mono", "10px serif"})
    EXPECT_NE(s.run(std::string("__qv.c(1, 48, '") + font + "'); __qv.measure(1, 'Hello world')"),
              s.run("__qv.c(1, 48, '10px sans'); __qv.measure(1, 'Hello world')"))
        << font;
  // Unknown id, too few arguments.
  EXPECT_EQ(s.run("__qv.measure(9, 'abc') + ',' + __qv.measure(1)"), "0,0");
}

CANVAS_TEST(Measure, WithoutFontsTheWidthComesFromTheBytes) {
  Screen s(false);
  s.run("__qv.canvas(10, 10); __qv.c(1, 48, '20px sans')");
  EXPECT_EQ(s.canvas(1).state.font, nullptr);
  EXPECT_NEAR(std::stod(s.run("__qv.measure(1, 'abc')")), 33, 1e-4);      // 3 * 20 * 0.55
  EXPECT_NEAR(std::stod(s.run("__qv.measure(1, 'a\u00e9')")), 33, 1e-4);  // é is two bytes
  // And nothing is drawn as text.
  s.run("__qv.c(1, 40, 'red'); __qv.c(1, 27, 'MMMM', 0, 15)");
  EXPECT_EQ(s.run("let n = 0; for (let x = 0; x < 10; x++) for (let y = 0; y < 10; y++) n += alpha(1, x, y); n"), "0");
}
