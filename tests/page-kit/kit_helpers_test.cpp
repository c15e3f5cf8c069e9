// The kit's helpers and the first members of m: formatting, colours,
// hashing, seeded streams, key and scale.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <algorithm>

#include "device/LiveGlue.h"
#include "tests/page-kit/KitTest.h"

using qvtest::Kit;

namespace {

// mulberry32 as the kit must draw it.
struct Mulberry {
  // The whole state of the stream: copying the struct forks the stream at its present point. Both
  // the additions and the products rely on unsigned arithmetic wrapping modulo 2^32.
  uint32_t a;
  double next() {
    a += 0x6d2b79f5u;
    // Or-ing in 1 keeps the multiplier odd, so the multiplication by it never simply shifts bits
    // out at the low end.
    uint32_t t = (a ^ (a >> 15)) * (a | 1u);
    t = (t + (t ^ (t >> 7)) * (t | 61u)) ^ t;
    // Dividing a 32-bit value by 2^32 gives a double from 0 up to but not including 1, and it is
    // exact, so the tests can compare draws with == and no tolerance.
    return double(t ^ (t >> 14)) / 4294967296.0;
  }
};

// Each UTF-16 unit is mixed in whole by one XOR and one multiplication, not split into two bytes.
// That is why the argument is a u16string: the same text as UTF-8 would hash differently as soon
// as it left ASCII. An empty text returns the starting value, 2166136261.
uint32_t fnv1a(const std::u16string& s) {
  uint32_t h = 2166136261u;
  for (char16_t c : s) {
    h ^= uint32_t(c);
    h *= 16777619u;
  }
  return h;
}

// The generator is taken by value, so the caller's copy does not advance, and a stream is always
// listed from the state that was passed in.
std::vector<double> seq(Mulberry r, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) out.push_back(r.next());
  return out;
}

// The numbers of a text of numbers joined by commas (JavaScript prints
// each in its shortest form, which reads back to the same double).
std::vector<double> numbers(const std::string& text) {
  // An empty text gives an empty list, and a piece that is no number reads as 0, because strtod's
  // end pointer is not asked for.
  std::vector<double> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(std::strtod(text.substr(at, end - at).c_str(), nullptr));
    // Steps over the comma. After the last number end equals the size, so this goes one past it
    // and the loop ends: "1,2" sets it to 2, then to 4.
    at = end + 1;
  }
  return out;
}

}  // namespace

