// Pixels between a canvas surface (premultiplied ARGB words) and the page's
// ArrayBuffers (straight RGBA bytes), read and written in place.
//
// Every number is converted before the buffer and the canvas are looked
// at: a conversion can run page code that resizes the canvas or detaches
// the buffer, so pointers fetched earlier could dangle.
#include <algorithm>
#include <cstring>

#include "native/core/Core.h"
#include "native/core/canvas/CanvasApi.h"
#include "native/core/canvas/CanvasArgs.h"
#include "native/core/canvas/CanvasState.h"

namespace qvcore {

namespace {

struct Rect {
  int64_t x, y, w, h;
};

// The page's buffer when it is a live ArrayBuffer holding w * h pixels.
uint8_t* pixelsOf(JSContext* ctx, JSValueConst buffer, const Rect& r) {
  if (r.w <= 0 || r.h <= 0 || !JS_IsArrayBuffer(buffer)) return nullptr;
  size_t size = 0;
  uint8_t* data = JS_GetArrayBuffer(ctx, &size, buffer);
  if (!data) {
    // A detached buffer: its error is not the page's to see.
    if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
    return nullptr;
  }
  // w and h are below 2^31, so the product fits.
  if (uint64_t(r.w) * uint64_t(r.h) > size / 4) return nullptr;
  return data;
}

Canvas* canvasOf(JSContext* ctx, int id) {
  Core& core = *static_cast<Core*>(JS_GetContextOpaque(ctx));
  auto it = core.canvasState->canvases.find(id);
  return it == core.canvasState->canvases.end() || !it->second->surface ? nullptr : it->second.get();
}

// The columns j of a row for which x + j lies inside the canvas: [from, to).
void inside(const Rect& r, int32_t width, int64_t& from, int64_t& to) {
  from = std::clamp<int64_t>(-r.x, 0, r.w);
  to = std::clamp<int64_t>(int64_t(width) - r.x, from, r.w);
}

}  // namespace

JSValue js_getImageData(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 6) return JS_UNDEFINED;
  int id = sat32(argNum(ctx, argc, argv, 0, 0));
  Rect r{sat32(argNum(ctx, argc, argv, 1, 0)), sat32(argNum(ctx, argc, argv, 2, 0)),
         sat32(argNum(ctx, argc, argv, 3, 0)), sat32(argNum(ctx, argc, argv, 4, 0))};
  uint8_t* out = pixelsOf(ctx, argv[5], r);
  Canvas* canvas = out ? canvasOf(ctx, id) : nullptr;
  if (!canvas) return JS_UNDEFINED;

  const uint8_t* data = plutovg_surface_get_data(canvas->surface);
  const int64_t stride = plutovg_surface_get_stride(canvas->surface);
  int64_t from, to;
  inside(r, canvas->width, from, to);
  for (int64_t i = 0; i < r.h; ++i) {
    uint8_t* row = out + i * r.w * 4;
    int64_t y = r.y + i;
    if (y < 0 || y >= canvas->height) {
      std::memset(row, 0, size_t(r.w) * 4);
      continue;
    }
    std::memset(row, 0, size_t(from) * 4);
    std::memset(row + to * 4, 0, size_t(r.w - to) * 4);
    const uint32_t* line = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int64_t j = from; j < to; ++j) {
      uint32_t p = line[r.x + j];
      uint32_t a = p >> 24, red = (p >> 16) & 255, green = (p >> 8) & 255, blue = p & 255;
      if (a != 0 && a != 255) {
        red = std::min<uint32_t>(red * 255 / a, 255);
        green = std::min<uint32_t>(green * 255 / a, 255);
        blue = std::min<uint32_t>(blue * 255 / a, 255);
      }
      uint8_t* o = row + j * 4;
      o[0] = uint8_t(red);
      o[1] = uint8_t(green);
      o[2] = uint8_t(blue);
      o[3] = uint8_t(a);
    }
  }
  return JS_UNDEFINED;
}

JSValue js_putImageData(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 6) return JS_UNDEFINED;
  int id = sat32(argNum(ctx, argc, argv, 0, 0));
  int64_t w = sat32(argNum(ctx, argc, argv, 2, 0));
  int64_t h = sat32(argNum(ctx, argc, argv, 3, 0));
  Rect r{sat32(argNum(ctx, argc, argv, 4, 0)), sat32(argNum(ctx, argc, argv, 5, 0)), w, h};
  const uint8_t* in = pixelsOf(ctx, argv[1], r);
  Canvas* canvas = in ? canvasOf(ctx, id) : nullptr;
  if (!canvas) return JS_UNDEFINED;

  uint8_t* data = plutovg_surface_get_data(canvas->surface);
  const int64_t stride = plutovg_surface_get_stride(canvas->surface);
  int64_t from, to;
  inside(r, canvas->width, from, to);
  // Straight to premultiplied; no blending, clip, transform or alpha.
  for (int64_t i = 0; i < r.h; ++i) {
    int64_t y = r.y + i;
    if (y < 0) continue;
    if (y >= canvas->height) break;
    const uint8_t* row = in + i * r.w * 4;
    uint32_t* line = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int64_t j = from; j < to; ++j) {
      const uint8_t* s = row + j * 4;
      uint32_t a = s[3];
      line[r.x + j] = a << 24 | (s[0] * a / 255) << 16 | (s[1] * a / 255) << 8 | (s[2] * a / 255);
    }
  }
  return JS_UNDEFINED;
}

}  // namespace qvcore
