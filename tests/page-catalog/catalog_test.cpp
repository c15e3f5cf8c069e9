// The machine catalogue, run as the page runs it: the real skins and
// catalogue scripts in a page core, over a test registry and fixed dates.
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/page-catalog/CatalogPage.h"

using qvtest::CatalogPage;
using qvtest::Env;

namespace {

// 2026-03-02 12:00 UTC: eight weekly births after the fixture's epoch.
const char kNow[] = "Date.UTC(2026, 2, 2, 12)";

class Catalog : public ::testing::TestWithParam<Env> {
protected:
  // Runs body on a page thread with a core that has the registry fixture
  // as REG.
  void withPage(const std::function<void(CatalogPage&)>& body) {
    // Tests read locals filled by the body right after withPage returns, so this relies on
    // onPageThread finishing the work first. CATALOG_READY is an ASSERT inside the lambda: on a
    // failed load it leaves only the lambda, REG is not set and body is skipped, while the test
    // itself carries on after withPage. The fixture's JSON text is pasted in as a script
    // expression, not parsed.
    qvtest::onPageThread([&] {
      CatalogPage p(GetParam());
      CATALOG_READY(p);
      p.run("globalThis.REG = " + qvtest::fixture("machines.json") + ";");
      body(p);
    });
  }
};

// Keeps empty pieces, so the result has one more element than there are separators: "a,,b" gives
// "a", "", "b", and an empty text gives one empty string. On the last piece at is npos, and substr
// cuts the oversized length to what is left.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// The order matters as well as the names: BonusEntries indexes this list with a hash modulo 11 and
// expects the skin the page picked from its own curated list.
const std::array<const char*, 11> kCurated = {"live", "phosphor", "bakelite", "riso",        "midnight", "sulfur",
                                              "lab",  "moss",     "ivory",    "ultraviolet", "textmode"};

}  // namespace

// CatalogPage records the global names before and after each script. New properties are listed in
// the order they were created, so comparing with the earlier list plus one name fails on a second
// leaked global as well as on a missing one.
TEST_P(Catalog, LeavesOnlyItsGlobalAndDoesNothingAtLoad) {
  withPage([](CatalogPage& p) {
    EXPECT_EQ(p.afterCatalog, p.afterThemes + ",QVCatalog");
    EXPECT_EQ(p.afterWorld, p.afterCatalog + ",QVWorld");
    // The default sort compares code units, which is why the capitalised names come before the
    // lower-case ones.
    EXPECT_EQ(p.run("Object.keys(QVCatalog).sort().join(',')"), "BONUS_BASE,WEEK,build,clock,hash32,mulberry32");
    EXPECT_EQ(p.run("Object.keys(QVWorld).sort().join(',')"), "get,locate,place,setPlace");
    EXPECT_EQ(p.run("QVCatalog.WEEK"), "604800000");
    EXPECT_EQ(p.run("QVCatalog.BONUS_BASE"), "500");
    EXPECT_TRUE(p.app.empty());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(p.page->lines.empty()) << p.page->lines.front();
  });
}

// Compares the page's two primitives with the C++ versions in CatalogPage.h. The other tests lean
// on those references to predict seeds and draws, so a mismatch here explains failures further
// down.
TEST_P(Catalog, HashAndStreamMatchTheReference) {
  withPage([](CatalogPage& p) {
    const std::u16string texts[] = {
        u"", u"a", u"quivern:0", u"quivern:1234", u"bonus:b-one", u"caf\u00e9 \u20ac \U0001F3B5"};
    for (const std::u16string& t : texts) {
      std::string js;
      for (char16_t c : t) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "\\u%04x", unsigned(c));
        js += unit;
      }
      EXPECT_EQ(p.run("QVCatalog.hash32('" + js + "')"), std::to_string(qvtest::fnv1a16(t))) << js;
    }
    // A fixed value, so that the reference and the script cannot agree merely by sharing the same
    // mistake.
    EXPECT_EQ(p.run("QVCatalog.hash32('a')"), std::to_string(0xe40c292cu));
    // The seeds include both ends of the 32-bit range. A draw is a 32-bit integer divided by 2^32,
    // which a double holds exactly, so multiplying back gives the integer again and the streams
    // can be compared as text without a tolerance.
    for (uint32_t seed : {0u, 1u, 42u, 0xdeadbeefu, 0xffffffffu}) {
      qvtest::Mulberry ref(seed);
      std::string expect;
      for (int i = 0; i < 6; ++i) expect += (i ? "," : "") + std::to_string(uint64_t(ref() * 4294967296.0));
      EXPECT_EQ(
          p.run(
              "(function () { const r = QVCatalog.mulberry32(" + std::to_string(seed) +
              "); const out = []; for (let i = 0; i < 6; i++) out.push(r() * 4294967296); return out.join(','); })()"),
          expect)
          << seed;
    }
  });
}

