// The registry filter runtime and the list of released effects, over
// registry fixtures placed in a temporary cache folder.
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "library/files.h"
#include "library/registry.h"
#include "temp_home.h"
#include "tests/common/SmallStack.h"

namespace {

// --- jsEval ------------------------------------------------------------------

TEST(JsEval, AppliesTheFilterToParsedJson) {
  // A filter is script text that yields a function. jsEval parses json, passes the value to that
  // function and returns the result as text.
  struct Case {
    const char* filter;
    const char* json;
    const char* expected;
  };
  const Case cases[] = {
      {"(function (r) { return r.a + 1; })", R"({"a": 1})", "2"},
      {"(function (r) { return r.list.join('|'); })", R"({"list": ["x", "y"]})", "x|y"},
      {"(function (r) { return r; })", "12.50", "12.5"},
      {"(function (r) { return r.s; })", R"({"s": "tab\there"})", "tab\there"},
      {"(function (r) { return r; })", R"("cut\u0000here")", "cut"},  // text ends at a NUL
      {"(function (r) { return typeof r; })", "null", "object"},
      // Only the language's built-ins: no page object, no system access.
      {"(function () { return [typeof __qv, typeof std, typeof os, typeof print].join(); })", "0",
       "undefined,undefined,undefined,undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsEval(c.filter, c.json), c.expected) << c.filter << " " << c.json;
}

TEST(JsEval, AnyFailureGivesEmptyText) {
  // Returns 'ran' whatever it is given, so an empty result in the cases that use it can come from
  // the data alone, not from the filter.
  const char* ok = "(function (r) { return 'ran'; })";
  struct Case {
    const char* filter;
    const char* json;
  };
  // After the bad data come failures at each later stage: a throw, a read through undefined, a
  // filter that does not compile, one that is not a function, and results that cannot be turned
  // into text. A caller sees the same empty text for all of them.
  const Case cases[] = {
      // The data is parsed as JSON, never run as script.
      {ok, "(function () { return 1; })()"},
      {ok, "{a: 1}"},
      {ok, "'text'"},
      {ok, "[1, 2,]"},
      {ok, ""},
      {ok, "{\"a\": 1} trailing"},
      {"(function (r) { throw new Error('no'); })", "{}"},
      {"(function (r) { return r.a.b.c; })", "{}"},
      {"(function (r) {", "{}"},
      {"42", "{}"},
      {"(function () { return { toString: function () { throw 1; } }; })", "{}"},
      {"(function () { return Symbol('s'); })", "{}"},
  };
  for (const Case& c : cases) EXPECT_EQ(jsEval(c.filter, c.json), "") << c.filter << " " << c.json;
}

// Data nested deeper than a registry or a descriptor ever is, is refused
// before the engine parses it (the parse recurses once per level), and the
// engine stops a filter that recurses well inside what a small thread has:
// neither can run a caller's thread out of stack. Run on a thread with the
// 512 KiB a thread has on macOS.
TEST(JsEval, DeepNestingOrRecursionFailsOnASmallStack) {
  // Repeats open and close around inner: two levels of [ and ] around 1 give [[1]].
  auto nested = [](int levels, const std::string& open, const std::string& inner, const std::string& close) {
    std::string s;
    for (int i = 0; i < levels; i++) s += open;
    s += inner;
    for (int i = 0; i < levels; i++) s += close;
    return s;
  };
  // Counts levels by stepping into element 0 or member a until the value is no longer an object.
  // It loops instead of recursing, so the filter itself adds no stack depth to the cases that test
  // nesting.
  const std::string depth =
      "(function (r) { var d = 0; while (r !== null && typeof r === 'object') { r = r[0] !== undefined ? r[0] : r.a; "
      "d++; } return d; })";
  // 2,097,152 brackets: far past the nesting limit when they are bare, yet harmless as the content
  // of a string.
  const std::string bigString(size_t(2) << 20, '[');
  struct Case {
    const char* what;
    std::string filter;
    std::string json;
    std::string expected;
  };
  // The limit lies between 16 and 17 levels and counts arrays and objects alike. The escaped quote
  // in the string case must not end the string, or the bracket after it would count. In the case
  // with closers first, a count allowed to fall to -4 would take 17 levels for 13.
  const Case cases[] = {
      {"16 arrays", depth, nested(16, "[", "1", "]"), "16"},
      {"17 arrays", depth, nested(17, "[", "1", "]"), ""},
      {"16 objects", depth, nested(16, "{\"a\": ", "1", "}"), "16"},
      {"17 objects", depth, nested(17, "{\"a\": ", "1", "}"), ""},
      {"2 MiB of [", depth, std::string(size_t(2) << 20, '['), ""},
      {"brackets in a string do not nest", depth, "[\"" + bigString + "{\\\"[\"]", "1"},
      {"a string of 2 MiB of [", "(function (r) { return r.length; })", "\"" + bigString + "\"",
       std::to_string(bigString.size())},
      {"closers first do not hide what follows", depth, "]]]]" + nested(17, "[", "1", "]"), ""},
      {"a filter that recurses without end", "(function f(r) { return f(r) + 1; })", "0", ""},
  };
  for (const Case& c : cases) {
    // Tells a call that did not run from one that returned empty text, which several cases expect.
    std::string got = "not run";
    ASSERT_TRUE(qvtest::runOnStack(qvtest::kSmallStackBytes, [&] { got = jsEval(c.filter, c.json); })) << c.what;
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST(JsEval, EveryCallHasItsOwnRuntime) {
  // Leaves a global and a changed Array.prototype behind. The next call must find neither, or one
  // filter could alter the result of another. typeof on an undeclared name gives 'undefined'
  // without throwing, so a clean runtime still returns text.
  EXPECT_EQ(jsEval("(function () { globalThis.left = 1; Array.prototype.x = 2; return 'set'; })", "{}"), "set");
  EXPECT_EQ(jsEval("(function () { return typeof left + ' ' + typeof [].x; })", "{}"), "undefined undefined");
}

TEST(JsEval, RunsOnManyThreadsAtOnce) {
  std::vector<std::thread> pool;
  // One slot per thread, written by that thread alone and read after the joins, so no lock or
  // atomic is needed.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; t++)
    pool.emplace_back([t, &wrong] {
      for (int i = 0; i < 50; i++) {
        // The numbers do not repeat across threads, so a result handed to the wrong thread is
        // noticed: thread 3 at step 49 sends 3049 and expects 6098.
        std::string json = "{\"n\": " + std::to_string(t * 1000 + i) + "}";
        if (jsEval("(function (r) { return r.n * 2; })", json) != std::to_string((t * 1000 + i) * 2)) wrong[t]++;
      }
    });
  for (std::thread& th : pool) th.join();
  for (int t = 0; t < 4; t++) EXPECT_EQ(wrong[t], 0) << t;
}

// --- reserved names ----------------------------------------------------------

TEST(ReservedNames, ALeadingDotOrAWindowsDeviceBeforeTheFirstDot) {
  struct Case {
    const char* name;
    bool reserved;
  };
  // Case is ignored and just the part before the first dot counts, so nul.tar.gz is reserved and
  // fx.nul.js is not. Spaces at the end of that part are dropped, which makes "nul .js" a device
  // name, while the leading space in " nul.js" keeps it free. Device digits run from 1 to 9: com0
  // and com10 are ordinary names.
  const Case cases[] = {
      {".", true},           {".x", true},          {".fx.Ab12Cd", true}, {"..", true},         {"con", true},
      {"CON", true},         {"Con.js", true},      {"nul.tar.gz", true}, {"aux", true},        {"prn.txt", true},
      {"com1", true},        {"COM9.js", true},     {"lpt1", true},       {"Lpt9.x", true},     {"nul .js", true},
      {"aux  ", true},       {"", false},           {"com0", false},      {"com10", false},     {"lpt", false},
      {"lpt0.js", false},    {"console.js", false}, {"fx.nul.js", false}, {"nul-x.js", false},  {"x.con", false},
      {"connect.js", false}, {"com1x.js", false},   {" nul.js", false},   {"fx-001.js", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isReservedName(c.name), c.reserved) << '"' << c.name << '"';
}

// --- listEffects -------------------------------------------------------------

// An ISO 8601 UTC time the given seconds from now.
std::string isoFromNow(long seconds) {
  std::time_t t = std::time(nullptr) + seconds;
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[40];
  // The milliseconds and the Z are fixed text, which is right because gmtime_r gave UTC. The
  // result is 24 characters long and fits the buffer with its NUL.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return buf;
}

// One registry record; extra is further JSON members (with a leading comma).
std::string entry(const std::string& no, const std::string& id, const std::string& extra = "") {
  // no is text and goes in unquoted, so a test controls how the number is spelled, as with 12.5.
  // Nothing is escaped: id must be plain text, and extra must be valid JSON that starts with a
  // comma. The id "two" gives the file fx-two.js and the title "T two".
  return "{\"no\": " + no + ", \"id\": \"" + id + "\", \"file\": \"fx-" + id + ".js\", \"title\": \"T " + id +
         "\", \"theme\": \"riso\", \"sha\": \"0123456789abcdef\"" + extra + "}";
}

// Records are joined as they are, so a test can mix entry() with raw JSON of its own. An empty
// list still gives a valid document.
std::string registry(const std::vector<std::string>& entries) {
  std::string s = "{\"effects\": [";
  for (size_t i = 0; i < entries.size(); i++) s += (i ? ",\n" : "\n") + entries[i];
  return s + "\n]}";
}

// One joined string lets a single comparison check which effects are listed, in what order, and
// that none appears twice.
std::string ids(const std::vector<Fx>& list) {
  std::string s;
  for (const Fx& fx : list) s += (s.empty() ? "" : ",") + fx.id;
  return s;
}

class ListEffects : public TempHome {
protected:
  // A cached registry wins over the carried one, so after this call listEffects reads the fixture
  // alone. A further call replaces the earlier fixture.
  void useRegistry(const std::string& text) { spill(cachedEffect("registry.json"), text); }
};

TEST_F(ListEffects, SortedByNumberWithTheBonusBetweenTwelveAndThirteen) {
  // The records are out of order on purpose. Sorting the numbers as text would put 10 and 12.5
  // before 2; sorting them as whole numbers would tie 12.5 with 12.
  useRegistry(registry({entry("10", "ten"), entry("2", "two"), entry("12.5", "bonus", R"(, "bonus": true)"),
                        entry("1", "one"), entry("13", "thirteen"), entry("12", "twelve"), entry("9", "nine")}));
  std::vector<Fx> list = listEffects();
  EXPECT_EQ(ids(list), "one,two,nine,ten,twelve,bonus,thirteen");
  // Stops the test here if records are missing, since the lines below index up to element 5.
  ASSERT_EQ(list.size(), 7u);
  const Fx& bonus = list[5];
  EXPECT_EQ(bonus.no, 12.5);
  EXPECT_EQ(bonus.file, "fx-bonus.js");
  EXPECT_EQ(bonus.title, "T bonus");
  EXPECT_EQ(bonus.theme, "riso");
  EXPECT_EQ(list[3].no, 10.0);
}

TEST_F(ListEffects, OnlyReleasedEffectsAreListed) {
  struct Case {
    const char* id;
    std::string release;  // JSON value, or empty for no release member
    bool listed;
  };
  // No release, an empty one or null means released. Text that is no date hides the effect instead
  // of releasing it. The relative times keep a margin of a minute and a day, so a slow run does
  // not change the outcome.
  const Case cases[] = {
      {"none", "", true},
      {"empty", "\"\"", true},
      {"null", "null", true},
      {"long-ago", "\"2000-01-01T00:00:00.000Z\"", true},
      {"a-minute-ago", "\"" + isoFromNow(-60) + "\"", true},
      {"tomorrow", "\"" + isoFromNow(86400) + "\"", false},
      {"far-future", "\"2999-01-01T00:00:00.000Z\"", false},
      {"a-word", "\"soon\"", false},
      {"bad-date", "\"2026-13-45T99:00:00.000Z\"", false},
  };
  std::vector<std::string> entries;
  std::string expected;
  int no = 1;
  for (const Case& c : cases) {
    // Numbers rise in table order, so the sorted listing has the same order as the expected text
    // built beside it.
    entries.push_back(entry(std::to_string(no++), c.id, c.release.empty() ? "" : ", \"release\": " + c.release));
    if (c.listed) expected += (expected.empty() ? "" : ",") + std::string(c.id);
  }
  useRegistry(registry(entries));
  EXPECT_EQ(ids(listEffects()), expected);
}

TEST_F(ListEffects, TitleFallsBackToTheIdAndThemeToEmpty) {
  // An empty title and a missing one are separate cases with the same result, and so are the two
  // ways of having no theme.
  useRegistry(R"({"effects": [
    {"no": 1, "id": "untitled", "file": "fx-001-untitled.js", "title": "", "theme": ""},
    {"no": 2, "id": "bare", "file": "fx-002-bare.js"},
    {"no": 3, "id": "full", "file": "fx-003-full.js", "title": "Full Name", "theme": "council"}
  ]})");
  std::vector<Fx> list = listEffects();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].title, "untitled");
  EXPECT_EQ(list[0].theme, "");
  EXPECT_EQ(list[1].title, "bare");
  EXPECT_EQ(list[1].theme, "");
  EXPECT_EQ(list[2].title, "Full Name");
  EXPECT_EQ(list[2].theme, "council");
}

TEST_F(ListEffects, AnInvalidRegistryListsNothing) {
  // The list moves from text that does not parse, through valid JSON of the wrong shape, to a
  // proper effects array whose members have no usable file. An exception on a member such as null
  // must not escape either.
  const char* registries[] = {
      "",  // an empty cached copy wins over any carried one
      "not json",
      "{\"effects\": [",
      "null",
      "[]",
      "{}",
      "{\"effects\": {}}",
      "{\"effects\": \"fx-001-a.js\"}",
      "{\"effects\": 5}",
      "{\"effects\": [null, 1, \"x\", [], {\"file\": \"\"}, {\"file\": false}, {\"no\": 3}]}",
  };
  for (const char* r : registries) {
    useRegistry(r);
    EXPECT_TRUE(listEffects().empty()) << r;
  }
}

TEST_F(ListEffects, NoCachedRegistryListsWhatIsCarried) {
  // Without a cached copy the carried registry is read: the sixteen carried
  // effects, by number, each file carried beside it.
  std::vector<Fx> list = listEffects();
  // Has to hold before front() and back() are called, which are undefined on an empty list.
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list.front().id, "hill-signals");
  EXPECT_EQ(list.back().id, "ivy-creep");
  // Strictly less, so two carried effects with the same number would fail as well.
  for (size_t i = 1; i < list.size(); i++) EXPECT_LT(list[i - 1].no, list[i].no) << list[i].id;
  for (const Fx& fx : list) EXPECT_FALSE(readAny("public/effects/fx/" + fx.file).empty()) << fx.file;
}

TEST_F(ListEffects, OnlyPlainFileNamesAreListed) {
  struct Case {
    std::string file;  // JSON value
    bool listed;
  };
  // Each value passes through two layers of escapes, first C++ and then JSON: four backslashes
  // here are two in the JSON and one in the name. Accepted names use letters, digits, dot, dash
  // and underscore, without two dots in a row, a leading dot or a device name.
  const Case cases[] = {
      {"\"fx-001-hill-signals.js\"", true},
      {"\"fx-012h-hall-light.js\"", true},
      {"\"Fx_2.v1.js\"", true},
      {"\"../fx-001.js\"", false},
      {"\"..\"", false},
      {"\".\"", false},
      {"\"fx..js\"", false},
      {"\"sub/fx.js\"", false},
      {"\"/etc/passwd\"", false},
      {"\"..\\\\fx.js\"", false},
      {"\"C:fx.js\"", false},
      {"\"fx 1.js\"", false},
      {"\"fx-\\u00fc.js\"", false},
      {"\"\"", false},
      {"false", false},
      // Names the cache's temporary files have (a leading dot), and names
      // Windows opens as a device in every folder, on every system: the
      // same registry serves both.
      {"\".fx.Ab12Cd\"", false},
      {"\".hidden.js\"", false},
      {"\"nul\"", false},
      {"\"NUL.js\"", false},
      {"\"Con.tar.js\"", false},
      {"\"aux.js\"", false},
      {"\"prn\"", false},
      {"\"com1.js\"", false},
      {"\"COM9\"", false},
      {"\"lpt1.js\"", false},
      {"\"Lpt9.x.js\"", false},
      {"\"com10.js\"", true},
      {"\"com0.js\"", true},
      {"\"console.js\"", true},
      {"\"fx.nul.js\"", true},
      {"\"lpt.js\"", true},
  };
  std::vector<std::string> entries;
  std::string expected;
  int no = 1;
  for (const Case& c : cases) {
    std::string id = "e" + std::to_string(no);
    // Built by hand because entry() derives the file from the id and puts it in quotes, while here
    // file is a complete JSON value and may be false.
    entries.push_back("{\"no\": " + std::to_string(no++) + ", \"id\": \"" + id + "\", \"file\": " + c.file + "}");
    if (c.listed) expected += (expected.empty() ? "" : ",") + id;
  }
  useRegistry(registry(entries));
  EXPECT_EQ(ids(listEffects()), expected);
}

TEST_F(ListEffects, TabsAndLineFeedsInFieldsLoseOnlyThatEntry) {
  // In the raw strings \t and \n stay JSON escapes, so the document is valid and the parsed field
  // holds the real character. A literal tab or line feed inside a JSON string would make the whole
  // registry invalid and hide the good entries too. Neither the smuggler nor the effect it tries
  // to add may show up.
  useRegistry(registry({
      entry("1", "one"),
      R"({"no": 2, "id": "tab-title", "file": "fx-002.js", "title": "A\tB"})",
      R"({"no": 3, "id": "tab\tid", "file": "fx-003.js"})",
      R"({"no": 4, "id": "tab-theme", "file": "fx-004.js", "theme": "mid\tnight"})",
      R"({"no": 5, "id": "lf-title", "file": "fx-005.js", "title": "A\nB"})",
      // A title that tries to smuggle in a line of its own.
      R"({"no": 6, "id": "smuggler", "file": "fx-006.js", "title": "x\n99\tfake\tfx-fake.js\tFake"})",
      R"({"no": 7, "id": "tab-file", "file": "fx-007.js\tfx-evil.js"})",
      entry("8", "eight"),
  }));
  std::vector<Fx> list = listEffects();
  EXPECT_EQ(ids(list), "one,eight");
}

TEST_F(ListEffects, NumbersReadTheSameUnderACommaDecimalLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because a later setlocale call may overwrite the text it returned.
  std::string saved = previous ? previous : "C";
  const char* locale = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "de_DE"})
    if (std::setlocale(LC_ALL, name)) {
      // The first locale that is installed is used. A failed setlocale leaves the current one in
      // place, so the skip below has nothing to restore.
      locale = name;
      break;
    }
  if (!locale) GTEST_SKIP() << "no comma-decimal locale installed";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");

  // Both the engine's JSON reading and the listing's own number reading.
  std::string text = jsEval("(function (r) { return r.a * 2 + '|' + r.b; })", R"({"a": 1.25, "b": 1e-3})");
  // The bonus comes first in the fixture. A reader that expects a comma would stop at the dot and
  // take 12.5 for 12, which the order and the value checked below would show.
  useRegistry(registry({entry("12.5", "bonus"), entry("12", "twelve"), entry("13", "thirteen")}));
  std::vector<Fx> list = listEffects();
  // Restored before the checks, so a failing one cannot leave the comma locale to the tests that
  // run later.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(text, "2.5|0.001");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(ids(list), "twelve,bonus,thirteen");
  EXPECT_EQ(list[1].no, 12.5);
}

TEST_F(ListEffects, ManyThreadsListAtOnce) {
  // Written before the threads start, so they share a file that no longer changes and each listing
  // must come out the same.
  useRegistry(registry({entry("1", "one"), entry("12.5", "bonus"), entry("2", "two")}));
  std::vector<std::thread> pool;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; t++)
    pool.emplace_back([t, &wrong] {
      for (int i = 0; i < 20; i++)
        if (ids(listEffects()) != "one,two,bonus") wrong[t]++;
    });
  for (std::thread& th : pool) th.join();
  // Checked on the main thread after the joins; the slot number tells which thread saw a wrong
  // listing.
  for (int t = 0; t < 4; t++) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
