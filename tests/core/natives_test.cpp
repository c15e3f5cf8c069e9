// The __qv object: its table, dpr, clock, log, file handlers and fonts.
#include <cstdio>
#include <filesystem>

#include "native/core/canvas/CanvasState.h"
#include "tests/core/PageTest.h"

using qvtest::Files;
using qvtest::Page;

// Object.keys lists these names in the order they were added, so adding, removing or moving a
// native changes the expected text, and the length list below must change at the same position.
PAGE_TEST(Natives, TableInOrderWithDeclaredLengths) {
  Files files;
  Page page(files);
  EXPECT_EQ(page.run("Object.keys(__qv).join(',')"),
            "now,log,read,load,canvas,resize,c,measure,getTransform,getImageData,putImageData,audio,app,readBytes,"
            "decode,btoa,atob,utf8,dpr");
  // dpr is a number without a length, so it is filtered out: 19 keys leave 18 lengths.
  EXPECT_EQ(page.run("Object.keys(__qv).filter(k => k !== 'dpr').map(k => __qv[k].length).join(',')"),
            "0,1,1,1,2,3,2,2,1,6,6,1,1,1,1,1,1,1");
  // The audio bridge's native is there and does nothing yet.
  EXPECT_EQ(page.run("String(__qv.audio([['c', 1, 'gain']]))"), "undefined");
}

// Ratios below 1 become 1 and those above 3 become 3; 2.5 comes back as 2.5, so nothing is rounded
// to whole ratios.
PAGE_TEST(Natives, DprIsClampedToOneToThree) {
  const struct {
    double given;
    const char* seen;
  } cases[] = {{0.5, "1"}, {1, "1"}, {2, "2"}, {2.5, "2.5"}, {3, "3"}, {7, "3"}};
  for (const auto& c : cases) {
    Files files;
    Page page(files, c.given);
    EXPECT_EQ(page.run("__qv.dpr"), c.seen) << c.given;
  }
}

PAGE_TEST(Natives, NowStartsNearZeroAndNeverGoesBack) {
  Files files;
  Page page(files);
  double first = std::stod(page.run("__qv.now()"));
  EXPECT_GE(first, 0);
  EXPECT_LT(first, 1000);
  // Equal readings pass, since only t < last clears ok. The script's last expression, ok, is what
  // run returns as text.
  EXPECT_EQ(page.run("let ok = true, last = __qv.now();"
                     "for (let i = 0; i < 10000; i++) { const t = __qv.now(); if (t < last) ok = false; last = t; }"
                     "ok"),
            "true");
}

PAGE_TEST(Natives, LogHandsTheTextToTheSink) {
  Files files;
  Page page(files);
  // Five calls give four lines: log without an argument adds none, while null and {} become text
  // as String() would make it.
  page.run("__qv.log(); __qv.log('a b'); __qv.log({}); __qv.log(1.5); __qv.log(null)");
  EXPECT_EQ(page.lines, (std::vector<std::string>{"a b", "[object Object]", "1.5", "null"}));

  // A value whose conversion throws: the error is reported, nothing stays
  // pending for the next call, and the call itself goes on.
  page.lines.clear();
  EXPECT_EQ(page.run("__qv.log({ toString() { throw new Error('no text') } }); 'after'"), "after");
  ASSERT_EQ(page.lines.size(), 2u);
  // rfind(text, 0) == 0 tests that the line starts with the text, whatever follows it. The failed
  // value still gets its own line after the error, an empty one.
  EXPECT_EQ(page.lines[0].rfind("log: Error: no text", 0), 0u) << page.lines[0];
  EXPECT_EQ(page.lines[1], "");
  EXPECT_EQ(page.run("1 + 1"), "2");
}

// A missing file reads as "" through read but as null through readBytes, which also answers null
// for an empty file. The text file holds six bytes but five characters, because its second letter
// takes two bytes in UTF-8: read decodes, readBytes hands out the raw bytes.
PAGE_TEST(Natives, ReadReadBytesAndLoadOfFiles) {
  Files files;
  files.files["data/text.txt"] = "h\xC3\xA9llo";
  files.files["data/empty.txt"] = "";
  files.files["data/count.js"] = "globalThis.loads = (globalThis.loads || 0) + 1; 40 + 2";
  files.files["data/throws.js"] = "throw new TypeError('inside')";
  Page page(files);
  const struct {
    const char* src;
    const char* result;
  } cases[] = {
      {"__qv.read('data/text.txt')", "h\xC3\xA9llo"},
      {"__qv.read('data/text.txt').length", "5"},
      {"JSON.stringify(__qv.read('no/such.txt'))", "\"\""},
      {"String(__qv.read())", "undefined"},
      {"__qv.readBytes('no/such.txt')", "null"},
      {"__qv.readBytes('data/empty.txt')", "null"},
      {"__qv.readBytes()", "null"},
      {"Array.from(new Uint8Array(__qv.readBytes('data/text.txt'))).join(',')", "104,195,169,108,108,111"},
      {"__qv.load('data/count.js')", "42"},
      {"__qv.load('data/count.js'), loads", "2"},  // no caching: evaluated again
      {"String(__qv.load())", "undefined"},
      {"__qv.load('no/such.js')", "error: ReferenceError: cannot read no/such.js"},
      {"__qv.load('data/throws.js')", "error: TypeError: inside"},
      {"try { __qv.load('no/such.js') } catch (e) { e instanceof ReferenceError }", "true"},
  };
  // The cases share one page and run in order: the plain load of count.js makes loads 1, the next
  // case makes it 2. Another load of that file before it would change the result.
  for (const auto& c : cases) EXPECT_EQ(page.run(c.src), c.result) << c.src;
}