// Checks that build depends on nothing but the registry and the week: twice in one page, at
// another moment of the week, and then in a second page that shares no state with the first.
TEST_P(Catalog, SameRegistryAndDateGiveTheSameCatalogue) {
  std::string first, second;
  withPage([&](CatalogPage& p) {
    first = p.run(std::string("JSON.stringify(QVCatalog.build(REG, ") + kNow + "))");
    EXPECT_EQ(p.run(std::string("JSON.stringify(QVCatalog.build(REG, ") + kNow + "))"), first);
    // Any moment of the same week gives the same catalogue.
    EXPECT_EQ(p.run("JSON.stringify(QVCatalog.build(REG, Date.UTC(2026, 2, 9, 4, 59, 59)))"), first);
    // Monday 9 March 05:00 UTC is the next weekly birth, one second after the moment above, so the
    // catalogue has to change here.
    EXPECT_NE(p.run("JSON.stringify(QVCatalog.build(REG, Date.UTC(2026, 2, 9, 5)))"), first);
  });
  withPage([&](CatalogPage& p) { second = p.run(std::string("JSON.stringify(QVCatalog.build(REG, ") + kNow + "))"); });
  // Without a minimum size, two empty or very short results, such as those left by a failed load,
  // would compare equal and pass.
  EXPECT_GT(first.size(), 1000u);
  EXPECT_EQ(first, second);
}

TEST_P(Catalog, CountSeedsAndSortedArchetypes) {
  withPage([](CatalogPage& p) {
    // The registry has 6 genesis machines and kNow lies 8 weeks after the epoch, 5 January to 2
    // March, which gives the count of 14 expected below.
    p.run(std::string("globalThis.C = QVCatalog.build(REG, ") + kNow + ");");
    EXPECT_EQ(p.run("[C.count, C.weeks, C.catalog.length, new Date(C.epoch).toISOString()].join(' ')"),
              "14 8 14 2026-01-05T05:00:00.000Z");
    // Sorted by debut, then by id. The registry lists harp before fern and the result has them the
    // other way round, so the tie rule is exercised; the next check shows that build sorts a copy.
    EXPECT_EQ(p.run("C.archetypes.map(a => a.id).join(',')"), "bell,drum,echo,fern,harp,loom,glow");
    EXPECT_EQ(p.run("REG.archetypes.map(a => a.id).join(',')"), "loom,bell,drum,echo,harp,fern,glow")
        << "the registry itself stays in its order";
    // A seed comes from the entry's number alone, through the text "quivern:" and the number. The
    // key is ASCII, so widening it char by char gives the same units the script hashes.
    std::string expect;
    for (int i = 0; i < 14; ++i) {
      std::string key = "quivern:" + std::to_string(i);
      expect += (i ? "," : "") + std::to_string(qvtest::fnv1a16(std::u16string(key.begin(), key.end())));
    }
    EXPECT_EQ(p.run("C.catalog.map(e => e.seed).join(',')"), expect);
    EXPECT_EQ(p.run("C.catalog.map(e => e.i).join(',')"), "0,1,2,3,4,5,6,7,8,9,10,11,12,13");
  });
}

