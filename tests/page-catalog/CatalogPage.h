// Shared by the catalogue and world tests: a core that runs the real skins,
// catalogue and world scripts (read from the source tree) over either the
// real browser environment or a small stand-in for the two things they take
// from it (the time-zone formatter and fetch), with the app requests the
// page sends collected.
#ifndef QV_TESTS_PAGE_CATALOG_CATALOG_PAGE_H
#define QV_TESTS_PAGE_CATALOG_CATALOG_PAGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native/core/page/BootScript.h"
#include "tests/common/TestFiles.h"
#include "tests/core/PageTest.h"

namespace qvtest {

enum class Env { StandIn, Host };

inline std::string envName(const ::testing::TestParamInfo<Env>& info) {
  return info.param == Env::Host ? "Host" : "StandIn";
}

inline std::string sourceFile(const std::string& path) { return slurp(std::string(QV_SOURCE_DIR) + "/" + path); }
inline std::string fixture(const std::string& name) { return sourceFile("tests/page-catalog/" + name); }

class CatalogPage {
public:
  Files files;
  std::unique_ptr<Page> page;
  std::vector<std::string> app;
  std::string err;
  bool ok = false;

  // withSink false leaves the app channel unanswered, as in the device.
  explicit CatalogPage(Env env, bool withSink = true) {
    for (const char* path : {"native/core/host.js", "public/themes.js", "public/catalog.js", "public/world.js"})
      files.files[path] = sourceFile(path);
    page = std::make_unique<Page>(files);
    if (withSink) page->core->appSink = [this](const std::string& s) { app.push_back(s); };
    if (env == Env::Host) {
      ok = page->core->eval("native/core/host.js", err);
    } else {
      ok = page->core->evalSource(fixture("standin.js"), "tests/page-catalog/standin.js", err);
    }
    before = run("Object.getOwnPropertyNames(globalThis).join(',')");
    ok = ok && page->core->eval("public/themes.js", err);
    afterThemes = run("Object.getOwnPropertyNames(globalThis).join(',')");
    ok = ok && page->core->eval("public/catalog.js", err);
    afterCatalog = run("Object.getOwnPropertyNames(globalThis).join(',')");
    ok = ok && page->core->eval("public/world.js", err);
    afterWorld = run("Object.getOwnPropertyNames(globalThis).join(',')");
  }

  std::string run(const std::string& src) { return page->core->run(src); }

  // Answers the asked request id with a status and a body text.
  void reply(int id, int status, const std::string& body) {
    run("__qvReply(" + std::to_string(id) + ", { status: " + std::to_string(status) + ", body: " + qvcore::quote(body) +
        " });");
  }
  void replyError(int id, const std::string& error) {
    run("__qvReply(" + std::to_string(id) + ", { error: " + qvcore::quote(error) + " });");
  }

  // The id member of the n-th app request, or -1.
  int requestId(size_t n) {
    if (n >= app.size()) return -1;
    return std::stoi(run("JSON.parse(" + qvcore::quote(app[n]) + ").id"));
  }

  std::string before, afterThemes, afterCatalog, afterWorld;
};

// Independent references for the two shared primitives.
inline uint32_t fnv1a16(const std::u16string& s) {
  uint32_t h = 2166136261u;
  for (char16_t c : s) {
    h ^= uint32_t(c);
    h *= 16777619u;
  }
  return h;
}

class Mulberry {
public:
  explicit Mulberry(uint32_t seed) : a(seed) {}
  double operator()() {
    a += 0x6d2b79f5u;
    uint32_t t = (a ^ (a >> 15)) * (a | 1u);
    t = (t + (t ^ (t >> 7)) * (t | 61u)) ^ t;
    return double(t ^ (t >> 14)) / 4294967296.0;
  }

private:
  uint32_t a;
};

}  // namespace qvtest

#define CATALOG_READY(p) ASSERT_TRUE((p).ok) << (p).err

#endif