PAGE_TEST(Natives, AppRequestsReachTheSinkWhenOneIsSet) {
  Files files;
  Page page(files);
  EXPECT_EQ(page.run("String(__qv.app('{\"type\":\"mic\"}'))"), "undefined");
  std::vector<std::string> got;
  page.core->appSink = [&](const std::string& s) { got.push_back(s); };
  // The call without an argument does not reach the sink, so two calls leave one entry.
  page.run("__qv.app('{\"type\":\"mic\"}'); __qv.app()");
  EXPECT_EQ(got, (std::vector<std::string>{"{\"type\":\"mic\"}"}));
}

PAGE_TEST(Natives, DefaultReaderStaysInsideItsFolder) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qv-core-reader-" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  std::FILE* f = std::fopen((dir / "sub" / "a.txt").c_str(), "wb");
  std::fputs("inside", f);
  std::fclose(f);
  // With a null reader the core reads from dir/sub itself. Paths with .. come back empty even
  // where, like ../sub/a.txt, they lead to the very file that a.txt opens.
  qvcore::Core core((dir / "sub").string(), 48000, nullptr, 2);
  const struct {
    const char* path;
    const char* result;
  } cases[] = {
      {"a.txt", "inside"}, {"./a.txt", "inside"},      {"missing.txt", ""}, {"../sub/a.txt", ""}, {"x/../a.txt", ""},
      {"..", ""},          {"..\\\\sub\\\\a.txt", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(core.run(std::string("__qv.read('") + c.path + "')"), c.result) << c.path;
  // This names the same existing file by its full path, so the empty result comes from the refusal
  // and not from a missing file.
  std::string absolute = (dir / "sub" / "a.txt").string();
  EXPECT_EQ(core.run("__qv.read('" + absolute + "')"), "");
  fs::remove_all(dir);
}

PAGE_TEST(Natives, FontsLoadByAliasAndSkipMissingOrBrokenFiles) {
  {
    Files files;
    qvcore::Core core("", 48000, files.reader(), 2);
    EXPECT_EQ(core.canvasState->fonts.size(), 5u);
    EXPECT_EQ(core.canvasState->fontData.size(), 5u);
    for (const char* alias : {"sans", "sans-bold", "mono", "mono-bold", "serif"})
      EXPECT_TRUE(core.canvasState->fonts.count(alias));
  }
  {
    Files files;  // one missing, one broken: the other three still load
    files.files["native/core/fonts/bricolage-800.ttf"] = "";
    // The explicit length keeps the embedded zero bytes; built from the bare literal, the string
    // would end at the first one and be empty, like the font above.
    files.files["native/core/fonts/instrument-serif-italic.ttf"] = std::string("\0\1\0\0\0\x40garbage", 14);
    qvcore::Core core("", 48000, files.reader(), 2);
    EXPECT_EQ(core.canvasState->fonts.size(), 3u);
    EXPECT_EQ(core.canvasState->fontData.size(), 3u);
    EXPECT_FALSE(core.canvasState->fonts.count("sans-bold"));
    EXPECT_FALSE(core.canvasState->fonts.count("serif"));
    EXPECT_TRUE(core.canvasState->fonts.count("sans"));
    EXPECT_TRUE(core.canvasState->fonts.count("mono-bold"));
  }
  {
    Files files;  // no fonts at all: the warning waits for the log sink
    files.fonts = false;
    Page page(files);
    EXPECT_TRUE(page.core->canvasState->fonts.empty());
    std::string err;
    // The boot's result is ignored: only the log matters here, and the font warning has to be its
    // first line.
    page.core->bootFile("fx/none.js", "None", err, "{}", "", 1, "", 0.5, "{}");
    ASSERT_FALSE(page.lines.empty());
    EXPECT_EQ(page.lines[0], "no fonts found under native/core/fonts: text will not be drawn");
  }
}
