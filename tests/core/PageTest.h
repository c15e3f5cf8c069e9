// Shared by the page-core tests: a thread with the worker's 16 MB stack,
// readers that serve files by path, and a core with a log it can inspect.
#ifndef QV_TESTS_CORE_PAGE_TEST_H
#define QV_TESTS_CORE_PAGE_TEST_H

#include <pthread.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <quickjs.h>

#include "native/core/Core.h"
#include "tests/common/TestFiles.h"

namespace qvtest {

// Pages run on a thread with the worker's stack (the runtime's own limit
// is 8 MiB), never on the test's main thread.
inline void onPageThread(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 16u << 20);
  pthread_t t;
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, trampoline, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

// Serves files from a map by exact path, the five fonts from the build
// tree, and records every path asked for.
class Files {
public:
  std::map<std::string, std::string> files;
  bool fonts = true;

  qvcore::Reader reader() {
    return [this](const std::string& path) { return read(path); };
  }
  std::string read(const std::string& path) {
    {
      std::lock_guard<std::mutex> hold(lock);
      asked.push_back(path);
    }
    auto it = files.find(path);
    if (it != files.end()) return it->second;
    const std::string fontDir = "native/core/fonts/";
    if (fonts && path.compare(0, fontDir.size(), fontDir) == 0)
      return slurp(std::string(QV_FONT_DIR) + "/" + path.substr(fontDir.size()));
    return {};
  }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> hold(lock);
    return asked;
  }
  int count(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock);
    int n = 0;
    for (const std::string& p : asked) n += p == path;
    return n;
  }
  void forget() {
    std::lock_guard<std::mutex> hold(lock);
    asked.clear();
  }

private:
  std::mutex lock;
  std::vector<std::string> asked;
};

// A page clock the test steps. Page time moves only when the test moves
// it, or when the page calls __spend(ms): work that took that long, for
// tests about slow frames and late timers. The same run gives the same
// times on any machine, however busy.
struct StepClock {
  double ms = 0;
  void step(double dt) { ms += dt; }
};

inline JSValue spendOnStepClock(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv, int, JSValue* data) {
  int64_t at = 0;
  double ms = 0;
  JS_ToInt64(ctx, &at, data[0]);
  if (argc > 0) JS_ToFloat64(ctx, &ms, argv[0]);
  if (ms > 0) reinterpret_cast<StepClock*>(intptr_t(at))->ms += ms;
  return JS_UNDEFINED;
}

// Puts the core on the clock (page time 0 now) and gives the page __spend.
inline void useStepClock(qvcore::Core& core, StepClock& clock) {
  core.setClock([&clock] { return clock.ms; });
  JSContext* ctx = core.ctx;
  JSValue at = JS_NewInt64(ctx, int64_t(intptr_t(&clock)));
  JSValue fn = JS_NewCFunctionData(ctx, spendOnStepClock, 1, 0, 1, &at);
  JS_FreeValue(ctx, at);
  JSValue global = JS_GetGlobalObject(ctx);
  JS_SetPropertyStr(ctx, global, "__spend", fn);
  JS_FreeValue(ctx, global);
}

// A core on a step clock, with its log sink collecting lines.
struct Page {
  StepClock clock;
  std::vector<std::string> lines;
  std::unique_ptr<qvcore::Core> core;

  explicit Page(Files& files, double dpr = 2, double sampleRate = 48000)
      : core(std::make_unique<qvcore::Core>("", sampleRate, files.reader(), dpr)) {
    core->logSink = [this](const std::string& line) { lines.push_back(line); };
    useStepClock(*core, clock);
  }
  std::string run(const std::string& src) { return core->run(src); }
  // Moves page time on by ms, then ticks the page once.
  void tickAfter(double ms) {
    clock.step(ms);
    core->tick();
  }
};

// Six small page scripts standing in for the real environment and kit:
// each notes that it ran, the kit's boot keeps its configuration.
inline std::map<std::string, std::string> pageScripts() {
  return {
      {"native/core/host.js",
       "globalThis.order = ['host'];\n"
       "globalThis.ticks = 0;\n"
       "globalThis.__qvTick = function () { ticks++; };\n"
       "globalThis.__qvPointer = function (type, x, y, buttons, screen) {\n"
       "  globalThis.lastPointer = [type, x, y, buttons, screen].join(' ');\n"
       "  Promise.resolve().then(() => { globalThis.pointerJob = true; });\n"
       "};\n"
       "globalThis.__qvScreen = function () { return null; };\n"
       "globalThis.__qvDeliver = function () {};\n"},
      {"public/themes.js",
       "order.push('themes');\n"
       "globalThis.QV_THEMES = { byName: { midnight: { name: 'midnight', vars: { bg: '#000' } } },\n"
       "  curated: [{ name: 'first', vars: { bg: '#fff' } }] };\n"},
      {"public/catalog.js", "order.push('catalog');\n"},
      {"public/world.js", "order.push('world');\n"},
      {"apple/Web/wa-shim.js", "order.push('shim');\n"},
      {"public/kit/kit.js",
       "order.push('kit');\n"
       "globalThis.QV = { defs: [], define(d) { this.defs.push(d); },\n"
       "  boot(cfg) { order.push('boot'); globalThis.bootCfg = cfg; },\n"
       "  _stash() { this.stashed = this.defs.pop(); }, _unstash() { this.defs.push(this.stashed); } };\n"},
      {"fx/effect.js", "QV.define({ title: 'Effect' });\n"},
  };
}

}  // namespace qvtest

// A test whose body runs on a page thread.
#define PAGE_TEST(suite, name)                                       \
  static void suite##_##name##_body();                               \
  TEST(suite, name) { qvtest::onPageThread(suite##_##name##_body); } \
  static void suite##_##name##_body()

#endif
