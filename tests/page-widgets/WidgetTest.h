// Shared by the widget tests: the kit tests' page, booting the test
// effects of tests/page-widgets/fx (recorder first), and audio of a sine.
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

// A sine of the given amplitude at 440 Hz into both inputs, rendered in
// blocks of 512 frames, with a page tick every 800 frames of real time.
struct Sine {
  double phase = 0;
  std::vector<float> L, R;
  void render(Kit& kit, int n, double amp) {
    std::vector<float> in(512), ol(512), orr(512);
    for (int done = 0; done < n; done += 512) {
      int k = std::min(512, n - done);
      for (int i = 0; i < k; ++i) {
        in[i] = float(amp * std::sin(phase));
        phase += 2 * M_PI * 440 / 48000;
      }
      kit.page->core->render(ol.data(), orr.data(), k, in.data(), in.data());
      L.insert(L.end(), ol.begin(), ol.begin() + k);
      R.insert(R.end(), orr.begin(), orr.begin() + k);
    }
  }
  void play(Kit& kit, double ms, double amp) {
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(long(ms * 1000));
    while (std::chrono::steady_clock::now() < end) {
      render(kit, 800, amp);
      kit.page->core->tick();
      std::this_thread::sleep_for(std::chrono::microseconds(16700));
    }
  }
};

// Audio rendered at the pace of the wall clock since the player was made
// (catching up after a pause), a page tick every 16.7 ms, so the engine's
// clock keeps step with real time as it does in the device.
struct Paced {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  long rendered = 0;
  void catchUp(Kit& kit, float in) {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long want = long(s * 48000);
    std::vector<float> il(512, in), ol(512), orr(512);
    while (rendered < want) {
      int k = int(std::min<long>(512, want - rendered));
      kit.page->core->render(ol.data(), orr.data(), k, il.data(), il.data());
      rendered += k;
    }
  }
  void play(Kit& kit, double ms, float in = 0.1f) {
    auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(long(ms * 1000));
    while (std::chrono::steady_clock::now() < end) {
      catchUp(kit, in);
      kit.page->core->tick();
      std::this_thread::sleep_for(std::chrono::microseconds(16700));
    }
  }
};

}  // namespace qvtest

#endif
