// The page core's other boots: a machine page by its catalogue number and a
// plain list of page scripts.
#include "tests/page-machine/MachineTest.h"

using qvtest::Machine;

namespace {

// Two machines so far (the epoch lies ahead, so no week has passed), one
// dropped bonus and one still to come. Every archetype file is the same
// fixture.
const char* kRegistry = R"({
  "epoch": "2099-01-05", "genesis": 2,
  "archetypes": [
    { "id": "alpha", "debut": 0, "title": "Alpha", "thoughts": ["hum"], "file": "alpha.js" },
    { "id": "beta", "debut": 1, "title": "Beta", "theme": "riso", "thoughts": ["buzz"], "file": "beta.js" }
  ],
  "bonus": [
    { "id": "zed", "dropped": "2020-01-06T00:00:00Z", "file": "zed.js", "title": "Zed" },
    { "id": "later", "dropped": "2999-01-01T00:00:00Z", "file": "later.js", "title": "Later" }
  ]
})";

// A machine page whose reader serves the registry and the archetypes.
struct Catalogued : Machine {
  // All the archetype names serve one fixture text, so differences between machines come from the
  // registry alone. An empty registry text leaves the file out altogether instead of serving an
  // empty one.
  explicit Catalogued(const std::string& registry = kRegistry) {
    if (!registry.empty()) files.files["public/machines/registry.json"] = registry;
    const std::string arch = qvtest::sourceFile("tests/page-machine/fx/archetype.js");
    for (const char* f : {"alpha.js", "beta.js", "zed.js", "later.js"})
      files.files[std::string("public/machines/") + f] = arch;
    // Present in each test, whether an insert is asked for or not, so a count of 0 for it means it
    // was not read, not that it was missing.
    files.files["public/effects/fx/flip.js"] = qvtest::sourceFile("tests/page-machine/fx/flip.js");
  }
  // Passes everything on to the core and leaves a failure's text in err. The defaults stand for no
  // saved state, no chosen skin and no insert.
  bool boot(int n, const std::string& state = "", const std::string& skin = "", const std::string& insertFile = "",
            double insertMix = -1) {
    return page->core->boot(n, err, state, skin, insertFile, insertMix);
  }
  // Knob values and labels of the native control list.
  std::string controls() {
    // The list is requested first, then read from the page. Knobs of an insert carry its name in
    // front, as in "Flip/Mix=0.3", while the machine's own show just their label.
    run("__qvDeliver({ qv: 'controls', native: true })");
    return run("__qvControls.map((r) => (r.fx ? r.fx + '/' : '') + r.label + '=' + r.v).join(' ')");
  }
};

}  // namespace

PAGE_TEST(MachineBoot, ANumberBootsItsCatalogueEntry) {
  struct Case {
    int n;
    const char* skin;
    const char* name;
    const char* no;
    const char* theme;  // "own": the entry's own skin
  };
  // Numbers count from 1 in the registry's order, and 501 is the first bonus entry. An empty or
  // unknown skin falls back to the entry's own, and a known one overrides it: Beta is riso unless
  // midnight is asked for.
  const Case cases[] = {
      {1, "", "Alpha", "001", "own"},
      {2, "", "Beta", "002", "riso"},
      {2, "midnight", "Beta", "002", "midnight"},
      {2, "no such skin", "Beta", "002", "riso"},
      {501, "", "Zed", "002½", "own"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " '" + c.skin + "'");
    // A new page for each row, as a page is booted once.
    Catalogued mach;
    ASSERT_TRUE(mach.boot(c.n, "", c.skin)) << mach.err;
    // The insert comes last and is empty, and join writes nothing for a missing value, so the
    // expected text ends in a space.
    EXPECT_EQ(mach.run("[__qvName, __qvNo, __cfg.name, __cfg.index + 1, __cfg.power, __cfg.nativeControls, "
                       "JSON.stringify(__cfg.mix), __cfg.insert].join(' ')"),
              std::string(c.name) + " " + c.no + " " + c.name + " " + std::to_string(c.n) +
                  " true true {\"gain\":1,\"pan\":0} ");
    // Alpha and Zed name no theme in the registry, so what "own" means is read from the page and
    // not written into the table.
    const std::string own = mach.run("__qvOwnSkin");
    const std::string theme = std::string(c.theme) == "own" ? own : c.theme;
    EXPECT_EQ(mach.run("[__qvTheme.name, __cfg.theme === __qvTheme].join(' ')"), theme + " true");
    // The header shows the number.
    EXPECT_EQ(mach.run("document.querySelector('.kind').textContent"), std::string("Archetype · No. ") + c.no);
    // Leaving off the first letter catches both "Error" and "error".
    EXPECT_FALSE(mach.logged("rror"));
  }
  // The entry's own seed and debut.
  Catalogued mach;
  ASSERT_TRUE(mach.boot(2)) << mach.err;
  // The seed is hashed from the debut, which counts from 0, so No. 2 uses 1.
  EXPECT_EQ(mach.run("[__cfg.seed === QVCatalog.hash32('quivern:1'), __cfg.original, __qvOwnSkin].join(' ')"),
            "true true riso");
}

