// The skins script, run as a page would run it: one global script in a
// QuickJS context, read through the carried-file table.
#include <gtest/gtest.h>

#include <quickjs.h>

#include <string>

#include "library/files.h"
#include "temp_home.h"

namespace {

// Runs public/themes.js in a new QuickJS context for each test and asks it questions in
// JavaScript. SetUp lists the global names, evaluates the script, lists them again and then adds
// two random-stream helpers; the tests pass snippets to eval and compare the text that comes back.
// The carried skins are checked against fixed lists and colours, the mutant generator with seeded
// or scripted streams. The string below is the variable order that both kinds of skin must keep.
const char kKeys[] =
    "page,page-ink,dev,head,line,ink,dim,accent,accent2,accent-ink,"
    "track,field,field-ink,screen,screen-ink,screen-alt,screen-dim";

// A context with themes.js evaluated, plus the kit's mulberry32 stream and a
// scripted stream for the mutant generator.
class Themes : public ::testing::Test {
protected:
  // A failed ASSERT here skips the test body, but TearDown still runs, so the runtime and context
  // are created before the first check that can fail.
  void SetUp() override {
    rt_ = JS_NewRuntime();
    ctx_ = JS_NewContext(rt_);
    // Must be read before the script runs, as it is the baseline for the leak test.
    before_ = eval("Object.getOwnPropertyNames(globalThis).join(',')");
    std::string src = readAny("public/themes.js");
    ASSERT_FALSE(src.empty());
    JSValue v = JS_Eval(ctx_, src.c_str(), src.size(), "public/themes.js", JS_EVAL_TYPE_GLOBAL);
    // error() is evaluated only on failure, and takes the pending exception out of the context.
    ASSERT_FALSE(JS_IsException(v)) << error();
    JS_FreeValue(ctx_, v);
    // Read before the helpers below are added, or they would count as globals the script left
    // behind.
    after_ = eval("Object.getOwnPropertyNames(globalThis).join(',')");
    // mulberry32 gives numbers from 0 up to but not including 1, the same sequence for the same
    // seed. script hands out the given values in turn and undefined after the last.
    eval(R"(globalThis.mulberry32 = function (a) {
              return function () {
                a |= 0; a = a + 0x6D2B79F5 | 0;
                var t = Math.imul(a ^ a >>> 15, 1 | a);
                t = t + Math.imul(t ^ t >>> 7, 61 | t) ^ t;
                return ((t ^ t >>> 14) >>> 0) / 4294967296;
              };
            };
            globalThis.script = function (values) {
              var i = 0;
              return function () { return values[i++]; };
            };)");
  }
  // The context goes before the runtime that owns it. QuickJS asserts that no object is left when
  // the runtime is freed, so a JSValue a helper forgot to free would show up here.
  void TearDown() override {
    JS_FreeContext(ctx_);
    JS_FreeRuntime(rt_);
  }

  // JS_GetException clears the pending exception and passes ownership to the caller, hence the
  // free.
  std::string error() {
    JSValue e = JS_GetException(ctx_);
    std::string s = text(e);
    JS_FreeValue(ctx_, e);
    return s;
  }
  // Borrows v: the caller still has to free it. The conversion gives null when it throws, for
  // example on a symbol.
  std::string text(JSValue v) {
    const char* s = JS_ToCString(ctx_, v);
    std::string out = s ? s : "<no text>";
    JS_FreeCString(ctx_, s);
    return out;
  }
  // Returns the value of the last expression as text, so a count compares as "12" and a boolean as
  // "true". A throw becomes "threw: ..." and fails the comparison with its reason in view. Code
  // runs in global scope, so a var stays defined for later calls in the same test.
  std::string eval(const std::string& code) {
    JSValue v = JS_Eval(ctx_, code.c_str(), code.size(), "<test>", JS_EVAL_TYPE_GLOBAL);
    if (JS_IsException(v)) return "threw: " + error();
    std::string out = text(v);
    JS_FreeValue(ctx_, v);
    return out;
  }

  // Every value made through ctx_ lives in rt_'s heap.
  JSRuntime* rt_ = nullptr;
  JSContext* ctx_ = nullptr;
  // Comma-joined global names from before and after the script ran.
  std::string before_, after_;
};

