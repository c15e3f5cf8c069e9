// Shared by the canvas tests: a core on a thread with the worker's stack,
// the five fonts served from the build tree, a prelude that drives the op
// stream by name, pixel read-back through getImageData, and PNG fixtures.
#ifndef QV_TESTS_CANVAS_CANVAS_TEST_H
#define QV_TESTS_CANVAS_CANVAS_TEST_H

#include <pthread.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "native/core/Core.h"
#include "native/core/canvas/CanvasOp.h"
#include "native/core/canvas/CanvasState.h"
#include "tests/core/PageTest.h"

namespace qvcanvas {

using qvtest::onPageThread;
using qvtest::slurp;

// The page's OP table, made from the interpreter's opcodes.
inline std::string opTable() {
  using qvcore::CanvasOp;
  static const std::pair<const char*, CanvasOp> kOps[] = {
      {"save", CanvasOp::Save},
      {"restore", CanvasOp::Restore},
      {"scale", CanvasOp::Scale},
      {"rotate", CanvasOp::Rotate},
      {"translate", CanvasOp::Translate},
      {"transform", CanvasOp::Transform},
      {"setTransform", CanvasOp::SetTransform},
      {"resetTransform", CanvasOp::ResetTransform},
      {"beginPath", CanvasOp::BeginPath},
      {"closePath", CanvasOp::ClosePath},
      {"moveTo", CanvasOp::MoveTo},
      {"lineTo", CanvasOp::LineTo},
      {"bezierCurveTo", CanvasOp::BezierCurveTo},
      {"quadraticCurveTo", CanvasOp::QuadraticCurveTo},
      {"arc", CanvasOp::Arc},
      {"arcTo", CanvasOp::ArcTo},
      {"ellipse", CanvasOp::Ellipse},
      {"rect", CanvasOp::Rect},
      {"roundRect", CanvasOp::RoundRect},
      {"fill", CanvasOp::Fill},
      {"stroke", CanvasOp::Stroke},
      {"clip", CanvasOp::Clip},
      {"fillRect", CanvasOp::FillRect},
      {"strokeRect", CanvasOp::StrokeRect},
      {"clearRect", CanvasOp::ClearRect},
      {"fillText", CanvasOp::FillText},
      {"strokeText", CanvasOp::StrokeText},
      {"drawImage", CanvasOp::DrawImage},
      {"withPath", CanvasOp::WithPath},
      {"fillStyle", CanvasOp::FillStyle},
      {"strokeStyle", CanvasOp::StrokeStyle},
      {"lineWidth", CanvasOp::LineWidth},
      {"lineCap", CanvasOp::LineCap},
      {"lineJoin", CanvasOp::LineJoin},
      {"miterLimit", CanvasOp::MiterLimit},
      {"globalAlpha", CanvasOp::GlobalAlpha},
      {"globalCompositeOperation", CanvasOp::GlobalCompositeOperation},
      {"font", CanvasOp::Font},
      {"textAlign", CanvasOp::TextAlign},
      {"textBaseline", CanvasOp::TextBaseline},
      {"lineDashOffset", CanvasOp::LineDashOffset},
      {"setLineDash", CanvasOp::SetLineDash},
      {"imageSmoothingEnabled", CanvasOp::ImageSmoothingEnabled},
  };
  std::string js = "globalThis.OP = {";
  for (const auto& [name, op] : kOps) js += std::string(" ") + name + ": " + std::to_string(int(op)) + ",";
  return js + " };\n";
}

// Drives the op stream by name (opTable() gives the names): g = ctx(id);
// g.fillRect(0, 0, 4, 4) sends __qv.c(id, 24, 0, 0, 4, 4). px(id, x, y)
// reads one pixel back as "r,g,b,a" through getImageData.
inline const char* kPrelude = R"JS(
globalThis.ctx = (id) => new Proxy({}, { get: (_, k) => (...a) => __qv.c(id, OP[k], ...a) });
globalThis.px = (id, x, y) => {
  const b = new ArrayBuffer(4);
  __qv.getImageData(id, x, y, 1, 1, b);
  return Array.from(new Uint8Array(b)).join(',');
};
globalThis.alpha = (id, x, y) => Number(px(id, x, y).split(',')[3]);
)JS";