PAGE_TEST(MachineBoot, FailuresReturnTheirError) {
  // 0 and -7 lie below the first number. 3 is past the two genesis machines, with no week gone by
  // since the epoch. 500 is just short of the bonus numbers, and 502 is the bonus that drops only
  // in 2999.
  for (int n : {0, 3, 500, 502, -7}) {
    Catalogued mach;
    EXPECT_FALSE(mach.boot(n));
    EXPECT_NE(mach.err.find("No. " + std::to_string(n) + " is not born yet"), std::string::npos) << mach.err;
    EXPECT_EQ(mach.err.rfind("boot: ", 0), 0u) << mach.err;
  }
  {
    // With no registry to read, the boot fails while parsing, and the error still carries the
    // "boot: " prefix.
    Catalogued mach("");
    EXPECT_FALSE(mach.boot(1));
    EXPECT_EQ(mach.err.rfind("boot: SyntaxError", 0), 0u) << mach.err;
  }
  {
    // An archetype the registry gives no file.
    Catalogued mach(R"({ "epoch": "2099-01-05", "genesis": 1, "archetypes": [{ "id": "a", "debut": 0 }] })");
    EXPECT_FALSE(mach.boot(1));
    // Only the folder is checked, because the entry gives no file name to expect after it.
    EXPECT_NE(mach.err.find("cannot read public/machines/"), std::string::npos) << mach.err;
  }
}

PAGE_TEST(MachineBoot, TheStateIsTheSavedSettingsOnlyWhenItIsAnObject) {
  struct Case {
    const char* state;
    const char* own;
  };
  // An array or a text that does not parse is ignored and the boot still succeeds, leaving the
  // knob at its default 0.5. Only the object moves it, through its key "k0:Own".
  const Case cases[] = {
      {"", "0.5"},
      {"[0.9]", "0.5"},
      {"not json", "0.5"},
      {R"({"k0:Own": 0.9})", "0.9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    Catalogued mach;
    ASSERT_TRUE(mach.boot(1, c.state)) << mach.err;
    EXPECT_EQ(mach.controls(), std::string("Own=") + c.own);
  }
  // A saved "__proto__" member stays a member, not the copy's prototype.
  Catalogued mach;
  // Copying this member by plain assignment would replace the copy's prototype, and "polluted"
  // could then be read through it. The trailing space in the expected text is that lookup finding
  // nothing.
  ASSERT_TRUE(mach.boot(1, R"({"__proto__": {"polluted": 1}})")) << mach.err;
  EXPECT_EQ(mach.run("[Object.getPrototypeOf(__qvState) === Object.prototype, "
                     "Object.keys(__qvState).join(), __qvState.polluted].join(' ')"),
            "true __proto__ ");
}

PAGE_TEST(MachineBoot, AnInsertIsLoadedFromTheEffectsFolder) {
  {
    // No insert file: no insert, whatever the amount.
    Catalogued mach;
    ASSERT_TRUE(mach.boot(1, "", "", "", 0.5)) << mach.err;
    EXPECT_EQ(mach.run("[__cfg.insert, document.querySelectorAll('.ins-sec').length].join(' ')"), " 0");
    EXPECT_EQ(mach.files.count("public/effects/fx/flip.js"), 0);
  }
  {
    Catalogued mach;
    ASSERT_TRUE(mach.boot(1, "", "", "flip.js", 0.3)) << mach.err;
    EXPECT_EQ(mach.files.count("public/effects/fx/flip.js"), 1);
    EXPECT_EQ(mach.run("[JSON.stringify(__cfg.insert), QV._fxSpec.title].join(' ')"), "{\"mix\":0.3} Flip");
    // Mix shows the 0.3 given to the boot; the machine's own knob is listed before those of the
    // insert.
    EXPECT_EQ(mach.controls(), "Own=0.5 Flip/Mix=0.3 Flip/Level=0.6666666666666666 Flip/Depth=0.2");
  }
  {
    // A name is only ever a name: quotes and backslashes reach the reader as given.
    Catalogued mach;
    // Pasted unescaped into a script, this name would end a string literal or start an escape. The
    // read count under the exact path shows that it arrived unchanged.
    const std::string odd = "it's \\ \"odd\".js";
    mach.files.files["public/effects/fx/" + odd] = qvtest::sourceFile("tests/page-machine/fx/flip.js");
    ASSERT_TRUE(mach.boot(1, "", "", odd, 1)) << mach.err;
    EXPECT_EQ(mach.files.count("public/effects/fx/" + odd), 1);
    EXPECT_EQ(mach.run("__cfg.insert.mix"), "1");
  }
}

PAGE_TEST(MachineBoot, APageOfScriptsStartsWithTheEnvironment) {
  {
    Machine mach;
    // An empty list succeeds and leaves just the environment. typeof is used because it answers
    // "undefined" for names never declared, where reading them would throw.
    ASSERT_TRUE(mach.page->core->bootPage({}, mach.err)) << mach.err;
    EXPECT_EQ(mach.run("[typeof document, typeof window.addEventListener, typeof QV, typeof QV_THEMES].join(' ')"),
              "object function undefined undefined");
  }
  {
    Machine mach;
    mach.files.files["tests/one.js"] = "globalThis.one = 1;";
    mach.files.files["tests/two.js"] = "globalThis.two = 2; throw new Error('second fails');";
    mach.files.files["tests/three.js"] = "globalThis.three = 3;";
    EXPECT_FALSE(mach.page->core->bootPage({"tests/one.js", "tests/two.js", "tests/three.js"}, mach.err));
    EXPECT_EQ(mach.err.rfind("tests/two.js: Error: second fails", 0), 0u) << mach.err;
    // The second script set its global before it threw, so that one stays, and the third was never
    // run: loading stops at the first failure without undoing anything.
    EXPECT_EQ(mach.run("[typeof one, typeof two, typeof three].join(' ')"), "number number undefined");
  }
  {
    Machine mach;
    EXPECT_FALSE(mach.page->core->bootPage({"public/themes.js", "tests/missing.js"}, mach.err));
    // Compared whole: a file that cannot be read is reported by its path alone. The first script
    // is a real one, so the error belongs to the second.
    EXPECT_EQ(mach.err, "cannot read tests/missing.js");
  }
}
