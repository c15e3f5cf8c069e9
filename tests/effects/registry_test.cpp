// The carried registry against the carried effect files: its sixteen rows,
// a digest of every file recomputed here, the fields each file declares
// itself, and the listing it gives at fixed moments.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "library/files.h"
#include "library/registry.h"
#include "tests/common/TestFiles.h"

namespace qvtest {
namespace {

// SHA-256 (FIPS 180-4), written out here so the digests are checked against
// a second implementation.
std::string sha256(const std::string& bytes) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  // The running state. Each 64-byte block is mixed into these eight words, and what they hold
  // after the last block is the digest.
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string msg = bytes;
  // The length is taken from the input before padding and widened to 64 bits before the
  // multiplication, so the bit count doesn't wrap where size_t is narrower.
  uint64_t bits = uint64_t(bytes.size()) * 8;
  // The marker byte goes in even when the length already fits, then zeros run up to 56 modulo 64,
  // leaving eight bytes for the length. A 3-byte input becomes 3 + 1 + 52 + 8 = 64 bytes, one
  // block; a 56-byte input has no room left and grows to 128, two blocks.
  msg += char(0x80);
  while (msg.size() % 64 != 56) msg += char(0);
  // Most significant byte first. For a 3-byte input bits is 24, so seven zero bytes are followed
  // by 0x18.
  for (int i = 7; i >= 0; i--) msg += char((bits >> (8 * i)) & 0xff);
  // n must stay within 1 to 31, since a shift by 32 is undefined for a 32-bit value. The calls
  // below use 2 to 25.
  auto rot = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t off = 0; off < msg.size(); off += 64) {
    uint32_t w[64];
    // Words are big-endian. Each char passes through uint8_t first, because a signed char of 0x80
    // or more would otherwise extend its sign over the higher bytes.
    for (int i = 0; i < 16; i++)
      w[i] = uint32_t(uint8_t(msg[off + 4 * i])) << 24 | uint32_t(uint8_t(msg[off + 4 * i + 1])) << 16 |
             uint32_t(uint8_t(msg[off + 4 * i + 2])) << 8 | uint32_t(uint8_t(msg[off + 4 * i + 3]));
    // The schedule reaches back 16 words, so it can start only once the block's own 16 are in
    // place.
    for (int i = 16; i < 64; i++) {
      uint32_t s0 = rot(w[i - 15], 7) ^ rot(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rot(w[i - 2], 17) ^ rot(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; i++) {
      uint32_t t1 = hh + (rot(e, 6) ^ rot(e, 11) ^ rot(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      uint32_t t2 = (rot(a, 2) ^ rot(a, 13) ^ rot(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's value before that neighbour is
      // overwritten, and e needs d before d becomes c. t1 and t2 were computed from the old values
      // above.
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    // Adding to h rather than replacing it chains the blocks, so the next one starts from this
    // result.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  char out[65];
  // Each call writes eight digits and a terminator; the next call overwrites that terminator, and
  // the last one lands in out[64]. The zero padding in the format keeps every word eight digits
  // wide.
  for (int i = 0; i < 8; i++) std::snprintf(out + 8 * i, 9, "%08x", h[i]);
  return out;
}

std::string jsonString(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

// Empty parts between separators are kept, but nothing follows a final separator: "a,,b" gives
// three parts, "a,b," gives two, and empty text gives none. A row whose last field is empty
// therefore comes back one field short.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

const std::string kFolder = "public/effects/fx/";

class Registry : public ::testing::Test {
protected:
  // If the home can't be entered, the fatal assertion leaves text unread and the test body doesn't
  // run; TearDown still does.
  void SetUp() override {
    ASSERT_TRUE(home.enter("qv-registry"));
    text = readAny(kFolder + "registry.json");
  }
  void TearDown() override { home.leave(); }

  // Each entry as TAB-joined fields, in the registry's order.
  std::vector<std::vector<std::string>> rows(const std::string& fields) {
    // fields is script source, spliced into the function with e as the current entry. A null or
    // undefined value joins as an empty field. Values holding a tab or a newline would break the
    // rows apart, so callers ask only for short fields.
    std::string out = jsEval(
        "(function (r) { return r.effects.map(function (e) { return [" + fields + "].join('\\t'); }).join('\\n'); })",
        text);
    std::vector<std::vector<std::string>> list;
    for (const std::string& line : split(out, '\n')) list.push_back(split(line, '\t'));
    return list;
  }

  ScopedHome home;
  std::string text;
};

TEST_F(Registry, IsCarriedAsItStandsInTheTree) {
  // Checked first because two empty texts would compare equal below.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text, slurp(std::string(QV_SOURCE_DIR) + "/" + kFolder + "registry.json"));
}

TEST_F(Registry, ListsTheSixteenEffects) {
  const char* expected[16] = {
      "1 hill-signals fx-001-hill-signals.js Hill Signals midnight -",
      "2 paper-blades fx-002-paper-blades.js Paper Blades bakelite -",
      "3 white-street fx-003-white-street.js White Street ivory -",
      "4 hive-box fx-004-hive-box.js Hive Box moss -",
      "5 grit-plate fx-005-grit-plate.js Grit Plate sulfur -",
      "6 copy-tray fx-006-copy-tray.js Copy Tray lab -",
      "7 night-train fx-007-night-train.js Night Train ultraviolet -",
      "8 dial-drift fx-008-dial-drift.js Dial Drift phosphor -",
      "9 coil-tumble fx-009-coil-tumble.js Coil Tumble riso -",
      "10 concrete-flight fx-010-concrete-flight.js Concrete Flight textmode -",
      "11 late-ear fx-011-late-ear.js Late Ear live -",
      "12 far-karaoke fx-012-far-karaoke.js Far Karaoke midnight -",
      "12.5 hall-light fx-012h-hall-light.js Hall Light phosphor 2026-11-16T06:00:00.000Z",
      "13 steam-lid fx-013-steam-lid.js Steam Lid riso 2026-11-18T05:00:00.000Z",
      "14 bin-shaft fx-014-bin-shaft.js Bin Shaft council 2026-11-25T05:00:00.000Z",
      "15 ivy-creep fx-015-ivy-creep.js Ivy Creep textmode 2026-12-02T05:00:00.000Z",
  };
  // The dash keeps the last field from being empty, which split would drop, and matches the dash
  // in the expected rows.
  auto list = rows("e.no, e.id, e.file, e.title, e.theme, e.release || '-'");
  // With exactly sixteen entries and sixteen distinct expected rows each found, there can be no
  // extra or repeated entry. The set ignores the order of the entries.
  ASSERT_EQ(list.size(), 16u);
  std::set<std::string> got;
  for (const auto& r : list) {
    std::string line;
    for (const std::string& f : r) line += (line.empty() ? "" : " ") + f;
    got.insert(line);
  }
  for (const char* row : expected) EXPECT_EQ(got.count(row), 1u) << row;
  // Every member of the record, of its type; the bonus marked.
  std::string problems = jsEval(R"js((function (r) {
    var bad = [];
    r.effects.forEach(function (e) {
      ['id', 'file', 'by', 'model', 'born', 'theme', 'family', 'provocation', 'title', 'blurb', 'sha'].forEach(function (k) {
        if (typeof e[k] !== 'string') bad.push(e.id + ' ' + k);
      });
      if (typeof e.no !== 'number' || typeof e.mix !== 'number' || !Array.isArray(e.thoughts)) bad.push(e.id + ' types');
      if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/.test(e.born)) bad.push(e.id + ' born');
      if (['time', 'rhythm', 'motion', 'colour', 'dynamics', 'space', 'pitch', 'unclassified'].indexOf(e.family) < 0) bad.push(e.id + ' family');
      if (!/^[0-9a-f]{16}$/.test(e.sha)) bad.push(e.id + ' sha');
      if ((e.no === 12.5) !== (e.bonus === true)) bad.push(e.id + ' bonus');
    });
    return bad.join(', ');
  }))js",
                                text);
  // The script gathers every problem with its entry's id, so one failure names them all. The bonus
  // check works both ways: 12.5 without the mark is reported, and so is another number with it.
  EXPECT_EQ(problems, "");
}

// Checked against each file in the tree: the digest, and the fields the file
// declares itself; the file's own form (a header comment, then one
// QV.define call with every description field).
TEST_F(Registry, AgreesWithEveryEffectFile) {
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(QV_SOURCE_DIR) + "/" + kFolder)) {
    std::string name = e.path().filename().string();
    if (name.rfind("fx-", 0) == 0 && e.path().extension() == ".js") files.insert(name);
  }
  // The number comes last so that an entry without one yields two fields and stops at the size
  // check. A missing digest stays as an empty middle field and fails the comparison instead.
  auto list = rows("e.file, e.sha, e.no");
  std::set<std::string> listed;
  std::vector<std::string> missing;
  for (const auto& r : list) {
    ASSERT_EQ(r.size(), 3u);
    const std::string& file = r[0];
    listed.insert(file);
    std::string bytes = readAny(kFolder + file);
    // Empty bytes count as not carried. That is an error if the tree has the file; if the tree
    // lacks it too, the name is only noted for the skip at the end.
    if (bytes.empty()) {
      EXPECT_EQ(files.count(file), 0u) << file << " is in the tree but not carried";
      missing.push_back(file);
      continue;
    }
    EXPECT_EQ(bytes, slurp(std::string(QV_SOURCE_DIR) + "/" + kFolder + file)) << file;
    // The registry keeps the first 16 of the 64 hex digits.
    EXPECT_EQ(r[1], sha256(bytes).substr(0, 16)) << file << ": run scripts/registry-digests";
    // The source and file name are escaped as strings, while the registry goes in raw because it
    // is already JSON.
    std::string data = "{\"src\":" + jsonString(bytes) + ",\"file\":" + jsonString(file) + ",\"reg\":" + text + "}";
    // The source runs as the body of a function whose QV is a stub that records the description
    // and counts the calls. Without exactly one description the script returns early, as the later
    // checks read its members. Entries 13 and 14 must have five thoughts, the others four.
    std::string problems = jsEval(R"js((function (d) {
      var bad = [];
      var spec = null, calls = 0;
      var QV = { define: function (x) { spec = x; calls++; } };
      (new Function('QV', d.src))(QV);
      var e = d.reg.effects.filter(function (x) { return x.file === d.file; })[0];
      if (!/^\/\/[^\n]*\n/.test(d.src)) bad.push('no header comment');
      var code = d.src.replace(/^(\s*\/\/[^\n]*\n)+/, '').trim();
      if (code.indexOf('QV.define(') !== 0 || code.slice(-3) !== '});') bad.push('not one QV.define statement');
      if (calls !== 1 || !spec) return bad.concat('QV.define called ' + calls + ' times').join(', ');
      if (spec.kind !== 'effect') bad.push('kind');
      if (typeof spec.build !== 'function') bad.push('build');
      var n = e.no === 13 || e.no === 14 ? 5 : 4;
      if (!Array.isArray(spec.thoughts) || spec.thoughts.length !== n ||
          spec.thoughts.some(function (t) { return typeof t !== 'string' || !t; })) bad.push('thoughts');
      if (typeof spec.blurb !== 'string' || !spec.blurb) bad.push('blurb');
      if (spec.title !== e.title) bad.push('title');
      if (spec.mix !== e.mix) bad.push('mix');
      if (spec.skin !== e.theme) bad.push('skin');
      if (spec.blurb !== e.blurb) bad.push('registry blurb');
      if (JSON.stringify(spec.thoughts) !== JSON.stringify(e.thoughts)) bad.push('registry thoughts');
      return bad.join(', ');
    }))js",
                                  data);
    EXPECT_EQ(problems, "") << file;
  }
  // The other direction: the loop above starts from the registry and can't notice a file that has
  // no entry.
  for (const std::string& f : files) EXPECT_EQ(listed.count(f), 1u) << f << " has no registry entry";
  // Skipping comes last because it leaves the test at once; by now every carried file has been
  // compared, and failures already recorded still count.
  if (!missing.empty()) {
    std::string names;
    for (const std::string& f : missing) names += " " + f;
    GTEST_SKIP() << "not written yet:" << names;
  }
}