// A core with the fonts (or without), the prelude evaluated and its log
// collected.
struct Screen {
  std::vector<std::string> log;
  std::unique_ptr<qvcore::Core> core;

  // `missing` names one font file the reader does not have.
  explicit Screen(bool fonts = true, const std::string& missing = "") {
    qvcore::Reader reader = [fonts, missing](const std::string& path) -> std::string {
      const std::string dir = "native/core/fonts/";
      if (!fonts || path.compare(0, dir.size(), dir) != 0 || path == dir + missing) return {};
      return slurp(std::string(QV_FONT_DIR) + "/" + path.substr(dir.size()));
    };
    core = std::make_unique<qvcore::Core>("", 48000, reader, 2.0);
    core->logSink = [this](const std::string& line) { log.push_back(line); };
    std::string err;
    EXPECT_TRUE(core->evalSource(opTable() + kPrelude, "prelude", err)) << err;
  }
  std::string run(const std::string& src) { return core->run(src); }
  qvcore::Canvas& canvas(int id) { return *core->canvasState->canvases.at(id); }
};

// Compares a canvas with the PNG fixture tests/canvas/fixtures/<name>.png.
// Both go through the same PNG round trip (straight 8-bit channels), then
// a pixel differs when a channel is off by more than 2; at most 0.5% may.
// With QV_UPDATE_FIXTURES set, the fixture is written instead.
inline void expectFixture(plutovg_surface_t* surface, const std::string& name) {
  const std::string fixture = std::string(QV_SOURCE_DIR) + "/tests/canvas/fixtures/" + name + ".png";
  if (std::getenv("QV_UPDATE_FIXTURES")) {
    ASSERT_TRUE(plutovg_surface_write_to_png(surface, fixture.c_str())) << fixture;
    return;
  }
  std::string png;
  plutovg_surface_write_to_png_stream(
      surface,
      [](void* closure, void* data, int size) { static_cast<std::string*>(closure)->append((char*)data, size); }, &png);
  plutovg_surface_t* actual = plutovg_surface_load_from_image_data(png.data(), int(png.size()));
  plutovg_surface_t* expected = plutovg_surface_load_from_image_file(fixture.c_str());
  ASSERT_NE(actual, nullptr);
  ASSERT_NE(expected, nullptr) << "missing fixture " << fixture;
  int w = plutovg_surface_get_width(actual), h = plutovg_surface_get_height(actual);
  ASSERT_EQ(w, plutovg_surface_get_width(expected));
  ASSERT_EQ(h, plutovg_surface_get_height(expected));
  int differ = 0;
  for (int y = 0; y < h; ++y) {
    auto* a =
        reinterpret_cast<const uint32_t*>(plutovg_surface_get_data(actual) + y * plutovg_surface_get_stride(actual));
    auto* e = reinterpret_cast<const uint32_t*>(plutovg_surface_get_data(expected) +
                                                y * plutovg_surface_get_stride(expected));
    for (int x = 0; x < w; ++x)
      for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int((a[x] >> shift) & 255) - int((e[x] >> shift) & 255)) > 2) {
          ++differ;
          break;
        }
  }
  if (differ > w * h / 200) {
    const std::string seen = std::string(::testing::TempDir()) + "/" + name + ".actual.png";
    plutovg_surface_write_to_png(surface, seen.c_str());
    ADD_FAILURE() << name << ": " << differ << " of " << w * h << " pixels differ; drawn: " << seen;
  }
  plutovg_surface_destroy(actual);
  plutovg_surface_destroy(expected);
}

}  // namespace qvcanvas

// A test whose body runs on a page thread.
#define CANVAS_TEST(suite, name)                                       \
  static void suite##_##name##_body();                                 \
  TEST(suite, name) { qvcanvas::onPageThread(suite##_##name##_body); } \
  static void suite##_##name##_body()

#endif
