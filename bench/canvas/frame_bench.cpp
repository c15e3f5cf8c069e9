// One typical effect screen frame through the op stream: 500 by 140 CSS
// pixels at a device pixel ratio of 2 (a 1000 by 280 bitmap) with a
// background fill, one gradient, a 200-segment stroked trace, 20 filled
// shapes and 10 text runs. Goal: well under 2 ms a frame, so a page draws
// 60 frames a second inside its 7 ms frame budget.
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "native/core/Core.h"
#include "native/core/canvas/CanvasState.h"

namespace {

const char* kFrame = R"JS(
globalThis.frame = function (t) {
  const c = __qv.c, id = 1;
  c(id, 7, 2, 0, 0, 2, 0, 0);
  c(id, 40, '#101820'); c(id, 24, 0, 0, 500, 140);
  c(id, 40, 0, [0, 0, 500, 0], [0, '#203040', 0.6, '#305070', 1, '#406080']); c(id, 24, 10, 104, 480, 28);
  c(id, 41, '#80e0ff'); c(id, 42, 1.5); c(id, 10); c(id, 12, 10, 50);
  for (let i = 1; i <= 200; i++) c(id, 13, 10 + i * 2.4, 50 + 30 * Math.sin(i * 0.1 + t));
  c(id, 22);
  for (let i = 0; i < 20; i++) {
    c(id, 40, i % 2 ? '#e0a030' : '#30a0e0');
    c(id, 10);
    if (i % 4) c(id, 16, 20 + i * 24, 20, 8, 0, 6.283185, 0); else c(id, 20, 12 + i * 24, 12, 16, 16, 4);
    c(id, 21);
  }
  c(id, 48, '10px sans-serif'); c(id, 40, '#ffffff');
  for (let i = 0; i < 10; i++) c(id, 27, 'Param ' + i, 12 + i * 48, 96);
};
__qv.canvas(1000, 280);
)JS";

std::string font(const std::string& path) {
  const std::string dir = "native/core/fonts/";
  if (path.compare(0, dir.size(), dir) != 0) return {};
  std::ifstream in(std::string(QV_FONT_DIR) + "/" + path.substr(dir.size()), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void BM_EffectScreenFrame(benchmark::State& state) {
  qvcore::Core core("", 48000, font, 2.0);
  std::string err;
  if (!core.evalSource(kFrame, "frame", err) || core.canvasState->fonts.size() != 5) {
    state.SkipWithError(("set-up failed: " + err).c_str());
    return;
  }
  int t = 0;
  for (auto _ : state) {
    std::string r = core.run("frame(" + std::to_string(++t * 0.05) + ")");
    benchmark::DoNotOptimize(r);
  }
  state.SetLabel("1000x280 px");
}
BENCHMARK(BM_EffectScreenFrame)->Unit(benchmark::kMillisecond);

}  // namespace