// The release rule over the carried registry at fixed moments, with the
// script engine's own date parsing, as the device's listing applies it.
TEST_F(Registry, ReleasesAtTheirTimes) {
  struct Case {
    const char* at;
    const char* order;
  };
  // The first two moments lie one millisecond either side of the boundary: 12.5 is hidden at
  // 05:59:59.999 and listed at exactly 06:00, so the comparison must include equality. The later
  // two also fall exactly on a release, of 14 and of 15.
  const Case cases[] = {
      {"2026-11-16T05:59:59.999Z", "1 2 3 4 5 6 7 8 9 10 11 12"},
      {"2026-11-16T06:00:00.000Z", "1 2 3 4 5 6 7 8 9 10 11 12 12.5"},
      {"2026-11-25T05:00:00.000Z", "1 2 3 4 5 6 7 8 9 10 11 12 12.5 13 14"},
      {"2026-12-02T05:00:00.000Z", "1 2 3 4 5 6 7 8 9 10 11 12 12.5 13 14 15"},
  };
  for (const Case& c : cases) {
    // An entry without a release time is listed at every moment. One whose time can't be parsed
    // gives NaN, which compares false and keeps it hidden. Sorting by number makes the result
    // independent of the order in the file.
    std::string order = jsEval(std::string("(function (r) { var now = Date.parse('") + c.at +
                                   "'); return r.effects.filter(function (e) { return !!e.file && (!e.release || "
                                   "Date.parse(e.release) <= now); }).sort(function (a, b) { return a.no - b.no; })"
                                   ".map(function (e) { return e.no; }).join(' '); })",
                               text);
    EXPECT_EQ(order, c.order) << c.at;
  }
  // Today, through the device's own listing: all sixteen, in order.
  std::string now;
  for (const Fx& fx : listEffects()) {
    char buf[32];
    // %g prints 1 and 12.5 without trailing zeros, matching the script's own number text used in
    // the cases above.
    std::snprintf(buf, sizeof buf, "%g", fx.no);
    now += (now.empty() ? "" : " ") + std::string(buf);
  }
  EXPECT_EQ(now, "1 2 3 4 5 6 7 8 9 10 11 12 12.5 13 14 15");
}

}  // namespace
}  // namespace qvtest
