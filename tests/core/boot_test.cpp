// Page boot: the generated boot script and bootFile over small page scripts.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "native/core/page/BootScript.h"
#include "native/core/page/BytecodeCache.h"
#include "native/core/page/Json.h"
#include "tests/core/PageTest.h"

using qvtest::Files;
using qvtest::Page;

namespace {

// The argument list: everything after the function expression.
std::string argumentsOf(const std::string& script) {
  // Searching from the back skips any "})(" inside the function's body. Adding 3 steps over those
  // three characters, so the result starts at the first argument and keeps the closing ");\n",
  // which the expected texts below include.
  size_t at = script.rfind("})(");
  // Without the npos test, npos + 3 would wrap round to 2 and return nearly the whole script. The
  // empty string makes the comparison fail plainly.
  return at == std::string::npos ? std::string() : script.substr(at + 3);
}

}  // namespace

TEST(BootScript, QuoteEscapesEverythingThatCouldEndOrChangeTheLiteral) {
  const struct {
    // These are std::string rather than const char* because one case holds a NUL byte: its
    // explicit length of 7 counts n, u, l, NUL, x, 0x1f and 0x7f. Of the last two only 0x1f is
    // escaped, as JSON demands it only below 0x20.
    std::string in;
    std::string out;
  } cases[] = {
      {"", "\"\""},
      {"Hill Signals", "\"Hill Signals\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\r\t", "\"line\\nbreak\\r\\t\""},
      {std::string("nul\0x\x1f\x7f", 7), "\"nul\\u0000x\\u001f\x7f\""},
      {"sep\xE2\x80\xA8par\xE2\x80\xA9", "\"sep\\u2028par\\u2029\""},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
      {"bad\xE2\"", "\"bad\\ufffd\\\"\""},            // a cut-off sequence cannot swallow the quote
      {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // an encoded surrogate is not UTF-8
      {"</script>", "\"</script>\""},
  };
  for (const auto& c : cases) EXPECT_EQ(qvcore::quote(c.in), c.out) << c.in;
}

TEST(BootScript, JsonObjectCheck) {
  // The check is on strict JSON with an object at the top: other top-level values, text after the
  // closing brace and number forms that only JavaScript takes are refused. The "tab\there" case
  // holds a real tab character, while the doubled backslashes reach the check as escapes.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {" {\"a\": [1, -2.5e3, true, false, null, \"x\\u00e9\\n\"]}\n", true},
      {"{\"__proto__\": {\"x\": 1}}", true},
      {"", false},
      {"[]", false},
      {"1", false},
      {"\"{}\"", false},
      {"{} {}", false},
      {"{}x", false},
      {"{'a': 1}", false},
      {"{\"a\": 01}", false},
      {"{\"a\": 1.}", false},
      {"{\"a\": .5}", false},
      {"{\"a\": +1}", false},
      {"{\"a\": NaN}", false},
      {"{\"a\": 1,}", false},
      {"{\"a\" 1}", false},
      {"{\"a\": \"tab\there\"}", false},
      {"{\"a\": \"\\x41\"}", false},
      {"{\"a\": \"\\u12g4\"}", false},
      {"{\"a\": [1, 2}", false},
      {"{\"a\": tru}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(qvcore::isJsonObject(c.text), c.ok) << c.text;
  // The 600 arrays inside the object are closed properly, so the text is well-formed and only its
  // depth can get it refused.
  std::string deep(600, '[');
  EXPECT_FALSE(qvcore::isJsonObject("{\"a\":" + deep + std::string(600, ']') + "}"));
}

TEST(BootScript, ArgumentTextOfADeviceBoot) {
  // The insert file is empty here, so the mix of 0.5 passed in must not show up: the script gets
  // -1.000000 in its place. The empty state likewise turns into {}.
  std::string script = qvcore::bootScript("public/effects/fx/fx-001-hill-signals.js", "Hill Signals", "", "midnight",
                                          1.0, "", 0.5, "{\"no\":1}");
  // rfind with position 0 can match only at the very start, so this tests a prefix without
  // searching the rest.
  EXPECT_EQ(script.rfind("(function (file, name, state, skin, seed, insertMix, extra) {\n  __qv.load(file);\n  const "
                         "theme = ",
                         0),
            0u);
  EXPECT_EQ(script.find("QV._stash"), std::string::npos);
  EXPECT_EQ(argumentsOf(script),
            "\"public/effects/fx/fx-001-hill-signals.js\", \"Hill Signals\", JSON.parse(\"{}\"), \"midnight\", "
            "1.000000, -1.000000, JSON.parse(\"{\\\"no\\\":1}\"));\n");

  // Records that are not one well-formed JSON object become {}; a skin
  // record passes as a record, any other skin as a name.
  const struct {
    // A record is quoted once as a string literal and then parsed, which is why its quotes show up
    // escaped in args. A state with trailing text is dropped whole, not cut back to its valid
    // part. The skin " {}" stays a name, although isJsonObject itself accepts leading blanks.
    std::string state, skin, extra, args;
  } cases[] = {
      {"{}", "", "", "\"f\", \"n\", JSON.parse(\"{}\"), \"\", 2.500000, -1.000000, JSON.parse(\"{}\"));\n"},
      {"{\"k0:Time\":0.25} trailing", "{not json", "[1]",
       "\"f\", \"n\", JSON.parse(\"{}\"), \"{not json\", 2.500000, -1.000000, JSON.parse(\"{}\"));\n"},
      {"{\"k0:Time\":0.25}", "{\"name\":\"own\",\"vars\":{}}", "{\"no\":3,\"index\":2}",
       "\"f\", \"n\", JSON.parse(\"{\\\"k0:Time\\\":0.25}\"), "
       "JSON.parse(\"{\\\"name\\\":\\\"own\\\",\\\"vars\\\":{}}\"), "
       "2.500000, -1.000000, JSON.parse(\"{\\\"no\\\":3,\\\"index\\\":2}\"));\n"},
      {"{\"t\":\"a\xE2\x80\xA8\"}", " {}", "",
       "\"f\", \"n\", JSON.parse(\"{\\\"t\\\":\\\"a\\u2028\\\"}\"), \" {}\", 2.500000, -1.000000, "
       "JSON.parse(\"{}\"));\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(argumentsOf(qvcore::bootScript("f", "n", c.state, c.skin, 2.5, "", 0.5, c.extra)), c.args) << c.state;

  // With an insert file, its line is there and the mix is written out.
  std::string inserted = qvcore::bootScript("f", "n", "", "", 1, "fx/other.js", 0.25, "");
  // The line breaks at both ends pin this as a line of its own. The stash around the load sets the
  // effect's definition aside while the insert file adds its own.
  EXPECT_NE(inserted.find("\n  QV._stash(); __qv.load(\"fx/other.js\"); QV._unstash();\n"), std::string::npos);
  EXPECT_EQ(argumentsOf(inserted),
            "\"f\", \"n\", JSON.parse(\"{}\"), \"\", 1.000000, 0.250000, JSON.parse(\"{}\"));\n");
}

TEST(BootScript, NumbersIgnoreTheCLocale) {
  // 0.0000005 is not an exact tie: the nearest double lies just below it, so six decimals give
  // 0.000000 and not 0.000001.
  const struct {
    double v;
    const char* text;
  } cases[] = {{1, "1.000000"},    {-1, "-1.000000"},      {0.5, "0.500000"}, {1234567.25, "1234567.250000"},
               {1e-7, "0.000000"}, {0.0000005, "0.000000"}};
  for (const auto& c : cases) EXPECT_EQ(qvcore::fixed6(c.v), c.text) << c.v;
  // The script needs JavaScript's spellings; printf's "nan" and "-inf" would be read there as
  // unknown names.
  EXPECT_EQ(qvcore::fixed6(std::nan("")), "NaN");
  EXPECT_EQ(qvcore::fixed6(-HUGE_VAL), "-Infinity");

  // Build a locale whose decimal separator is a comma, and boot under it.
  namespace fs = std::filesystem;
  // The process id keeps test runs going on side by side out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("qv-core-locale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "localedef cannot build a comma-decimal locale here";
  }
  // glibc looks for locales in LOCPATH, so it has to be set before setlocale is called.
  setenv("LOCPATH", dir.c_str(), 1);
  // The result is only noted here, because GTEST_SKIP returns at once and would leave the locale,
  // the variable and the folder behind.
  bool set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  char probe[16];
  // Shows what printf does while the locale is set; it is compared only after the reset. Without
  // it, a locale that kept the point would let the test pass without proving anything.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // The insert file is given so that the mix is written out as well. With a decimal comma, 0.75
  // would become "0,750000", which JavaScript reads as two arguments.
  std::string script = qvcore::bootScript("f", "n", "{}", "midnight", 1, "fx/i.js", 0.75, "{\"no\":1.5}");
  // The locale belongs to the whole process, so it is put back before any check can leave the
  // test.
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  fs::remove_all(dir);
  if (!set) GTEST_SKIP() << "the comma-decimal locale did not load";
  ASSERT_STREQ(probe, "1,5");  // the locale really is in force
  EXPECT_EQ(argumentsOf(script),
            "\"f\", \"n\", JSON.parse(\"{}\"), \"midnight\", 1.000000, 0.750000, JSON.parse(\"{\\\"no\\\":1.5}\"));\n");
}

PAGE_TEST(Boot, EvaluatesTheSixScriptsInOrderThenTheBootScript) {
  Files files;
  files.files = qvtest::pageScripts();
  // Has to be asked before the boot, which may itself fill the cache that all tests in this
  // process share.
  const bool cold = !qvcore::bytecodeCache().contains("native/core/host.js");
  // Declared after files, since the page's reader keeps a pointer to it and must not outlive it.
  Page page(files);
  std::string err;
  ASSERT_TRUE(page.core->bootFile("fx/effect.js", "Hill Signals", err, "{\"k0:Time\":0.5}", "midnight", 1, "", 0.5,
                                  "{\"no\":1}"))
      << err;
  EXPECT_EQ(page.run("order.join(',')"), "host,themes,catalog,world,shim,kit,boot");
  EXPECT_EQ(page.run("QV.defs.length"), "1");
  EXPECT_EQ(page.run("[__qvName, __qvNo, __qvOwnSkin, JSON.stringify(__qvState)].join('|')"),
            "Hill Signals|1|midnight|{\"k0:Time\":0.5}");
  EXPECT_EQ(page.run("__qvState !== bootCfg.state"), "true");  // a fresh copy
  // The extra record holds only "no", so index falls back to 0, and the empty insert path arrives
  // as null.
  EXPECT_EQ(page.run("JSON.stringify([bootCfg.seed, bootCfg.no, bootCfg.index, bootCfg.original, bootCfg.insert,"
                     " bootCfg.theme.name, bootCfg.nativeControls, bootCfg.power])"),
            "[1,1,0,false,null,\"midnight\",true,true]");
  // Each page script is read at most once, in table order (not at all
  // when an earlier test in this process cached it), then the page file.
  const std::vector<std::string> six = {"native/core/host.js", "public/themes.js",     "public/catalog.js",
                                        "public/world.js",     "apple/Web/wa-shim.js", "public/kit/kit.js"};
  std::vector<std::string> asked;
  // Font files come through the same reader, and their requests are left out of the order check.
  for (const std::string& p : files.requests())
    if (p.find("/fonts/") == std::string::npos) asked.push_back(p);
  // back() and pop_back() on an empty vector are undefined, so this must stop the test.
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back(), "fx/effect.js");
  asked.pop_back();
  if (cold) {
    EXPECT_EQ(asked, six);
  }
  // Checks that asked is a subsequence of six. If only catalog and kit were read, k stops at 2,
  // moves on to 3 and then stops at 5. A path that is repeated or out of order finds no match
  // further on, so k runs to 6 and the check fails.
  size_t k = 0;
  for (const std::string& p : asked) {
    while (k < six.size() && six[k] != p) ++k;
    EXPECT_LT(k, six.size()) << p;
    ++k;
  }
}

PAGE_TEST(Boot, StopsAtTheFirstScriptThatCannotBeRead) {
  // A cached script need not be read again, so taking its file away would not stop the boot.
  if (qvcore::bytecodeCache().contains("public/world.js"))
    GTEST_SKIP() << "an earlier test in this process cached the page scripts";
  Files files;
  files.files = qvtest::pageScripts();
  files.files.erase("public/world.js");
  Page page(files);
  std::string err;
  EXPECT_FALSE(page.core->bootFile("fx/effect.js", "E", err, "{}", "", 1, "", 0.5, "{}"));
  EXPECT_EQ(err, "cannot read public/world.js");
  EXPECT_EQ(files.count("apple/Web/wa-shim.js"), 0);
  EXPECT_EQ(files.count("public/kit/kit.js"), 0);
  EXPECT_EQ(files.count("fx/effect.js"), 0);
  // The scripts ahead of the missing one have already run, so a failed boot leaves the page partly
  // set up.
  EXPECT_EQ(page.run("order.join(',')"), "host,themes,catalog");
}

PAGE_TEST(Boot, HostileTextsAndRecordsCannotBreakTheScript) {
  Files files;
  files.files = qvtest::pageScripts();
  files.files["fx/throws.js"] = "throw new Error('effect broke')";
  const struct {
    std::string name, state, skin, nameSeen, stateSeen, skinSeen;
  } cases[] = {
      {"Say \"hi\" \\ bye", "", "", "Say \"hi\" \\ bye", "{}", "first"},
      {"two\nlines\xE2\x80\xA8"
       "and\x01",
       "{}", "nope",
       "two\nlines\xE2\x80\xA8"
       "and\x01",
       "{}", "first"},
      {"n", "{\"__proto__\": {\"polluted\": 1}, \"k0:T\": 2}", "{\"name\":\"own\",\"vars\":{\"bg\":\"#123\"}}", "n",
       "{\"__proto__\":{\"polluted\":1},\"k0:T\":2}", "own"},
      {"n", "{\"a\":1} {\"b\":2}", "{\"name\":\"novars\"}", "n", "{}", "first"},
      {"n", "\"); globalThis.hacked = 1; (\"", "\"); globalThis.hacked = 1; (\"", "n", "{}", "first"},
  };
  for (const auto& c : cases) {
    // A new page for each case, so that no global set by one case can show up in the next.
    Page page(files);
    std::string err;
    ASSERT_TRUE(page.core->bootFile("fx/effect.js", c.name, err, c.state, c.skin, 1, "", 0.5, "{}")) << err;
    EXPECT_EQ(page.run("__qvName"), c.nameSeen);
    EXPECT_EQ(page.run("JSON.stringify(__qvState)"), c.stateSeen);
    EXPECT_EQ(page.run("__qvOwnSkin"), c.skinSeen);
    // typeof yields "undefined" for a name never declared instead of throwing, and the empty
    // object would show "polluted" if it had reached Object.prototype.
    EXPECT_EQ(page.run("typeof hacked + ' ' + typeof ({}).polluted"), "undefined undefined");
    EXPECT_EQ(page.run("Object.getPrototypeOf(bootCfg.state) === Object.prototype"), "true");
  }
  {
    Page page(files);  // an unreadable page file fails the boot under "boot"
    std::string err;
    EXPECT_FALSE(page.core->bootFile("fx/missing.js", "M", err, "{}", "", 1, "", 0.5, "{}"));
    // Unlike a missing page script, which gives a bare "cannot read", a missing effect file fails
    // inside the running boot script and so comes back as an exception with its stack after the
    // first line.
    EXPECT_EQ(err.rfind("boot: ReferenceError: cannot read fx/missing.js\n", 0), 0u) << err;
  }
  {
    Page page(files);  // a throwing page file names "boot" and shows the file in its stack
    std::string err;
    EXPECT_FALSE(page.core->bootFile("fx/throws.js", "T", err, "{}", "", 1, "", 0.5, "{}"));
    EXPECT_EQ(err.rfind("boot: Error: effect broke\n", 0), 0u) << err;
    EXPECT_NE(err.find("fx/throws.js"), std::string::npos) << err;
  }
}