// Compares the bytes readAny hands out with the source tree, so the other tests speak for the
// repository's script and not for a stale copy.
TEST_F(Themes, CarriedCopyIsTheRepositoryFile) {
  EXPECT_EQ(readAny("public/themes.js"), slurp(QV_SOURCE_DIR "/public/themes.js"));
}

// Property names come in creation order, so a single new global has to be the last entry.
TEST_F(Themes, LeavesOnlyQvThemesBehind) { EXPECT_EQ(after_, before_ + ",QV_THEMES"); }

TEST_F(Themes, TwelveSkinsInTheirListsAndByName) {
  EXPECT_EQ(eval("QV_THEMES.curated.map(function (t) { return t.name; }).join(',')"),
            "live,phosphor,bakelite,riso,midnight,sulfur,lab,moss,ivory,ultraviolet,textmode");
  EXPECT_EQ(eval("QV_THEMES.extra.map(function (t) { return t.name; }).join(',')"), "council");
  EXPECT_EQ(eval("QV_THEMES.all.map(function (t) { return t.name + '=' + t.label; }).join(',')"),
            "live=Live,phosphor=Phosphor,bakelite=Bakelite,riso=Riso,midnight=Midnight,"
            "sulfur=Sulfur,lab=Laboratory,moss=Moss,ivory=Ivory Tower,ultraviolet=Ultraviolet,"
            "textmode=Text Mode,council=Council");
  // byName holds the very records of all, council included, and nothing else.
  EXPECT_EQ(eval("QV_THEMES.all.every(function (t) { return QV_THEMES.byName[t.name] === t; })"), "true");
  // The names below include members an ordinary object inherits: typeof would give "function" for
  // toString there, so byName must not expose Object.prototype. "Live" is a label, not a key.
  EXPECT_EQ(eval("Object.keys(QV_THEMES.byName).length"), "12");
  for (const char* name : {"nope", "toString", "constructor", "__proto__", "Live", ""})
    EXPECT_EQ(eval(std::string("typeof QV_THEMES.byName['") + name + "']"), "undefined") << name;
}

// Joining the keys makes order count as well as presence. Both checks count offending skins, so
// "0" is a pass; colours may have three or six lower-case hex digits.
TEST_F(Themes, EverySkinHasTheSeventeenVariablesInOrder) {
  EXPECT_EQ(eval("QV_THEMES.all.filter(function (t) { return Object.keys(t.vars).join(',') !== '" + std::string(kKeys) +
                 "'; }).length"),
            "0");
  EXPECT_EQ(eval("QV_THEMES.all.filter(function (t) { return !Object.keys(t.vars).every(function (k) {"
                 "  return /^#([0-9a-f]{3}|[0-9a-f]{6})$/.test(t.vars[k]); }); }).length"),
            "0");
}

// Values must come back exactly as spelled: "#111" is not widened to "#111111".
TEST_F(Themes, ColourValuesAsWritten) {
  struct Case {
    const char* skin;
    const char* var;
    const char* value;
  };
  const Case cases[] = {
      {"live", "page", "#cdb8f0"},           {"live", "ink", "#111"},
      {"live", "screen-ink", "#12dcef"},     {"phosphor", "accent-ink", "#031007"},
      {"bakelite", "screen-ink", "#ffbf5a"}, {"riso", "screen", "#1d3fbb"},
      {"midnight", "accent-ink", "#fff"},    {"sulfur", "accent", "#141414"},
      {"lab", "accent2", "#0a84ff"},         {"moss", "screen-dim", "#263224"},
      {"ivory", "page", "#4a4038"},          {"ultraviolet", "screen-alt", "#ff5ed8"},
      {"textmode", "screen", "#0a1fa8"},     {"council", "screen-ink", "#ffb35c"},
      {"council", "dev", "#a8a59b"},
  };
  // A missing skin makes the snippet throw, which shows up as a mismatch for that entry and leaves
  // the rest running.
  for (const Case& c : cases)
    EXPECT_EQ(eval(std::string("QV_THEMES.byName['") + c.skin + "'].vars['" + c.var + "']"), c.value)
        << c.skin << " " << c.var;
}