PAGE_TEST(KitHelpers, FormattersColoursAndNotes) {
  // One page answers the whole table, and the rows only read from it, so their order does not
  // matter here.
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  const struct {
    const char* js;
    const char* want;
  } cases[] = {
      {"QV.noteName(60)", "C4"},
      {"QV.noteName(47)", "B2"},
      {"QV.noteName(-1)", "B-2"},
      {"QV.noteName(60.4)", "C4"},
      {"QV.noteName(-13)", "B-3"},
      {"QV.fmt.hz(1500)", "1.50 kHz"},
      {"QV.fmt.hz(12000)", "12.0 kHz"},
      {"QV.fmt.hz(1000)", "1.00 kHz"},
      {"QV.fmt.hz(440)", "440 Hz"},
      {"QV.fmt.hz(100)", "100 Hz"},
      {"QV.fmt.hz(55)", "55.0 Hz"},
      {"QV.fmt.ms(0.25)", "250 ms"},
      {"QV.fmt.ms(1.5)", "1.50 s"},
      {"QV.fmt.ms(1)", "1.00 s"},
      {"QV.fmt.pct(0.42)", "42 %"},
      {"QV.fmt.st(3)", "+3 st"},
      {"QV.fmt.st(0)", "0 st"},
      {"QV.fmt.st(-2.6)", "-3 st"},
      {"QV.fmt.db(-3)", "-3.0 dB"},
      {"QV.fmt.bpm(120.4)", "120 bpm"},
      {"QV.fmt.int(2.5)", "3"},
      {"QV.fmt.note(69)", "A4"},
      {"JSON.stringify(QV.rgb('#abc'))", "[170,187,204]"},
      {"JSON.stringify(QV.rgb('  #12345678 '))", "[18,52,86]"},
      {"JSON.stringify(QV.rgb('rgb(1, 2, 3)'))", "[1,2,3]"},
      {"JSON.stringify(QV.rgb('rgba(10,20.5,30,0.5)'))", "[10,20.5,30]"},
      {"JSON.stringify(QV.rgb('red'))", "[0,0,0]"},
      {"JSON.stringify(QV.rgb('#zz'))", "[0,0,0]"},
      {"QV.mix('#000', '#fff', 0.5)", "rgb(128,128,128)"},
      {"QV.mix('#102030', 'rgb(50,60,70)', 0)", "rgb(16,32,48)"},
      {"QV.alpha('#abc', 0.25)", "rgba(170,187,204,0.25)"},
      {"QV.clamp(5, 0, 1)", "1"},
      {"QV.clamp(-5, 0, 1)", "0"},
      {"QV.lerp(2, 4, 0.25)", "2.5"},
      {"QV.mtof(69)", "440"},
      {"QV.mtof(81)", "880"},
      {"QV.ftom(220)", "57"},
      {"QV.hash('')", "2166136261"},
      {"QV.hash('a')", "3826002220"},
      {"QV.scales.pentatonic.join(' ')", "0 2 4 7 9"},
      {"Object.keys(QV.scales).length", "13"},
      {"window.QV === QV", "true"},
  };
  // String() turns numbers and booleans into text on the page, so one string comparison serves
  // each row. A failing row is named by its script.
  for (const auto& c : cases) EXPECT_EQ(kit.run("String(" + std::string(c.js) + ")"), c.want) << c.js;

  // Over UTF-16 units: a character outside the basic plane is two units.
  EXPECT_EQ(kit.run("String(QV.hash('sn\\u00f6w \\ud83c\\udfb5'))"), std::to_string(fnv1a(u"sn\u00f6w \U0001F3B5")));
}

// Colour texts are parsed once and kept: what QV.rgb hands out is the
// caller's own array, every text keeps its own channels however many
// others came between, and a fade writes its alpha as joining the
// channels and the value would. Each script ends with its answer.
PAGE_TEST(KitHelpers, KeptColoursAnswerAsIfParsedAgain) {
  // One page is shared by all the rows, so colours kept by earlier rows are still there for later
  // ones. That is wanted: '#abc' comes up again and again, and a kept entry spoilt by one row
  // would show in the next.
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  const struct {
    const char* js;
    const char* want;
  } cases[] = {
      {"const a = QV.rgb('#abc'); a[0] = 9; a.push(4); JSON.stringify(QV.rgb('#abc'))", "[170,187,204]"},
      {"QV.rgb('#abc') !== QV.rgb('#abc')", "true"},
      {"QV.rgb('#abc'); QV.rgb('#def'); JSON.stringify(QV.rgb(' #abc'))", "[170,187,204]"},
      {"QV.mix('#abc', '#def', 0); QV.mix('#def', '#abc', 0)", "rgb(221,238,255)"},
      {"let out = ''; for (let i = 0; i < 600; i++) out = QV.mix('rgb(' + (i % 300) + ',1,2)', '#000', 0);"
       "QV.mix('rgb(0,1,2)', '#000', 0) + out",
       "rgb(0,1,2)rgb(299,1,2)"},
      {"QV.mix('#000', '#fff', NaN)", "rgb(NaN,NaN,NaN)"},
      {"QV.mix('#000', '#0a0a0a', -0.01)", "rgb(0,0,0)"},
      {"QV.alpha('#abc', 0.5); QV.alpha('rgb(1,2,3)', 1)", "rgba(1,2,3,1)"},
      {"QV.alpha('#abc')", "rgba(170,187,204,)"},
      {"QV.alpha('#abc', null)", "rgba(170,187,204,)"},
      {"QV.alpha('#abc', '0.5')", "rgba(170,187,204,0.5)"},
      {"QV.alpha('#abc', [1, 2])", "rgba(170,187,204,1,2)"},
      {"QV.alpha('#abc', { toString: () => 'x', valueOf: () => 7 })", "rgba(170,187,204,x)"},
      {"QV.alpha('#abc', -0)", "rgba(170,187,204,0)"},
      {"QV.alpha({ toString: () => '#123' }, 1e21)", "rgba(17,34,51,1e+21)"},
  };
  // The braces give each script a block of its own. Without them the const and let of one row
  // would stay declared on the shared page for the rows after it. The block's value is that of its
  // last expression.
  for (const auto& c : cases) EXPECT_EQ(kit.run("{ " + std::string(c.js) + " }"), c.want) << c.js;
}

