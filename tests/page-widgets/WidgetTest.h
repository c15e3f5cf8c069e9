// Shared by the widget tests: the kit tests' page, booting the test
// effects of tests/page-widgets/fx (recorder first), and audio in real time.
#ifndef QV_TESTS_PAGE_WIDGETS_WIDGET_TEST_H
#define QV_TESTS_PAGE_WIDGETS_WIDGET_TEST_H

#include <cmath>
#include <string>
#include <vector>

#include "tests/page-kit/KitTest.h"

namespace qvtest {

inline std::string widgetEffect(const std::string& name) {
  return sourceFile("tests/page-kit/fx/recorder.js") + sourceFile("tests/page-widgets/fx/" + name + ".js");
}

struct Wid : Kit {
  // Boots fx/<name>.js as the device does (seed 1, skin midnight); the
  // prelude runs first and may set globals the effect reads.
  bool boot(const std::string& name, const std::string& state = "", const std::string& prelude = "") {
    std::string file = "fx/" + name + ".js";
    files.files[file] = prelude + "\n" + widgetEffect(name);
    return page->core->bootFile(file, "Test " + name, err, state, "midnight", 1.0, "", 0.5, "{\"no\":7}");
  }
  bool bootWith(const std::string& name, const std::string& cfg, const std::string& prelude = "") {
    std::string file = "fx/" + name + ".js";
    files.files[file] = prelude + "\n" + widgetEffect(name);
    for (const char* path : kPageScripts)
      if (!page->core->eval(path, err)) return false;
    return page->core->evalSource("__qv.load('" + file + "');\nQV.boot(" + cfg + ");\n", "boot", err);
  }
  std::string json(const std::string& js) { return run("JSON.stringify(" + js + ")"); }
  void tick() { page->core->tick(); }
};

// Audio rendered up to the page's time (the test's step clock) since the
// player was made, a page tick every device frame, so the engine's clock
// keeps step with the page's clock as it does in the device. The input is a
// constant, or a sine when hz is set; the output is kept.
struct Paced {
  double startMs = -1;  // page time when the player first played
  long rendered = 0;
  double phase = 0;
  std::vector<float> L, R;

  void catchUp(Kit& kit, double amp, double hz) {
    if (startMs < 0) startMs = kit.page->core->now();
    long want = std::lround((kit.page->core->now() - startMs) * 48);
    std::vector<float> in(512), ol(512), orr(512);
    while (rendered < want) {
      int k = int(std::min<long>(512, want - rendered));
      for (int i = 0; i < k; ++i) {
        in[i] = float(hz > 0 ? amp * std::sin(phase) : amp);
        phase += 2 * M_PI * hz / 48000;
      }
      kit.page->core->render(ol.data(), orr.data(), k, in.data(), in.data());
      L.insert(L.end(), ol.begin(), ol.begin() + k);
      R.insert(R.end(), orr.begin(), orr.begin() + k);
      rendered += k;
    }
  }
  void play(Kit& kit, double ms, double amp = 0.1, double hz = 0) {
    for (int i = 0; i < framesIn(ms); ++i) {
      kit.page->clock.step(kFrameMs);
      catchUp(kit, amp, hz);
      kit.page->core->tick();
    }
  }
  // Mean and largest magnitude of the last n frames of the left channel.
  double tail(size_t n) const {
    double sum = 0;
    for (size_t i = L.size() - n; i < L.size(); ++i) sum += L[i];
    return sum / double(n);
  }
  double peak(size_t n) const {
    double p = 0;
    for (size_t i = L.size() - std::min(n, L.size()); i < L.size(); ++i) p = std::max(p, double(std::fabs(L[i])));
    return p;
  }
};

}  // namespace qvtest

#endif
