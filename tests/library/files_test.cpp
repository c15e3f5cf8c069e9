// File resolution (cache folder first for effect files, then the carried
// table), the cache folder's place and folder creation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "library/files.h"
#include "library/pack.h"
#include "library/platform.h"
#include "temp_home.h"

namespace fs = std::filesystem;

namespace {

const char kTail[] = "/Library/Application Support/Quivern Machines/Live Effects/";

// The carried bytes of path, or empty when it is not carried (yet).
std::string carried(const std::string& path) {
  for (int i = 0; i < kQVPackCount; i++)
    if (path == kQVPack[i].path) return std::string(kQVPack[i].data, kQVPack[i].length);
  return {};
}

using CacheDir = TempHome;

TEST_F(CacheDir, LiesUnderHomeElseTmp) {
  EXPECT_EQ(cacheDir(), home_ + kTail);
  setenv("HOME", "/Users/someone", 1);
  EXPECT_EQ(cacheDir(), std::string("/Users/someone") + kTail);
  unsetenv("HOME");
  EXPECT_EQ(cacheDir(), std::string("/tmp") + kTail);
  setenv("HOME", "", 1);
  EXPECT_EQ(cacheDir(), std::string("/tmp") + kTail);
}

TEST_F(CacheDir, CreatesNothing) {
  cacheDir();
  EXPECT_FALSE(fs::exists(home_ + "/Library"));
}

using ReadAny = TempHome;

TEST_F(ReadAny, CachedEffectFilesWinOverCarriedOnes) {
  const std::string reg = "public/effects/fx/registry.json";
  // No cached copy: the carried one (once the registry is carried).
  EXPECT_EQ(readAny(reg), carried(reg));

  struct Case {
    std::string name;    // file under the cache's effects/fx/
    std::string cached;  // its bytes
  };
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = char((i * 7919) >> 3);
  const Case cases[] = {
      {"registry.json", "{\"effects\": []}"},
      {"fx-001-hill-signals.js", "QV.define({});"},
      {"fx-999.js", "new from the site"},
      {"fx-empty.js", ""},  // an empty cached copy still wins
      {"big.bin", big},     // larger than one 64 KiB read
  };
  for (const Case& c : cases) {
    spill(cachedEffect(c.name), c.cached);
    std::string got = readAny("public/effects/fx/" + c.name);
    EXPECT_EQ(got.size(), c.cached.size()) << c.name;
    EXPECT_TRUE(got == c.cached) << c.name;
  }
  spill(cachedEffect("registry.json"), "");
  EXPECT_EQ(readAny(reg), "");
}

TEST_F(ReadAny, EveryCarriedEffectFileCanBeReplacedFromTheCache) {
  for (int i = 0; i < kQVPackCount; i++) {
    std::string path = kQVPack[i].path;
    if (path.rfind("public/effects/fx/", 0) != 0) continue;
    EXPECT_EQ(readAny(path), carried(path));
    spill(cachedEffect(path.substr(18)), "cached " + path);
    EXPECT_EQ(readAny(path), "cached " + path);
  }
}

TEST_F(ReadAny, MissingFilesReadEmpty) {
  for (const char* path : {"public/effects/fx/fx-999.js", "public/effects/fx/", "public/effects/fx",
                           "public/nothing.js", "native/core/fonts/none.ttf", ""})
    EXPECT_EQ(readAny(path), "") << path;
}

TEST_F(ReadAny, PageScriptsAndFontsNeverComeFromTheCache) {
  for (const char* path :
       {"public/themes.js", "native/core/host.js", "public/kit/kit.js", "native/core/fonts/bricolage-800.ttf"}) {
    std::string name = fs::path(path).filename().string();
    spill(cacheDir() + path, "planted");
    spill(cacheDir() + "effects/fx/" + name, "planted");
    spill(cacheDir() + "effects/fx/" + path, "planted");
    EXPECT_EQ(readAny(path), carried(path)) << path;
  }
}

TEST_F(ReadAny, EffectPathsNeverLeaveTheEffectFolder) {
  // Files a page must not reach, one level up, two levels up and beyond.
  spill(cacheDir() + "effects/secret.txt", "secret");
  spill(cacheDir() + "secret.txt", "secret");
  spill(home_ + "/secret.txt", "secret");
  spill(cachedEffect("ok.js"), "ok");
  spill(cachedEffect("sub/ok.js"), "sub ok");
  spill(cachedEffect("..\\secret.txt"), "secret");  // a legal name on POSIX, not on Windows
  spill(cachedEffect("C:secret.txt"), "secret");

  struct Case {
    std::string path;
    std::string expected;
  };
  const Case cases[] = {
      {"public/effects/fx/ok.js", "ok"},
      {"public/effects/fx/sub/ok.js", "sub ok"},
      {"public/effects/fx/./ok.js", "ok"},
      {"public/effects/fx/../secret.txt", ""},
      {"public/effects/fx/../../secret.txt", ""},
      {"public/effects/fx/../../../../../secret.txt", ""},
      {"public/effects/fx/sub/../../secret.txt", ""},
      {"public/effects/fx/sub/../ok.js", ""},  // any ".." step is refused
      {"public/effects/fx/..", ""},
      {"public/effects/fx/..\\secret.txt", ""},
      {"public/effects/fx/sub\\ok.js", ""},
      {"public/effects/fx/C:secret.txt", ""},
      {"public/effects/fx/" + home_ + "/secret.txt", ""},
      {std::string("public/effects/fx/ok.js\0.map", 28), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(readAny(c.path), c.expected) << "[" << c.path << "]";
}

// Only local damage puts a cached file larger than anything the updater
// writes into the cache folder; reading it whole would stall whoever asked
// (the menu, next and prev list effects on Max's main thread).
TEST_F(ReadAny, ACachedFileLargerThanTheUpdaterWritesIsNotRead) {
  const std::string reg = "public/effects/fx/registry.json";
  std::string atLimit(kMaxCachedFile, 'x');
  spill(cachedEffect("registry.json"), atLimit);
  EXPECT_EQ(readAny(reg).size(), kMaxCachedFile);

  spill(cachedEffect("registry.json"), atLimit + "x");
  EXPECT_EQ(readAny(reg), carried(reg)) << "past the limit the carried registry is used";
  spill(cachedEffect("fx-999.js"), atLimit + "x");
  EXPECT_EQ(readAny("public/effects/fx/fx-999.js"), "") << "and an effect file that is not carried is missing";
}

// A link in the cache folder would make the device run or list a file from
// anywhere on the machine: neither the file nor any folder below the cache
// folder is followed when it is a link.
TEST_F(ReadAny, LinksInTheCacheFolderAreNotFollowed) {
  const std::string outside = home_ + "/outside/";
  spill(outside + "fx-001-hill-signals.js", "from outside");
  spill(outside + "fx/fx-001-hill-signals.js", "from outside");
  spill(outside + "effects/fx/fx-001-hill-signals.js", "from outside");
  const std::string hill = "public/effects/fx/fx-001-hill-signals.js";
  const std::string cache = cacheDir();

  struct Case {
    const char* what;
    std::string link;    // made in the cache folder
    std::string target;  // what it points at
  };
  const Case cases[] = {
      {"the effect file", cache + "effects/fx/fx-001-hill-signals.js", outside + "fx-001-hill-signals.js"},
      {"the effect folder", cache + "effects/fx", outside + "fx"},
      {"the effects folder", cache + "effects", outside + "effects"},
      {"a link that points inside", cache + "effects/fx/fx-001-hill-signals.js", cache + "effects/fx/real.js"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(cache + "effects");
    spill(cache + "effects/fx/real.js", "from inside");
    std::filesystem::remove_all(c.link);
    fs::create_directories(fs::path(c.link).parent_path());
    ASSERT_EQ(::symlink(c.target.c_str(), c.link.c_str()), 0) << c.what;
    EXPECT_EQ(readAny(hill), carried(hill)) << c.what;
  }

  // A folder of the user's own above the cache folder may be a link.
  std::filesystem::remove_all(cache + "effects");
  spill(outside + "cache/effects/fx/fx-001-hill-signals.js", "cached");
  fs::create_directories(home_ + "/Library/Application Support/Quivern Machines");
  std::filesystem::remove_all(cache.substr(0, cache.size() - 1));
  ASSERT_EQ(::symlink((outside + "cache").c_str(), cache.substr(0, cache.size() - 1).c_str()), 0);
  EXPECT_EQ(readAny(hill), "cached");
}

TEST_F(ReadAny, ReadersSeeWholeFilesWhileTheUpdaterWrites) {
  // The updater writes under gFilesMu; a reader gets the old or the new file,
  // never a part.
  const std::string a(100000, 'a'), b(70000, 'b');
  spill(cachedEffect("fx-001-hill-signals.js"), a);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; t++)
    readers.emplace_back([&] {
      while (!stop) {
        std::string got = readAny("public/effects/fx/fx-001-hill-signals.js");
        if (got != a && got != b) torn++;
      }
    });
  for (int i = 0; i < 100; i++) {
    std::lock_guard<std::mutex> lock(gFilesMu);
    spill(cachedEffect("fx-001-hill-signals.js"), i % 2 ? a : b);
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
}

class Mkdirs : public TempHome {
protected:
  void SetUp() override {
    TempHome::SetUp();
    oldCwd_ = fs::current_path();
    fs::current_path(home_);
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    TempHome::TearDown();
  }
  fs::path oldCwd_;
};

TEST_F(Mkdirs, MakesEveryPrefixThatEndsAtASeparator) {
  struct Case {
    std::string path;
    std::vector<std::string> made;
    std::vector<std::string> notMade;
  };
  const Case cases[] = {
      {"a/b/", {"a", "a/b"}, {}},
      {"x/y/log.txt", {"x", "x/y"}, {"x/y/log.txt"}},
      {"C:/c/d/", {}, {"C:"}},       // a drive name is never made
      {"w\\v/", {"w", "w\\v"}, {}},  // a backslash separates as well
      {"plain", {}, {"plain"}},
      {"", {}, {}},
      {"/", {}, {}},
  };
  for (const Case& c : cases) {
    mkdirs(c.path);
    mkdirs(c.path);  // folders that exist already are fine
    for (const std::string& d : c.made) EXPECT_TRUE(fs::is_directory(d)) << c.path << " -> " << d;
    for (const std::string& d : c.notMade) EXPECT_FALSE(fs::exists(d)) << c.path << " -> " << d;
  }
}

TEST_F(Mkdirs, MakesTheCacheFolderFromAnAbsolutePath) {
  mkdirs(cacheDir() + "effects/fx/");
  EXPECT_TRUE(fs::is_directory(cacheDir() + "effects/fx"));
  mkdirs(home_ + "/Users/u/x/log.txt");
  EXPECT_TRUE(fs::is_directory(home_ + "/Users/u/x"));
  EXPECT_FALSE(fs::exists(home_ + "/Users/u/x/log.txt"));
}

using OpenFileUtf8 = TempHome;

// A NUL would cut the name short at the system call and open another file.
TEST_F(OpenFileUtf8, OpensNamesWholeOrNotAtAll) {
  std::FILE* f = openFileUtf8(home_ + "/whole.txt", "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(fs::exists(home_ + "/whole.txt"));
  EXPECT_EQ(openFileUtf8(home_ + std::string("/cut\0short.txt", 14), "wb"), nullptr);
  EXPECT_FALSE(fs::exists(home_ + "/cut"));
  EXPECT_EQ(openFileUtf8("", "rb"), nullptr);
}

using WriteFileWhole = TempHome;

TEST_F(WriteFileWhole, ReplacesTheFileAndLeavesNothingElse) {
  const std::string dir = home_ + "/w/";
  mkdirs(dir);
  ASSERT_TRUE(writeFileWhole(dir, "f.js", "first"));
  ASSERT_TRUE(writeFileWhole(dir, "f.js", "second, longer"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"f.js"});
  EXPECT_EQ(fs::file_size(dir + "f.js"), 14u);
  EXPECT_FALSE(writeFileWhole(home_ + "/no-such-folder/", "f.js", "x"));
}

}  // namespace