PAGE_TEST(KitHelpers, SeedOneGivesTheSameKeyAndStreamsOnEveryBoot) {
  // Holds the draws of the first boot, for the second to be compared with.
  std::string first;
  for (int boot = 0; boot < 2; ++boot) {
    // Built inside the loop, so the second pass starts from a new page and nothing can be carried
    // over from the first.
    Kit kit;
    ASSERT_TRUE(kit.boot("gain")) << kit.err;
    EXPECT_EQ(kit.run("String(QV._m.seed)"), "1");
    EXPECT_EQ(kit.run("String(QV._m.root)"), "47");
    EXPECT_EQ(kit.run("QV._m.scale"), "pentatonic");
    EXPECT_EQ(kit.run("QV._m.scaleNames.join(' ')"),
              "major minor dorian phrygian lydian mixolydian pentatonic minpent hirajoshi pelog wholetone harmonic "
              "chromatic");
    // Three groups parted by bars: five draws of the main stream, then three from each of two
    // separately made 'snow' streams. Both snow groups must be equal, so asking for a name again
    // restarts its stream and does not continue it.
    std::string draws = kit.run(
        "[0,0,0,0,0].map(() => QV._m.rand()).join(',') + '|' +"
        "(() => { const r = QV._m.rng('snow'); return [0,0,0].map(() => r()).join(','); })() + '|' +"
        "(() => { const r = QV._m.rng('snow'); return [0,0,0].map(() => r()).join(','); })()");
    if (boot == 0) first = draws;
    // On the first pass this compares the text with itself; it is the second pass that tests
    // anything.
    EXPECT_EQ(draws, first);
    size_t bar1 = draws.find('|'), bar2 = draws.rfind('|');
    // A named stream starts from the seed XOR the hash of its name, here 1 XOR the hash of "snow".
    // It therefore does not depend on how many numbers the main stream has given out before.
    std::vector<double> snow = seq(Mulberry{1u ^ fnv1a(u"snow")}, 3);
    EXPECT_EQ(numbers(draws.substr(0, bar1)), seq(Mulberry{1u}, 5));
    EXPECT_EQ(numbers(draws.substr(bar1 + 1, bar2 - bar1 - 1)), snow);
    EXPECT_EQ(numbers(draws.substr(bar2 + 1)), snow);
    // The kit's own stream picked the key: two draws.
    Mulberry kr{1u ^ 0x9e3779b9u};
    // The order of these two checks matters, since each takes the next draw from kr. A root of 47
    // needs a first draw from 2/12 up to 3/12: 12 times that truncates to 2, and 45 + 2 = 47.
    EXPECT_EQ(45 + int(12 * kr.next()), 47);
    EXPECT_EQ(int(10 * kr.next()), 3);
  }
}

