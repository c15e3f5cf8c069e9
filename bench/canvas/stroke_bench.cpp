// Long, nearly level strokes on a 932 x 260 surface, the shape that costs
// plutovg's rasteriser far more than its pixels (its cells sit in one sorted
// list per row, walked from the start for every new cell), drawn directly
// and through sub-surfaces of a given width over the same pixels (each a
// plutovg surface over the same data at an x offset, the path translated).
//
// The time is per stroke. Counters: differing_strokes / differing_bytes over a
// fixed set of 200 random long strokes compared with drawing directly. A
// sub-surface narrower than the outline makes the rasteriser cut the
// outline's edges at its borders, and the cut edges are walked from a
// rounded point: a few hundred bytes of nearly every such stroke come out
// one level apart, which is why the canvas does not draw this way.
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <plutovg.h>

namespace {

constexpr int kWidth = 932, kHeight = 260;

struct Stroke {
  float x0, y0, x1, y1, width;
  int cap;
  float r, g, b, a;
  float scale;  // the device pixel ratio the page draws at
};

void draw(plutovg_surface_t* surface, const Stroke& s, float dx) {
  plutovg_canvas_t* c = plutovg_canvas_create(surface);
  plutovg_canvas_translate(c, dx, 0);
  plutovg_canvas_scale(c, s.scale, s.scale);
  plutovg_canvas_set_rgba(c, s.r, s.g, s.b, s.a);
  plutovg_canvas_set_line_width(c, s.width);
  plutovg_canvas_set_line_cap(c, plutovg_line_cap_t(s.cap));
  plutovg_canvas_move_to(c, s.x0, s.y0);
  plutovg_canvas_line_to(c, s.x1, s.y1);
  plutovg_canvas_stroke(c);
  plutovg_canvas_destroy(c);
}

// strip 0: the whole surface at once.
void drawInStrips(plutovg_surface_t* surface, const Stroke& s, int strip) {
  if (strip <= 0) {
    draw(surface, s, 0);
    return;
  }
  unsigned char* data = plutovg_surface_get_data(surface);
  const int stride = plutovg_surface_get_stride(surface);
  for (int x = 0; x < kWidth; x += strip) {
    plutovg_surface_t* sub =
        plutovg_surface_create_for_data(data + size_t(x) * 4, std::min(strip, kWidth - x), kHeight, stride);
    draw(sub, s, float(-x));
    plutovg_surface_destroy(sub);
  }
}

std::vector<Stroke> randomStrokes() {
  std::mt19937 rng(37);
  std::uniform_real_distribution<float> u(0, 1);
  std::vector<Stroke> out;
  for (int i = 0; i < 200; i++) {
    Stroke s{u(rng) * 100 - 20,
             u(rng) * kHeight,
             kWidth - 100 + u(rng) * 150,
             0,
             0.5f + u(rng) * 4,
             int(u(rng) * 3),
             u(rng),
             u(rng),
             u(rng),
             0.3f + 0.7f * u(rng),
             i % 3 == 0 ? 2.0f : 1.0f};
    s.y1 = s.y0 + (u(rng) - 0.5f) * 12;
    for (float* v : {&s.x0, &s.y0, &s.x1, &s.y1}) *v /= s.scale;
    out.push_back(s);
  }
  return out;
}

void BM_LongStroke(benchmark::State& state) {
  const int strip = int(state.range(0));
  const bool level = state.range(1) != 0;
  plutovg_surface_t* surface = plutovg_surface_create(kWidth, kHeight);
  // 932 px that rise 6 px (or none), 2 px wide.
  const Stroke s{0, 127, kWidth, level ? 127.f : 133.f, 2, 0, 1, 1, 1, 1, 1};
  for (auto _ : state) drawInStrips(surface, s, strip);

  // The same pixels as drawing directly?
  plutovg_surface_t* direct = plutovg_surface_create(kWidth, kHeight);
  const size_t bytes = size_t(plutovg_surface_get_stride(surface)) * kHeight;
  int strokes = 0;
  long differing = 0;
  for (const Stroke& r : randomStrokes()) {
    std::memset(plutovg_surface_get_data(surface), 0x40, bytes);
    std::memset(plutovg_surface_get_data(direct), 0x40, bytes);
    drawInStrips(surface, r, strip);
    draw(direct, r, 0);
    const unsigned char* a = plutovg_surface_get_data(surface);
    const unsigned char* b = plutovg_surface_get_data(direct);
    long here = 0;
    for (size_t k = 0; k < bytes; k++) here += a[k] != b[k];
    strokes += here > 0;
    differing += here;
  }
  state.counters["differing_strokes"] = strokes;
  state.counters["differing_bytes"] = double(differing);
  plutovg_surface_destroy(direct);
  plutovg_surface_destroy(surface);
}
BENCHMARK(BM_LongStroke)
    ->ArgNames({"strip", "level"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({466, 0})
    ->Args({233, 0})
    ->Args({128, 0})
    ->Args({64, 0})
    ->Args({32, 0})
    ->Unit(benchmark::kMicrosecond);

// A whole-surface fill, for scale.
void BM_SurfaceFill(benchmark::State& state) {
  plutovg_surface_t* surface = plutovg_surface_create(kWidth, kHeight);
  for (auto _ : state) {
    plutovg_canvas_t* c = plutovg_canvas_create(surface);
    plutovg_canvas_set_rgba(c, 0.2f, 0.3f, 0.4f, 1);
    plutovg_canvas_fill_rect(c, 0, 0, kWidth, kHeight);
    plutovg_canvas_destroy(c);
  }
  plutovg_surface_destroy(surface);
}
BENCHMARK(BM_SurfaceFill)->Unit(benchmark::kMicrosecond);

}  // namespace
