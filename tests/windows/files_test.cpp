// The Windows file operations: UTF-8 names to UTF-16 at the system calls,
// the cache folder under APPDATA, folders made with a drive prefix and
// either separator, and the log, the cache and readAny on a user folder
// whose name is not ASCII.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "library/files.h"
#include "library/log.h"
#include "library/platform.h"
#include "tests/windows/WinTestFiles.h"

using namespace qvtest;

namespace {

// "Zoë 音" in UTF-8 and in UTF-16, each written out by hand.
const std::string kZoeUtf8 = "Zo\xc3\xab \xe9\x9f\xb3";
const std::wstring kZoeWide = L"Zo\u00eb \u97f3";

}  // namespace

TEST(WinFiles, WidenUtf8ConvertsValidTextAndRefusesTheRest) {
  struct Case {
    const char* what;
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"empty", "", L""},
      {"ASCII", "C:/a/b.txt", L"C:/a/b.txt"},
      {"two and three bytes", kZoeUtf8, kZoeWide},
      {"four bytes: a surrogate pair", "\xf0\x9f\x8e\xb5", L"\xd83c\xdfb5"},
      {"cut short", "ab\xc3", L""},
      {"a byte no UTF-8 has",
       "a\xff"
       "b",
       L""},
      {"an overlong slash",
       "a\xc0\xaf"
       "b",
       L""},
      {"an encoded surrogate", "\xed\xa0\x80", L""},
      {"a lone continuation byte",
       "\x80"
       "abc",
       L""},
  };
  for (const Case& c : cases) EXPECT_EQ(widenUtf8(c.utf8), c.wide) << c.what;
}

TEST(WinFiles, CacheDirFollowsAppDataAndFallsBackToDriveC) {
  {
    AppDataScope appData(L"C:\\Users\\" + kZoeWide + L"\\AppData\\Roaming");
    EXPECT_EQ(cacheDir(), "C:\\Users\\" + kZoeUtf8 + "\\AppData\\Roaming/Quivern Machines/Live Effects/");
  }
  {
    AppDataScope appData(std::nullopt);
    EXPECT_EQ(cacheDir(), "C:/Quivern Machines/Live Effects/");
  }
}

TEST(WinFiles, MkdirsMakesEveryLevelWithADrivePrefixAndMixedSeparators) {
  TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  ASSERT_EQ(tmp.path()[1], L':');  // a drive-letter path, as APPDATA is
  mkdirs(utf8(tmp.path()) + "\\" + kZoeUtf8 + "/a\\b/c/");
  std::wstring level = tmp.path() + L"\\" + kZoeWide;
  for (const wchar_t* next : {L"", L"\\a", L"\\b", L"\\c"}) {
    level += next;
    EXPECT_TRUE(isFolder(level));
  }
  // A path that ends in a file name makes the folders above the file only.
  mkdirs(utf8(tmp.path()) + "/d\\log.txt");
  EXPECT_TRUE(isFolder(tmp.path() + L"\\d"));
  EXPECT_FALSE(isFolder(tmp.path() + L"\\d\\log.txt"));

  // The cache folder with APPDATA unset: on drive C itself.
  AppDataScope appData(std::nullopt);
  mkdirs(cacheDir());
  EXPECT_TRUE(isFolder(L"C:\\Quivern Machines\\Live Effects"));
}

TEST(WinFiles, LogCacheAndReadAnyUnderANonAsciiAppData) {
  TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  std::wstring roaming = tmp.path() + L"\\" + kZoeWide + L"\\Roaming";
  std::wstring cache = roaming + L"\\Quivern Machines\\Live Effects";
  AppDataScope appData(roaming);

  // The log makes the folder and the file under the converted name.
  flog("new qv.fx~ (%d files carried)", 28);
  std::string log = readWide(cache + L"\\log.txt");
  EXPECT_NE(log.find("  new qv.fx~ (28 files carried)\n"), std::string::npos) << log;

  // An effect file in the cache is found by readAny.
  const std::string path = "public/effects/fx/fx-950-cached.js";
  EXPECT_EQ(readAny(path), "");
  std::string dir = cacheDir() + "effects/fx/";
  mkdirs(dir);
  ASSERT_TRUE(writeFileWhole(dir, "fx-950-cached.js", "// cached copy\n"));
  EXPECT_TRUE(isFile(cache + L"\\effects\\fx\\fx-950-cached.js"));
  EXPECT_EQ(readAny(path), "// cached copy\n");

  // Replaced whole, and no temporary file is left beside it.
  ASSERT_TRUE(writeFileWhole(dir, "fx-950-cached.js", "// newer copy\n"));
  EXPECT_EQ(readAny(path), "// newer copy\n");
  EXPECT_EQ(listFolder(cache + L"\\effects\\fx"), std::vector<std::wstring>{L"fx-950-cached.js"});
}