// Each call gets a newly seeded stream, so equal output means the generator carries nothing over
// from one call to the next.
TEST_F(Themes, MutantIsDeterministicPerStream) {
  std::string a = eval("JSON.stringify(QV_THEMES.mutant(mulberry32(1)))");
  EXPECT_EQ(a, eval("JSON.stringify(QV_THEMES.mutant(mulberry32(1)))"));
  EXPECT_NE(a, eval("JSON.stringify(QV_THEMES.mutant(mulberry32(2)))"));
  // Exactly five draws per skin, so the stream after it is predictable.
  EXPECT_EQ(eval("var r = mulberry32(7), s = mulberry32(7); QV_THEMES.mutant(r);"
                 "for (var i = 0; i < 5; i++) s(); r() === s()"),
            "true");
}

TEST_F(Themes, MutantColoursFollowTheHslConversion) {
  // Expected values come from an independent HSL implementation.
  struct Case {
    // Text of a JavaScript array, pasted into the call to script. It holds five values, one per
    // draw; a sixth draw would get undefined.
    const char* stream;
    const char* var;
    const char* value;
  };
  // [0, .9, 0, 0, 0]: hue 0, light body, accents at 140 and 200, body saturation 8.
  // [.999, .1, .999, .999, .999]: hue 359, dark body, accents at 578 and 618
  // (past 360, so they wrap), body saturation 29.
  const char* light = "[0, 0.9, 0, 0, 0]";
  // The wrapped accents are 578 - 360 = 218 and 618 - 360 = 258, which are the hues of "#2e79fa"
  // and "#743df5" below.
  const char* dark = "[0.999, 0.1, 0.999, 0.999, 0.999]";
  const Case cases[] = {
      {light, "page", "#634d36"},       {light, "dev", "#d0c8c8"},        {light, "accent", "#2efa72"},
      {light, "accent2", "#3db8f5"},    {light, "screen-ink", "#56c4fb"}, {light, "screen-alt", "#3dff7e"},
      {light, "accent-ink", "#1b0e0e"}, {light, "screen-dim", "#462a2a"}, {dark, "page", "#100909"},
      {dark, "page-ink", "#e3bfbf"},    {dark, "dev", "#311b1c"},         {dark, "accent", "#2e79fa"},
      {dark, "accent2", "#743df5"},     {dark, "screen-ink", "#8756fb"},  {dark, "screen-alt", "#3d84ff"},
      {dark, "screen-dim", "#471f20"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(eval(std::string("QV_THEMES.mutant(script(") + c.stream + ")).vars['" + c.var + "']"), c.value)
        << c.stream << " " << c.var;
  // The degree sign belongs to the label alone; QuickJS returns UTF-8, which the literal has to
  // match byte for byte.
  EXPECT_EQ(eval(std::string("var m = QV_THEMES.mutant(script(") + light + ")); m.name + '|' + m.label"),
            "mutant-0|Mutant 0\u00b0");
  // 0.999 of a full circle is 359.64 degrees, so the hue is cut down to 359, not rounded up to
  // 360.
  EXPECT_EQ(eval(std::string("QV_THEMES.mutant(script(") + dark + ")).name"), "mutant-359");
}

// Mutant colours must have six digits, unlike the carried skins, which may use three. A body
// counts as dark when the red byte of its ink is above 128; the wide range of 51 to 169 only rules
// out a generator that hardly ever picks one of the two.
TEST_F(Themes, EveryMutantIsAWholeSkin) {
  // Two hundred seeds draw both bodies; each record is complete and in order.
  EXPECT_EQ(eval("var bad = 0, darkBodies = 0;"
                 "for (var seed = 1; seed <= 200; seed++) {"
                 "  var m = QV_THEMES.mutant(mulberry32(seed));"
                 "  if (Object.keys(m.vars).join(',') !== '" +
                 std::string(kKeys) +
                 "') bad++;"
                 "  for (var k in m.vars) if (!/^#[0-9a-f]{6}$/.test(m.vars[k])) bad++;"
                 "  if (!/^mutant-\\d+$/.test(m.name)) bad++;"
                 "  if (parseInt(m.vars.ink.slice(1, 3), 16) > 128) darkBodies++;"  // light ink: dark body
                 "}"
                 "bad + ' ' + (darkBodies > 50 && darkBodies < 170)"),
            "0 true");
}

}  // namespace