PAGE_TEST(KitHelpers, RandomMembersKeyAndScale) {
  // The rows share one page and run in order. Those before setScale and setRoot count on root 47
  // and the pentatonic steps 0 2 4 7 9: degree 5 wraps to the next octave, 47 + 12 + 0 = 59, and
  // degree -1 to the one below, 47 - 12 + 9 = 44. After setScale('minor') degree 2 is 3 semitones
  // up, 50. Note 50 lies midway between 49 and 51 and goes to the lower.
  Kit kit;
  ASSERT_TRUE(kit.boot("gain")) << kit.err;
  const struct {
    const char* js;
    const char* want;
  } cases[] = {
      {"QV._m.midi(-1)", "44"},
      {"QV._m.midi(0)", "47"},
      {"QV._m.midi(5)", "59"},
      {"QV._m.midi(2, 1)", "63"},
      {"QV._m.midi(1.6)", "51"},
      {"QV._m.quantize(50)", "49"},
      {"QV._m.quantize(47)", "47"},
      {"QV._m.quantize(30)", "30"},
      {"QV._m.quantize(70.6)", "71"},
      {"QV._m.freq(3) === QV.mtof(54)", "true"},
      {"QV._m.toNote(0.5)", "QV._m.midi(7)"},
      {"QV._m.toNote(7, 5)", "QV._m.midi(4)"},
      {"QV._m.toNote('x', NaN, 1)", "QV._m.midi(0, 1)"},
      {"QV._m.toNotes('a1b20', 0).join(' ')", "[1,2,0].map((d) => QV._m.midi(d)).join(' ')"},
      {"QV._m.toNotes('9'.repeat(300)).length", "256"},
      {"(QV._m.setScale('nope'), QV._m.scale)", "'pentatonic'"},
      {"(QV._m.setScale('minor'), QV._m.midi(2))", "50"},
      {"(QV._m.setRoot(52.4), QV._m.root)", "52"},
      {"QV._m.shuffle([1, 2, 3, 4, 5]).sort().join('')", "'12345'"},
      {"QV._m.int(3, 3)", "3"},
      {"(() => { for (let i = 0; i < 200; i++) { const v = QV._m.int(1, 6); if (v < 1 || v > 6) return v; } return "
       "'ok'; })()",
       "'ok'"},
      {"(() => { const r = QV._m.range(2, 3); return r >= 2 && r < 3; })()", "true"},
      {"QV._m.chance(0) + ',' + QV._m.chance(1)", "'false,true'"},
      {"['a', 'b'].includes(QV._m.pick(['a', 'b']))", "true"},
  };
  for (const auto& c : cases) {
    // The expected side is also run on the page, so a row can name another call in place of a
    // number; plain texts therefore need their own quotes. C++ does not fix which of the two
    // scripts runs first, so an expected script must not depend on what its row changes.
    EXPECT_EQ(kit.run("String(" + std::string(c.js) + ")"), kit.run("String(" + std::string(c.want) + ")")) << c.js;
  }
}

PAGE_TEST(KitHelpers, SkinColoursAreReadOnceAndCached) {
  Kit kit;
  ASSERT_TRUE(kit.boot("gain", "", "", "midnight")) << kit.err;
  EXPECT_EQ(kit.run("QV._m.color('screen')"), "#05071a");
  EXPECT_EQ(kit.run("QV._m.color('screen-ink')"), "#3df5e0");
  EXPECT_EQ(kit.run("QV._m.theme"), "midnight");
  // A name the skin does not have gives this grey.
  EXPECT_EQ(kit.run("QV._m.color('nothing-here')"), "#888");
  // Both variables are changed only after their first reading, so the unchanged answers below must
  // come from what was kept. The fallback grey is kept as well, even once its variable exists.
  kit.run(
      "document.documentElement.style.setProperty('--nothing-here', '#123'); "
      "document.documentElement.style.setProperty('--screen', '#fff')");
  EXPECT_EQ(kit.run("QV._m.color('nothing-here')"), "#888");
  EXPECT_EQ(kit.run("QV._m.color('screen')"), "#05071a");
  // The boot script's skin record stays the one the device reads.
  EXPECT_EQ(kit.run("__qvTheme.name + ' ' + Object.keys(__qvTheme.vars).length"), "midnight 17");
  kit.run(kLiveGlue);
  std::string lines = kit.run("__qvLiveTheme()");
  // Sixteen line breaks for seventeen variables: lines are joined, with no break after the last.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 16);
  // Searching backwards from position 0 can match only at the very start, so this checks the first
  // two lines and their order.
  EXPECT_EQ(lines.rfind("page\t#070a1c\npage-ink\t#c9d0ff\n", 0), 0u) << lines;
}
