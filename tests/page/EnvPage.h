// Shared by the environment tests: a core running the real host.js (read
// from the source tree) under a page clock the test moves by hand, with its
// log and its app requests collected.
#ifndef QV_TESTS_PAGE_ENV_PAGE_H
#define QV_TESTS_PAGE_ENV_PAGE_H

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/TestFiles.h"
#include "tests/core/PageTest.h"

namespace qvtest {

// text as a single-quoted page string.
inline std::string jsQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out + "'";
}

inline std::string hostSource() { return slurp(std::string(QV_SOURCE_DIR) + "/native/core/host.js"); }

class EnvPage {
public:
  Files files;
  std::unique_ptr<Page> page;
  std::vector<std::string> app;
  std::string err;
  bool ok = false;

  // `before` runs ahead of host.js, for tests that change what the engine
  // offers; the page clock starts at 0 and moves only through at().
  explicit EnvPage(const std::string& before = "", bool withAppSink = true) {
    files.files["native/core/host.js"] = hostSource();
    page = std::make_unique<Page>(files);
    if (withAppSink) page->core->appSink = [this](const std::string& s) { app.push_back(s); };
    page->run("globalThis.__clock = 0; __qv.now = function () { return globalThis.__clock; };" + before);
    ok = page->core->eval("native/core/host.js", err);
  }

  std::string run(const std::string& src) { return page->core->run(src); }
  std::vector<std::string>& lines() { return page->lines; }
  qvcore::Core& core() { return *page->core; }

  // Sets the page clock to ms and ticks once.
  void tickAt(double ms) {
    run("__clock = " + std::to_string(ms) + ";");
    page->core->tick();
  }
  void tick() { page->core->tick(); }

  // Log lines that start with prefix.
  std::vector<std::string> linesStarting(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : page->lines)
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
  }
};

}  // namespace qvtest

#define ENV_READY(env) ASSERT_TRUE((env).ok) << (env).err

#endif
