// Shared by the machine tests: a machine page (a fixture from
// tests/page-machine/fx) booted with the six real page scripts and a
// configuration of the test's own, behind the kit tests' post recorder.
#ifndef QV_TESTS_PAGE_MACHINE_MACHINE_TEST_H
#define QV_TESTS_PAGE_MACHINE_MACHINE_TEST_H

#include <string>
#include <vector>

#include "tests/page-kit/KitTest.h"

namespace qvtest {

inline std::string machineFixture(const std::string& name) {
  return sourceFile("tests/page-kit/fx/recorder.js") + sourceFile("tests/page-machine/fx/" + name + ".js");
}

struct Machine : Kit {
  std::vector<std::string> app;  // what the page asked of the app

  explicit Machine(double sampleRate = 48000) : Kit(sampleRate) {
    page->core->appSink = [this](const std::string& msg) { app.push_back(msg); };
  }

  // The six scripts, the fixture and QV.boot(cfg).
  bool bootMachine(const std::string& name, const std::string& cfg = "{ seed: 1, power: true, state: {} }",
                   const std::string& prelude = "") {
    std::string file = "fx/" + name + ".js";
    files.files[file] = prelude + "\n" + machineFixture(name);
    for (const char* path : kPageScripts)
      if (!page->core->eval(path, err)) return false;
    return page->core->evalSource("__qv.load('" + file + "');\nQV.boot(" + cfg + ");\n", "boot", err);
  }

  // Requests to the app of one type.
  int appCount(const std::string& part) {
    int n = 0;
    for (const std::string& a : app)
      if (a.find(part) != std::string::npos) n++;
    return n;
  }
};

// Samples of one channel between the first and the last above a floor.
struct Span {
  size_t first = 0, last = 0;
  bool any = false;
};
inline Span spanOf(const std::vector<float>& x, double floor) {
  Span s;
  for (size_t i = 0; i < x.size(); ++i) {
    if (std::fabs(x[i]) <= floor) continue;
    if (!s.any) s.first = i;
    s.last = i;
    s.any = true;
  }
  return s;
}

// Upward zero crossings per second over [a, b).
inline double pitchOf(const std::vector<float>& x, size_t a, size_t b, double rate) {
  int n = 0;
  for (size_t i = a + 1; i < b && i < x.size(); ++i)
    if (x[i - 1] < 0 && x[i] >= 0) n++;
  return n * rate / double(b - a);
}

// Renders n frames of silent input in steps of at most 0.1 s, moving page
// time on with the audio and letting the page hear the engine's clock after
// each step.
inline void renderNow(Kit& kit, Audio& a, int n) {
  for (int done = 0; done < n; done += 4800) {
    int k = std::min(4800, n - done);
    a.render(kit, k, 0, 0);
    kit.page->tickAfter(1000.0 * k / kit.sampleRate);
  }
}

inline double peakOf(const std::vector<float>& x) {
  double p = 0;
  for (float v : x) p = std::max(p, double(std::fabs(v)));
  return p;
}

}  // namespace qvtest

#endif
