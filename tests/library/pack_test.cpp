// The carried-file table: its one list of paths, and a table generated from
// exactly the files that exist at those paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "library/pack.h"
#include "temp_home.h"

namespace {

// The expected list is written out here and not read from carried-files.txt, so a change to that
// list has to be repeated here in the same place. The order matters to both tests below that walk
// it.
const std::vector<std::string> kPaths = {
    "native/core/host.js",
    "public/themes.js",
    "public/catalog.js",
    "public/world.js",
    "apple/Web/wa-shim.js",
    "public/kit/kit.js",
    "native/core/fonts/bricolage-600-semi.ttf",
    "native/core/fonts/bricolage-800.ttf",
    "native/core/fonts/instrument-serif-italic.ttf",
    "native/core/fonts/space-mono-latin-400-normal.ttf",
    "native/core/fonts/space-mono-latin-700-normal.ttf",
    "public/effects/fx/fx-001-hill-signals.js",
    "public/effects/fx/fx-002-paper-blades.js",
    "public/effects/fx/fx-003-white-street.js",
    "public/effects/fx/fx-004-hive-box.js",
    "public/effects/fx/fx-005-grit-plate.js",
    "public/effects/fx/fx-006-copy-tray.js",
    "public/effects/fx/fx-007-night-train.js",
    "public/effects/fx/fx-008-dial-drift.js",
    "public/effects/fx/fx-009-coil-tumble.js",
    "public/effects/fx/fx-010-concrete-flight.js",
    "public/effects/fx/fx-011-late-ear.js",
    "public/effects/fx/fx-012-far-karaoke.js",
    "public/effects/fx/fx-012h-hall-light.js",
    "public/effects/fx/fx-013-steam-lid.js",
    "public/effects/fx/fx-014-bin-shaft.js",
    "public/effects/fx/fx-015-ivy-creep.js",
    "public/effects/fx/registry.json",
};

// Where the build takes a table path from: fonts from their staged copies,
// everything else from the repository.
std::string sourceOf(const std::string& path) {
  const std::string fonts = "native/core/fonts/";
  // A font path keeps just its file name: native/core/fonts/bricolage-800.ttf is looked for as
  // bricolage-800.ttf in QV_FONT_DIR.
  if (path.compare(0, fonts.size(), fonts) == 0) return QV_FONT_DIR "/" + path.substr(fonts.size());
  return QV_SOURCE_DIR "/" + path;
}

TEST(CarriedFiles, TheListNamesTheTwentyEightPathsInOrder) {
  std::ifstream in(QV_SOURCE_DIR "/library/carried-files.txt");
  ASSERT_TRUE(in);
  // Blank lines and lines that start with # are left out; what remains must match in order as well
  // as content.
  std::vector<std::string> listed;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') listed.push_back(line);
  EXPECT_EQ(listed, kPaths);
}

TEST(CarriedFiles, TableHoldsEveryExistingFileInListOrder) {
  ASSERT_GE(kQVPackCount, 6);  // themes.js and the five fonts exist from the start
  ASSERT_LE(kQVPackCount, 28);
  std::set<std::string> inTable;
  // This index moves forward and does not go back. If catalog.js at index 2 has matched and
  // themes.js at index 1 follows, the search runs to the end of the list and the assertion below
  // fails.
  size_t next = 0;  // entries keep the list's order
  for (int i = 0; i < kQVPackCount; i++) {
    const PackEntry& e = kQVPack[i];
    while (next < kPaths.size() && kPaths[next] != e.path) next++;
    ASSERT_LT(next, kPaths.size()) << e.path << " is not listed, or out of order";
    inTable.insert(e.path);
    // The length is passed explicitly, because font data holds NULs that would otherwise end the
    // string.
    EXPECT_EQ(std::string(e.data, e.length), slurp(sourceOf(e.path))) << e.path;
  }
  // Checks both directions: an existing file must be in the table, and a listed path without a
  // file must not be.
  for (const std::string& p : kPaths) EXPECT_EQ(inTable.count(p) == 1, std::filesystem::exists(sourceOf(p))) << p;
}

TEST(CarriedFiles, LookupIsExactAndCaseSensitive) {
  const std::string themes = slurp(QV_SOURCE_DIR "/public/themes.js");
  // A missing path reads as empty, so an empty themes.js would let a failed lookup pass as a
  // match.
  ASSERT_FALSE(themes.empty());
  const std::string font = slurp(QV_FONT_DIR "/space-mono-latin-700-normal.ttf");
  struct Case {
    std::string path;
    std::string expected;
  };
  // Near misses must not be normalised into a hit. The path with the NUL is built with its length,
  // 16 characters plus one; without it the string would end at the NUL and become the valid path.
  const Case cases[] = {
      {"public/themes.js", themes},
      {"native/core/fonts/space-mono-latin-700-normal.ttf", font},
      {"public/Themes.js", ""},
      {"PUBLIC/themes.js", ""},
      {"public/themes.JS", ""},
      {"/public/themes.js", ""},
      {"./public/themes.js", ""},
      {"public//themes.js", ""},
      {"public/themes.js ", ""},
      {"public/themes", ""},
      {"themes.js", ""},
      {std::string("public/themes.js\0", 17), ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(readAny(c.path), c.expected) << "[" << c.path << "]";
}

TEST(CarriedFiles, BinaryFontsKeepEveryByte) {
  // The fonts hold bytes above 0x7f and NULs; the table must not touch them.
  for (const char* name : {"bricolage-600-semi.ttf", "instrument-serif-italic.ttf"}) {
    std::string carried = readAny(std::string("native/core/fonts/") + name);
    // Catches a font that is not carried, which reads as empty, and one cut at an early NUL.
    EXPECT_GT(carried.size(), 10000u);
    EXPECT_EQ(carried, slurp(std::string(QV_FONT_DIR "/") + name)) << name;
  }
}

}  // namespace
