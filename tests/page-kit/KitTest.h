// Shared by the kit tests: a page booted with the six real page scripts of
// the source tree and a test effect from tests/page-kit/fx, the effect
// preceded by a recorder of everything the page posts to its parent.
#ifndef QV_TESTS_PAGE_KIT_KIT_TEST_H
#define QV_TESTS_PAGE_KIT_KIT_TEST_H

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/core/PageTest.h"

namespace qvtest {

inline const char* const kPageScripts[] = {"native/core/host.js", "public/themes.js",     "public/catalog.js",
                                           "public/world.js",     "apple/Web/wa-shim.js", "public/kit/kit.js"};

inline std::string sourceFile(const std::string& path) { return slurp(std::string(QV_SOURCE_DIR) + "/" + path); }

// The test effect of that name, recorder first.
inline std::string testEffect(const std::string& name) {
  return sourceFile("tests/page-kit/fx/recorder.js") + sourceFile("tests/page-kit/fx/" + name + ".js");
}

// One device frame of page time, and the frames in ms of it.
inline constexpr double kFrameMs = 1000.0 / 60;
inline int framesIn(double ms) { return int(std::lround(ms / kFrameMs)); }

struct Kit {
  Files files;
  std::unique_ptr<Page> page;
  std::string err;
  double sampleRate;

  explicit Kit(double rate = 48000) : sampleRate(rate) {
    for (const char* path : kPageScripts) files.files[path] = sourceFile(path);
    page = std::make_unique<Page>(files, 2, sampleRate);
    page->core->setEffect(true);
  }

  // Boots fx/<name>.js the way the device does (seed 1, no insert). A
  // prelude runs first, so a test can set globals the effect reads.
  bool boot(const std::string& name, const std::string& state = "", const std::string& prelude = "",
            const std::string& skin = "midnight") {
    std::string file = "fx/" + name + ".js";
    files.files[file] = prelude + "\n" + testEffect(name);
    return page->core->bootFile(file, "Test " + name, err, state, skin, 1.0, "", 0.5, "{\"no\":7}");
  }

  // Boots with a configuration of the test's own: the six scripts, then
  // the effect file and QV.boot(cfg).
  bool bootWith(const std::string& name, const std::string& cfg, const std::string& prelude = "") {
    std::string file = "fx/" + name + ".js";
    files.files[file] = prelude + "\n" + testEffect(name);
    for (const char* path : kPageScripts)
      if (!page->core->eval(path, err)) return false;
    return page->core->evalSource("__qv.load('" + file + "');\nQV.boot(" + cfg + ");\n", "boot", err);
  }

  std::string run(const std::string& js) { return page->run(js); }
  double num(const std::string& js) { return std::stod(run("String(+(" + js + "))")); }
  void deliver(const std::string& msg) { run("__qvDeliver(" + msg + ")"); }

  // The recorded posts of one kind, as JSON text.
  std::string posts(const std::string& kind) {
    return run("JSON.stringify(__posts.filter((p) => p && p.qv === '" + kind + "'))");
  }
  std::string kinds() { return run("__posts.map((p) => p && p.qv).join(' ')"); }
  void clearPosts() { run("__posts.length = 0; __ops.length = 0"); }

  // Ticks the page once per device frame of page time for ms milliseconds.
  void tickFor(double ms) {
    for (int i = 0; i < framesIn(ms); ++i) page->tickAfter(kFrameMs);
  }

  bool logged(const std::string& part) {
    for (const std::string& l : page->lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// Stereo audio through the page: n frames of constant input, rendered in
// host blocks of 512 frames.
struct Audio {
  std::vector<float> L, R;
  void render(Kit& kit, int n, float inL, float inR) {
    std::vector<float> il(512, inL), ir(512, inR), ol(512), orr(512);
    for (int done = 0; done < n; done += 512) {
      int k = std::min(512, n - done);
      kit.page->core->render(ol.data(), orr.data(), k, il.data(), ir.data());
      L.insert(L.end(), ol.begin(), ol.begin() + k);
      R.insert(R.end(), orr.begin(), orr.begin() + k);
    }
  }
  // A device frame's worth of audio (800 frames at 48 kHz), then a tick of
  // the page one frame later in page time, for ms.
  void play(Kit& kit, double ms, float inL, float inR) {
    for (int i = 0; i < framesIn(ms); ++i) {
      render(kit, 800, inL, inR);
      kit.page->tickAfter(kFrameMs);
    }
  }
  // Largest magnitude over the last n frames of a channel.
  static double peak(const std::vector<float>& x, int n) {
    double p = 0;
    for (size_t i = x.size() - size_t(n); i < x.size(); ++i) p = std::max(p, double(std::fabs(x[i])));
    return p;
  }
  // Mean of the last n frames of a channel.
  static double tail(const std::vector<float>& x, int n) {
    double s = 0;
    for (size_t i = x.size() - size_t(n); i < x.size(); ++i) s += x[i];
    return s / n;
  }
};

}  // namespace qvtest

#endif