// Archetypes that debut together are ordered by their ids' code units,
// whatever the runtime's collation: a browser's localeCompare puts "b"
// before "B" (this runtime's, by code points, the other way round), and the
// catalogue once followed it. Built here under both, it is the same.
TEST_P(Catalog, SameDebutsAreOrderedAlikeInEveryRuntime) {
  withPage([](CatalogPage& p) {
    // The first listing is built before localeCompare is replaced and the second while the
    // replacement is in place. With it 'b' sorts before 'B', so a build that used localeCompare
    // would list b,B,a the second time. The native function is put back before the checks below
    // call it.
    p.run(R"js(
      globalThis.TIES = JSON.parse(JSON.stringify(REG));
      TIES.archetypes = [
        { id: 'b', debut: 0, title: 'B0', thoughts: ['lower'] },
        { id: 'B', debut: 0, title: 'B1', thoughts: ['upper'] },
        { id: 'a', debut: 1, title: 'A', thoughts: ['a'] },
      ];
      globalThis.listing = (c) => c.archetypes.map((a) => a.id).join(',') + ' | ' +
          c.catalog.map((e) => e.name + ':' + e.theme.name + ':' + e.thought).join(',');
      globalThis.here = listing(QVCatalog.build(TIES, )js" +
          std::string(kNow) + R"js());
      // A browser's collation: letters by their lower case, then lower first.
      const own = String.prototype.localeCompare;
      String.prototype.localeCompare = function browserLike(other) {
        const a = String(this), b = String(other);
        const x = a.toLowerCase(), y = b.toLowerCase();
        if (x !== y) return x < y ? -1 : 1;
        return a === b ? 0 : a > b ? -1 : 1;
      };
      globalThis.browser = listing(QVCatalog.build(TIES, )js" +
          std::string(kNow) + R"js());
      String.prototype.localeCompare = own;
      1)js");
    // Guards the premise: if the runtime itself put 'b' first, both builds would run under the
    // same tie order and their equality would show nothing.
    EXPECT_EQ(p.run("'b'.localeCompare('B') > 0"), "true") << "this runtime compares code points";
    EXPECT_EQ(p.run("here.split(' | ')[0]"), "B,b,a");
    // B sorts first, 0x42 before 0x62, so it takes entry 0 and its title; the order of a tie
    // decides an entry's name and not just the listing.
    EXPECT_EQ(p.run("here.split(' | ')[1].split(',')[0].split(':')[0]"), "B1");
    EXPECT_EQ(p.run("browser"), p.run("here"));
  });
}

// An archetype's debut is the entry whose number equals its debut value. Such an entry is marked
// original and takes its name, thought and skin from the archetype instead of drawing them.
TEST_P(Catalog, DebutsTakeTitleFirstThoughtAndTheirOwnSkin) {
  withPage([](CatalogPage& p) {
    p.run(std::string("globalThis.C = QVCatalog.build(REG, ") + kNow + ");");
    struct Row {
      int i;
      const char* id;
      const char* name;
      const char* thought;
      const char* skin;  // nullptr: dealt like any other entry
    };
    const Row rows[] = {
        {0, "bell", "Bell Tower", "ring", "midnight"},
        {1, "drum", "Drum Hall", "boom", "council"},  // chosen by name only, never dealt
        {2, "echo", "Echo Well", "", nullptr},        // no skin, no thoughts
        {3, "fern", "Fern Organ", "grow", "riso"},    // ties on debut go by id
        {4, "loom", "Night Loom", "weave", nullptr},  // a skin name no skin has
        {9, "glow", "Glow Mill", "shine", "lab"},
    };
    for (const Row& r : rows) {
      const std::string e = "C.catalog[" + std::to_string(r.i) + "]";
      // The thought goes through JSON.stringify so that an empty string shows as "" and differs
      // from undefined, which join would print as nothing. Echo therefore reads true|echo|Echo
      // Well|"".
      EXPECT_EQ(
          p.run("[" + e + ".original, " + e + ".arch.id, " + e + ".name, JSON.stringify(" + e + ".thought)].join('|')"),
          std::string("true|") + r.id + "|" + r.name + "|\"" + r.thought + "\"")
          << r.i;
      // A named skin must be the very object from byName, not a copy. Without a usable name the
      // dealt skin cannot be foretold here, so the check is only that it is a real one: it has
      // vars and is not called 'nosuch'.
      if (r.skin)
        EXPECT_EQ(p.run(e + ".theme === QV_THEMES.byName['" + r.skin + "']"), "true") << r.i;
      else
        EXPECT_EQ(p.run(e + ".theme.name === 'nosuch' || " + e + ".theme.vars === undefined"), "false") << r.i;
    }
    EXPECT_EQ(p.run("C.catalog.filter(e => e.original).map(e => e.i).join(',')"), "0,1,2,3,4,9");
    // Fern wins the shared debut number by id, so harp stays in the archetype list without ever
    // having an original entry of its own.
    EXPECT_EQ(p.run("C.catalog.some(e => e.arch.id === 'harp' && e.original)"), "false");
  });
}

// The first entry past genesis is born one week after the epoch, not at it: with 6 genesis
// machines entry 6 falls on 12 January and entry 13, 7 more weeks on, on 2 March. Entry 2 has its
// own date in February, so birth times do not always rise with the number.
TEST_P(Catalog, BirthTimesOfEntries) {
  withPage([](CatalogPage& p) {
    p.run(std::string("globalThis.C = QVCatalog.build(REG, ") + kNow + ");");
    const std::string born = p.run("C.catalog.map(e => new Date(e.born).toISOString()).join(',')");
    const std::vector<std::string> got = split(born, ',');
    // Has to be an ASSERT: the loop below indexes the fixed table by the size of got, and a longer
    // list would read past its end.
    ASSERT_EQ(got.size(), 14u);
    // Below genesis at the epoch, except a debut that goes live on a date
    // of its own; from genesis on, one a week at 06:00 Stockholm time.
    const char* expect[] = {
        "2026-01-05T05:00:00.000Z", "2026-01-05T05:00:00.000Z", "2026-02-10T00:00:00.000Z", "2026-01-05T05:00:00.000Z",
        "2026-01-05T05:00:00.000Z", "2026-01-05T05:00:00.000Z", "2026-01-12T05:00:00.000Z", "2026-01-19T05:00:00.000Z",
        "2026-01-26T05:00:00.000Z", "2026-02-02T05:00:00.000Z", "2026-02-09T05:00:00.000Z", "2026-02-16T05:00:00.000Z",
        "2026-02-23T05:00:00.000Z", "2026-03-02T05:00:00.000Z",
    };
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expect[i]) << i;
    // The count steps exactly at a birth.
    EXPECT_EQ(p.run("QVCatalog.build(REG, Date.UTC(2026, 2, 2, 5) - 1).count"), "13");
    // The birth instant itself already counts: one millisecond earlier there are 13 entries, here
    // 14.
    EXPECT_EQ(p.run("QVCatalog.build(REG, Date.UTC(2026, 2, 2, 5)).count"), "14");
    // Before the first births the genesis machines already exist.
    EXPECT_EQ(p.run("QVCatalog.build(REG, Date.UTC(2025, 0, 1)).count"), "6");
  });
}

TEST_P(Catalog, NoCuratedSkinTwiceInARow) {
  withPage([](CatalogPage& p) {
    // A large genesis gives many entries without any weeks passing, since the date lies before the
    // epoch. Object.assign makes a new object, so REG keeps its own genesis.
    p.run(
        "globalThis.BIG = Object.assign({}, REG, { genesis: 600 });"
        "globalThis.C = QVCatalog.build(BIG, Date.UTC(2025, 0, 1));");
    EXPECT_EQ(p.run("C.count"), "600");
    // A debut in its own skin may repeat its predecessor's; every other
    // entry avoids it.
    EXPECT_EQ(p.run("C.catalog.filter((e, i) => i > 0 && !(e.original && QV_THEMES.byName[e.arch.theme]) &&"
                    " e.theme.name === C.catalog[i - 1].theme.name).map(e => e.i).join(',')"),
              "");
    // Six of the 600 entries are debuts, leaving 594 dealt ones, of which 0.3 is about 178. The
    // seeds are fixed, so the number does not vary from run to run; the bounds only leave room
    // around the expected share.
    const int mutants = std::stoi(p.run("C.catalog.filter(e => /^mutant-\\d+$/.test(e.theme.name)).length"));
    EXPECT_GT(mutants, 130);  // about 0.3 of 594 dealt skins
    EXPECT_LT(mutants, 230);
    EXPECT_EQ(p.run("C.catalog.every(e => Object.keys(e.theme.vars).length === 17)"), "true");
    for (const char* name : kCurated)
      EXPECT_EQ(p.run(std::string("C.catalog.some(e => e.theme.name === '") + name + "')"), "true") << name;
    // The debut of drum does wear council, so originals are excluded; the rule is that the skin is
    // never dealt.
    EXPECT_EQ(p.run("C.catalog.some(e => !e.original && e.theme.name === 'council')"), "false");
  });
}

TEST_P(Catalog, RecentArchetypesAreLeftOutOfThePool) {
  withPage([](CatalogPage& p) {
    // Builds a registry of n archetypes in which a0 debuts at entry 0, a1 at entry 1 and so on.
    // Building at time 0, long before the epoch, leaves only the genesis entries, so genesis sets
    // the length of the list.
    p.run(
        "globalThis.reg = function (n, genesis) {"
        "  const archetypes = [];"
        "  for (let j = 0; j < n; j++) archetypes.push({ id: 'a' + j, debut: j, title: 'A' + j, thoughts: ['t'] });"
        "  return { epoch: '2026-01-05', genesis: genesis, archetypes: archetypes };"
        "};"
        "globalThis.ids = function (n, genesis) {"
        "  return QVCatalog.build(reg(n, genesis), 0).catalog.map(e => e.arch.id);"
        "};");
    // n archetypes keep the last n - 1 out of the pool (up to four), so
    // with at most five every later entry repeats the one n places back.
    for (int n = 2; n <= 5; ++n) {
      // Leaving out the last n - 1 of n archetypes leaves just one to pick, so the draw has no
      // say. For n = 3 the debuts a0,a1,a2 are followed by a0,a1,a2 again and again.
      const std::string js = "(function () { const a = ids(" + std::to_string(n) +
                             ", 80); return a.every((id, i) => i < " + std::to_string(n) + " || id === a[i - " +
                             std::to_string(n) + "]); })()";
      EXPECT_EQ(p.run(js), "true") << n;
    }
    EXPECT_EQ(p.run("ids(1, 5).join(',')"), "a0,a0,a0,a0,a0");
    // With more, none of the last four comes back, and every one is used.
    EXPECT_EQ(p.run("(function () { const a = ids(7, 400);"
                    " return a.every((id, i) => a.slice(Math.max(0, i - 4), i).indexOf(id) < 0); })()"),
              "true");
    // The first seven entries are the debuts and are sliced off, so all seven ids must turn up
    // among the dealt entries.
    EXPECT_EQ(p.run("new Set(ids(7, 400).slice(7)).size"), "7");
    // An archetype that debuts later is not dealt before its debut.
    EXPECT_EQ(p.run("(function () { const r = reg(3, 40); r.archetypes[2].debut = 20;"
                    " const a = QVCatalog.build(r, 0).catalog.map(e => e.arch.id);"
                    " return a.indexOf('a2'); })()"),
              "20");
  });
}

TEST_P(Catalog, ThrowsWhenAnEntryHasNoArchetype) {
  withPage([](CatalogPage& p) {
    // Entry 0 has nothing to draw from, because the only archetype debuts at 1. The message must
    // name the entry as a number of its own: the word boundaries keep a 0 inside a number such as
    // 10 from matching.
    EXPECT_EQ(p.run("(function () { try { QVCatalog.build({ epoch: '2026-01-05', genesis: 3,"
                    " archetypes: [{ id: 'late', debut: 1, title: 'Late' }] }, 0); return 'built'; }"
                    " catch (e) { return e instanceof Error && /archetype/.test(e.message) && "
                    "/\\b0\\b/.test(e.message); } })()"),
              "true");
    EXPECT_EQ(p.run("(function () { try { QVCatalog.build({ epoch: '2026-01-05', genesis: 1, archetypes: [] }, 0);"
                    " return 'built'; } catch (e) { return 'threw'; } })()"),
              "threw");
    // Nothing to number, nothing to throw about.
    EXPECT_EQ(p.run("QVCatalog.build({ epoch: '2026-01-05', genesis: 0, archetypes: [] }, 0).count"), "0");
  });
}

// The draws of a dealt entry, replayed with the reference stream: the
// archetype, the name (form, then its words), the skin, the thought.
TEST_P(Catalog, DealtEntriesDrawInTheStatedOrder) {
  // Both the order and the length of these lists count, because a word is picked by position: a
  // draw of 0.5 over 40 adjectives gives index 20, "Woolen". A word added, dropped or moved in the
  // catalogue script has to be changed here too.
  static const std::vector<std::string> adjectives = {
      "Velvet",  "Ferric",   "Hollow",         "Lunar",    "Rubber", "Cobalt",      "Feral",      "Dusty",
      "Glass",   "Paper",    "Sour",           "Quiet",    "Brass",  "Tidal",       "Moth-eaten", "Patient",
      "Nervous", "Sunken",   "Borrowed",       "Electric", "Woolen", "Molten",      "Tiny",       "Enormous",
      "Sleepy",  "Ancient",  "Orbital",        "Damp",     "Gilded", "Static",      "Wandering",  "Crooked",
      "Polite",  "Feverish", "Bioluminescent", "Analog",   "Salted", "Second-hand", "Midnight",   "Clockwork"};
  static const std::vector<std::string> nouns = {
      "Choir",      "Ratchet",      "Engine",     "Loom",    "Garden",      "Clock",       "Swarm",     "Organ",
      "Kettle",     "Siphon",       "Harp",       "Furnace", "Lantern",     "Tide",        "Wheel",     "Bellows",
      "Aviary",     "Observatory",  "Lighthouse", "Mill",    "Hive",        "Carousel",    "Barometer", "Reliquary",
      "Telegraph",  "Greenhouse",   "Metronome",  "Chapel",  "Abacus",      "Weathervane", "Aquarium",  "Pantograph",
      "Gramophone", "Kaleidoscope", "Orrery",     "Foghorn", "Seismograph", "Music Box"};
  static const std::vector<std::string> dedications = {"Absent Birds",
                                                       "Slow Rivers",
                                                       "the Night Shift",
                                                       "Empty Rooms",
                                                       "Small Weather",
                                                       "Lost Satellites",
                                                       "Late Trains",
                                                       "Insomniacs",
                                                       "Moths",
                                                       "Unsent Letters",
                                                       "the Year 3000",
                                                       "Retired Robots",
                                                       "Lighthouse Keepers",
                                                       "Snails",
                                                       "People Who Hum",
                                                       "Sunday Afternoons",
                                                       "Deep-Sea Fish",
                                                       "Ghosts",
                                                       "Abandoned Malls",
                                                       "the Last Bus",
                                                       "Cats Asleep",
                                                       "Distant Thunder",
                                                       "Forgotten Passwords",
                                                       "Old Radios",
                                                       "Houseplants"};
  static const std::vector<std::string> marks = {"II", "III", "IV", "V", "VI", "VII", "IX", "XII"};
  // The order is kept when the previous skin is filtered out below, so it decides which skin a
  // draw lands on.
  static const std::vector<std::string> curated = {"live", "phosphor", "bakelite", "riso",        "midnight", "sulfur",
                                                   "lab",  "moss",     "ivory",    "ultraviolet", "textmode"};
  static const std::vector<std::string> thoughts = {"one", "two", "three"};

  // Checked before the replay, so that a slip in a list is reported as a wrong size rather than as
  // hundreds of differing entries.
  ASSERT_EQ(adjectives.size(), 40u);
  ASSERT_EQ(nouns.size(), 38u);
  ASSERT_EQ(dedications.size(), 25u);
  ASSERT_EQ(marks.size(), 8u);

  const int count = 400;
  std::string expect;
  std::string previous = "midnight";  // the debut at 0 wears its own skin
  int forms[5] = {};
  // Starts at 1 because entry 0 is the debut and draws nothing that is compared. Each entry has
  // its own stream, seeded from its number; the only thing carried from one entry to the next is
  // the previous skin.
  for (int i = 1; i < count; ++i) {
    std::string key = "quivern:" + std::to_string(i);
    qvtest::Mulberry r(qvtest::fnv1a16(std::u16string(key.begin(), key.end())));
    // Uses up exactly one draw. It captures the stream by reference so that the draw advances it,
    // and since a draw is below 1 the index stays below the list's size.
    auto word = [&](const std::vector<std::string>& list) {
      return list[size_t(std::floor(r() * double(list.size())))];
    };
    r();  // the archetype: the only one there is
    std::string name;
    // One draw picks the form by cumulative bounds, giving shares of 0.32, 0.20, 0.16, 0.14 and
    // 0.18. The forms use different numbers of draws, so a wrong branch would also shift the skin
    // and the thought.
    const double k = r();
    if (k < 0.32) {
      // Every word is drawn in a statement of its own. C++ does not fix the order in which the
      // operands of + are evaluated, so two calls to word in one expression could draw in either
      // order.
      name = word(adjectives);
      name += " " + word(nouns);
      forms[0]++;
    } else if (k < 0.52) {
      name = word(nouns);
      name += " for " + word(dedications);
      forms[1]++;
    } else if (k < 0.68) {
      name = word(adjectives);
      name += " " + word(nouns);
      name += " Mk " + word(marks);
      forms[2]++;
    } else if (k < 0.82) {
      name = "The " + word(adjectives);
      name += " " + word(nouns);
      forms[3]++;
    } else {
      name = word(nouns);
      // Gives 1 to 99: the floor of 99 times a draw runs from 0 to 98.
      name += " No. " + std::to_string(1 + int(std::floor(99 * r())));
      forms[4]++;
    }
    std::string skin;
    if (r() < 0.3) {
      skin = "mutant-" + std::to_string(int(std::floor(360 * r())));
      // The draws are thrown away but must be made, or the thought below would be taken from the
      // wrong place in the stream.
      for (int d = 0; d < 4; ++d) r();  // the rest of the mutant's draws
    } else {
      // Taking out the previous skin changes the list's length and with it the pick. After "live"
      // ten are left and a draw of 0.5 gives "lab"; after a mutant, whose name matches none, all
      // eleven stay and the same draw gives "sulfur".
      std::vector<std::string> choices;
      for (const std::string& s : curated)
        if (s != previous) choices.push_back(s);
      skin = word(choices);
    }
    previous = skin;
    expect += name + "|" + skin + "|" + word(thoughts) + "\n";
  }
  // Makes sure that all five forms were really replayed; the rarest, at 0.14 of 399 entries,
  // should come up about 56 times.
  for (int f : forms) EXPECT_GT(f, 20);

  withPage([&](CatalogPage& p) {
    // The only archetype makes the first draw irrelevant to the result, and slice(1) drops the
    // debut so that the text lines up with the replay, which began at entry 1.
    const std::string got =
        p.run("QVCatalog.build({ epoch: '2026-01-05', genesis: " + std::to_string(count) +
              ", archetypes: [{ id: 'solo', debut: 0, title: 'Solo', theme: 'midnight', thoughts: ['one', 'two', "
              "'three'] }] }, 0)"
              ".catalog.slice(1).map(e => e.name + '|' + e.theme.name + '|' + e.thought + '\\n').join('')");
    EXPECT_EQ(got, expect);
  });
}

// Bonus entries are listed apart from the catalogue. Their number is 500 plus the place in the
// registry's list, so the gaps at 501 and 503 are entries left out, and a number does not shift
// when another one drops.
TEST_P(Catalog, BonusEntries) {
  withPage([](CatalogPage& p) {
    p.run(std::string("globalThis.B = QVCatalog.build(REG, ") + kNow + ").bonus;");
    // Not yet dropped or without a file: left out, but counted in 500 + k.
    EXPECT_EQ(p.run("B.map(b => [b.i, b.arch.id, b.after, b.no, b.pos.toFixed(1)].join(' ')).join('\\n')"),
              "500 b-one 8 008\u00bd 7.2\n"
              "502 b-two 8 008\u00be 7.4\n"
              "504 b-three 8 008\u215e 7.6\n"
              "505 b-four 8 008+4 7.8\n"
              "506 b-edge 8 008+5 8.0\n"
              "507 b-next 9 009\u00bd 8.2");
    // The suffixes above run through the bonuses that share an after value, 1/2, 3/4, 7/8, then +4
    // and +5, and start over for b-next. The positions step by 0.2 from after - 1, so b-edge,
    // fifth after 8, lands on 7 + 5 * 0.2 = 8.0.
    EXPECT_EQ(p.run("B.every(b => b.bonus === true && b.original === true)"), "true");
    EXPECT_EQ(p.run("B.map(b => b.name + '|' + JSON.stringify(b.thought)).join(',')"),
              "Bonus One|\"extra\",Bonus Two|\"\",Bonus Three|\"\",Bonus Four|\"\",Bonus Edge|\"\",Bonus Next|\"\"");
    EXPECT_EQ(p.run("B.map(b => b.seed === QVCatalog.hash32('bonus:' + b.arch.id)).join(',')"),
              "true,true,true,true,true,true");
    // The last two births lie on either side of the weekly birth on 26 January at 05:00 UTC. That
    // one second is why b-edge still comes after 8 and b-next after 9.
    EXPECT_EQ(p.run("B.map(b => new Date(b.born).toISOString()).join(',')"),
              "2026-01-20T12:00:00.000Z,2026-01-21T12:00:00.000Z,2026-01-22T12:00:00.000Z,"
              "2026-01-23T12:00:00.000Z,2026-01-26T04:59:59.000Z,2026-01-26T05:00:00.000Z");
    // A named skin is worn; otherwise the curated skin picked by the seed
    // (also for a name that only an inherited member answers to).
    EXPECT_EQ(p.run("B[1].theme === QV_THEMES.byName.ivory"), "true");
    // Index 1 is missing because b-two names a skin that exists, as checked just above.
    for (int n : {0, 2, 3, 4, 5}) {
      const std::string b = "B[" + std::to_string(n) + "]";
      EXPECT_EQ(p.run(b + ".theme === QV_THEMES.curated[" + b + ".seed % 11]"), "true") << n;
    }
    // The same pick worked out wholly in C++, with the reference hash and kCurated, so it does not
    // rest on the page's own seed or skin order as the loop above does.
    const std::string id = "bonus:b-one";
    EXPECT_EQ(p.run("B[0].theme.name"), kCurated[qvtest::fnv1a16(std::u16string(id.begin(), id.end())) % 11]);
    // Only what has dropped by then.
    EXPECT_EQ(p.run("QVCatalog.build(REG, Date.parse('2026-01-21T12:00:00.000Z')).bonus.map(b => b.i).join(',')"),
              "500,502");
    // One millisecond before b-two's time it is still absent, while the check above finds it at
    // that exact moment.
    EXPECT_EQ(p.run("QVCatalog.build(REG, Date.parse('2026-01-21T11:59:59.999Z')).bonus.map(b => b.i).join(',')"),
              "500");
  });
}

// Gives every test two instances, and envName ends their names in StandIn or Host, so a failure
// shows which environment it came from.
INSTANTIATE_TEST_SUITE_P(Page, Catalog, ::testing::Values(Env::StandIn, Env::Host), qvtest::envName);
