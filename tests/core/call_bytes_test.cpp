// Binary data handed to a page function: the arguments it gets, the
// copy, and what is logged when the meta or the call fails.
#include <algorithm>

#include "tests/core/PageTest.h"

using qvtest::Files;
using qvtest::Page;

namespace {

bool logged(const Page& page, const std::string& part) {
  return std::any_of(page.lines.begin(), page.lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

}  // namespace

PAGE_TEST(CallBytes, BytesReachAPageFunctionAsACopy) {
  Files files;
  Page page(files);
  page.run(
      "globalThis.got = [];"
      "globalThis.onBytes = function (id, meta, buf) {"
      "  got.push([this === globalThis, id, JSON.stringify(meta), buf instanceof ArrayBuffer, "
      "    Array.from(new Uint8Array(buf)).join('.')].join(' '));"
      "  Promise.resolve().then(() => { globalThis.later = id; });"
      "};"
      "globalThis.boom = function () { throw new Error('boom'); };");
  std::vector<uint8_t> bytes = {1, 2, 255};
  struct Case {
    const char* name;
    const char* meta;
    const char* got;     // what onBytes saw ("" : not called)
    const char* logged;  // a part of the log line ("" : none)
  };
  const Case cases[] = {
      {"onBytes", R"({"kind":"wav"})", "true 7 {\"kind\":\"wav\"} true 1.2.255", ""},
      {"onBytes", "{not json", "true 7 null true 1.2.255", "onBytes: SyntaxError"},
      {"onBytes", "", "true 7 null true 1.2.255", "onBytes: SyntaxError"},
      {"boom", "{}", "", "boom: Error: boom"},
      {"nothingHere", "{}", "", "nothingHere: TypeError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.meta);
    page.run("got.length = 0; globalThis.later = 0");
    page.lines.clear();
    page.core->callBytes(c.name, 7, c.meta, bytes.data(), bytes.size());
    EXPECT_EQ(page.run("got.join()"), c.got);
    if (*c.got) {
      EXPECT_EQ(page.run("later"), "7");  // pending jobs ran before the call returned
    }
    if (*c.logged) {
      EXPECT_TRUE(logged(page, c.logged));
    } else {
      EXPECT_TRUE(page.lines.empty());
    }
  }
  // The page keeps its own copy, and no bytes give an empty buffer.
  page.run("globalThis.onBytes = function (id, meta, buf) { globalThis.kept = new Uint8Array(buf); }");
  page.core->callBytes("onBytes", 1, "null", bytes.data(), bytes.size());
  bytes[0] = 9;
  EXPECT_EQ(page.run("kept.join('.')"), "1.2.255");
  page.core->callBytes("onBytes", 2, "null", nullptr, 0);
  EXPECT_EQ(page.run("kept.length"), "0");
}