// A cached file is read from below the cache folder, in subfolders too,
// and never through a reparse point (a symbolic link) at the file, where
// the system lets the test make one.
TEST(WinFiles, CachedFilesAreNotReadThroughLinks) {
  TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  AppDataScope appData(tmp.path());
  std::string dir = cacheDir() + "effects/fx/";
  mkdirs(dir + "sub/");
  ASSERT_TRUE(writeFileWhole(dir + "sub/", "ok.js", "sub ok"));
  EXPECT_EQ(readAny("public/effects/fx/sub/ok.js"), "sub ok");

  const std::string outside = utf8(tmp.path()) + "\\";
  ASSERT_TRUE(writeFileWhole(outside, "outside.js", "from outside"));
  std::wstring link = widenUtf8(dir + "fx-001-hill-signals.js");
  std::wstring target = widenUtf8(outside + "outside.js");
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), 0x2 /* unprivileged */))
    GTEST_SKIP() << "no symbolic links here";
  // Only where a plain open follows the link does the test show anything
  // (Wine 8 makes the link but does not follow it).
  std::FILE* plain = openFileUtf8(dir + "fx-001-hill-signals.js", "rb");
  char buf[32] = {};
  size_t n = plain ? std::fread(buf, 1, sizeof buf, plain) : 0;
  if (plain) std::fclose(plain);
  if (std::string(buf, n) != "from outside") GTEST_SKIP() << "symbolic links are not followed here";
  EXPECT_NE(readAny("public/effects/fx/fx-001-hill-signals.js"), "from outside");
}

TEST(WinFiles, ANameThatIsNotUtf8IsAMissingFile) {
  TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  std::string dir = utf8(tmp.path()) + "\\";
  EXPECT_EQ(openFileUtf8(dir + "bad\xff.txt", "wb"), nullptr);
  EXPECT_EQ(openFileUtf8(dir + "bad\xc3", "wb"), nullptr);
  EXPECT_EQ(openFileUtf8(dir + std::string("cut\0short.txt", 14), "wb"), nullptr);
  EXPECT_TRUE(listFolder(tmp.path()).empty());

  // Through readAny: not found.
  AppDataScope appData(tmp.path());
  EXPECT_EQ(readAny("public/effects/fx/fx-\xff.js"), "");

  // A good name opens, writes and reads back.
  std::FILE* f = openFileUtf8(dir + kZoeUtf8 + ".txt", "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("ok", f);
  std::fclose(f);
  EXPECT_EQ(readWide(tmp.path() + L"\\" + kZoeWide + L".txt"), "ok");
}

// Whether a file written aside can be put in a place is told before any
// file of the run is renamed: a place holding nothing or a plain file can
// take it; one holding a folder, a read-only file (which the rename may not
// replace) or a device (nul is the device in every folder, with any
// extension) cannot.
TEST(WinFiles, OnlyAPlaceWithNothingOrAPlainFileCanTakeAFile) {
  TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  const std::wstring dir = tmp.path() + L"\\fx";
  struct Case {
    const wchar_t* name;
    enum { Nothing, File, ReadOnly, Folder } there;
    bool free;
  };
  const Case cases[] = {
      {L"free.js", Case::Nothing, true},     {L"plain.js", Case::File, true}, {L"kept.js", Case::ReadOnly, false},
      {L"folder.js", Case::Folder, false},   {L"nul", Case::Nothing, false},  {L"nul.js", Case::Nothing, false},
      {L"NUL.tar.js", Case::Nothing, false},
  };
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  for (const Case& c : cases) {
    std::wstring path = dir + L"\\" + c.name;
    if (c.there == Case::File || c.there == Case::ReadOnly) {
      ASSERT_TRUE(writeWide(path, "in place"));
    }
    if (c.there == Case::ReadOnly) {
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    if (c.there == Case::Folder) {
      ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    }
  }
  WriteFolder folder;
  ASSERT_TRUE(folder.open(utf8(tmp.path()), "fx"));
  for (const Case& c : cases) {
    FileAside file;
    ASSERT_TRUE(file.open(folder, utf8(c.name))) << utf8(c.name);
    ASSERT_TRUE(file.write("new", 3) && file.finish()) << utf8(c.name);
    EXPECT_EQ(file.placeIsFree(), c.free) << utf8(c.name);
  }
  SetFileAttributesW((dir + L"\\kept.js").c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
}
