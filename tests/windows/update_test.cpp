// A whole updater run on Windows: fetched over WinHTTP from the loopback
// server and written through the wide-character calls into a cache folder
// under an APPDATA whose name is not ASCII. The name rule and the
// whole-or-nothing writes hold here too.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "library/files.h"
#include "library/sha256.h"
#include "library/updater.h"
#include "tests/windows/WinLoopback.h"
#include "tests/windows/WinTestFiles.h"

// After winsock2.h, which must come before windows.h.
#include "tests/common/SmallStack.h"

using namespace qvtest;

namespace {

Reply ok(std::string body) {
  Reply r;
  r.body = std::move(body);
  return r;
}

std::string entry(const std::string& file, const std::string& sha) {
  return "{\"file\": \"" + file + "\", \"sha\": \"" + sha + "\"}";
}

}  // namespace

TEST(WinUpdater, ARunWritesItsFilesUnderANonAsciiAppData) {
  TempDir tmp;
  ASSERT_TRUE(tmp.ok());
  std::wstring roaming = tmp.path() + L"\\Zo\u00eb \u97f3\\Roaming";
  std::wstring fx = roaming + L"\\Quivern Machines\\Live Effects\\effects\\fx";
  AppDataScope appData(roaming);

  const std::string effect = "QV.effect({ title: 'Windows' });";
  const std::string sha = sha256hex(effect).substr(0, 16);
  // Names that would leave the effect folder on Windows are skipped, even
  // though the server has something for them.
  std::string registry = "{\"effects\": [" + entry("fx-904-windows.js", sha) + ", " + entry("..\\\\escape.js", sha) +
                         ", " + entry("sub\\\\fx.js", sha) + ", " + entry("C:fx.js", sha) + "]}";
  WinLoopback server({{"live/effects-device.json", ok("{\"version\": \"3.1\"}")},
                      {"effects/fx/registry.json", ok(registry)},
                      {"effects/fx/fx-904-windows.js", ok(effect)},
                      {"effects/fx/..\\escape.js", ok(effect)},
                      {"effects/fx/sub\\fx.js", ok(effect)},
                      {"effects/fx/C:fx.js", ok(effect)}});
  ASSERT_TRUE(server.ok());

  int before = gNewEffects.load();
  updateEffectsFrom(server.base(), FetchTimes{});
  EXPECT_EQ(gLatestDevice.load(), 3001);
  EXPECT_EQ(gNewEffects.load(), before + 1);

  EXPECT_EQ(readWide(fx + L"\\fx-904-windows.js"), effect);
  EXPECT_EQ(readWide(fx + L"\\registry.json"), registry);
  EXPECT_EQ(readAny("public/effects/fx/fx-904-windows.js"), effect);
  // Only the two files: no temporary left, nothing written elsewhere.
  std::vector<std::wstring> names = listFolder(fx);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"fx-904-windows.js", L"registry.json"}));
  EXPECT_FALSE(isFile(roaming + L"\\Quivern Machines\\Live Effects\\effects\\escape.js"));
  for (const Request& r : server.requests()) EXPECT_EQ(r.path.find('\\'), std::string::npos) << r.path;

  std::string log = readWide(roaming + L"\\Quivern Machines\\Live Effects\\log.txt");
  EXPECT_NE(log.find("site: device 3 here, 3.1 on the site\n"), std::string::npos) << log;
  EXPECT_NE(log.find("site: registry fetched, 1 effect file(s) new or changed\n"), std::string::npos) << log;
}

namespace {

// A cache folder under a fresh APPDATA, with a server offering effects.
struct WinRun {
  TempDir tmp;
  std::wstring cache = tmp.path() + L"\\Quivern Machines\\Live Effects";
  std::wstring fx = cache + L"\\effects\\fx";
  AppDataScope appData{tmp.path()};

  std::string log() const { return readWide(cache + L"\\log.txt"); }
  // Makes the cache folder down to the effect folder; false when it cannot.
  bool makeEffectFolder() const {
    for (const std::wstring& f : {tmp.path() + L"\\Quivern Machines", cache, cache + L"\\effects", fx})
      if (!CreateDirectoryW(f.c_str(), nullptr)) return false;
    return true;
  }
};

const std::string kEffectA = "QV.effect({ title: 'A' });";
const std::string kEffectB = "QV.effect({ title: 'B' });";

std::string sha16(const std::string& bytes) { return sha256hex(bytes).substr(0, 16); }

}  // namespace

// All or nothing: a place that cannot take its file keeps the others out
// too. A folder there fails the rename; so does a read-only file, which
// the place's check must tell before anything is renamed.
TEST(WinUpdater, AFileThatCannotBeWrittenKeepsTheWholeRunOut) {
  struct Case {
    const char* what;
    bool folder;  // else a read-only file
  };
  const Case cases[] = {{"a folder", true}, {"a read-only file", false}};
  for (const Case& c : cases) {
    WinRun run;
    ASSERT_TRUE(run.tmp.ok());
    ASSERT_TRUE(run.makeEffectFolder());
    const std::wstring inTheWay = run.fx + L"\\fx-901-a.js";
    if (c.folder) {
      ASSERT_TRUE(CreateDirectoryW(inTheWay.c_str(), nullptr));
    } else {
      ASSERT_TRUE(writeWide(inTheWay, "the old one"));
      ASSERT_TRUE(SetFileAttributesW(inTheWay.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    const std::string registry =
        "{\"effects\": [" + entry("fx-901-a.js", sha16(kEffectA)) + ", " + entry("fx-902-b.js", sha16(kEffectB)) + "]}";
    WinLoopback server({{"effects/fx/registry.json", ok(registry)},
                        {"effects/fx/fx-901-a.js", ok(kEffectA)},
                        {"effects/fx/fx-902-b.js", ok(kEffectB)}});
    ASSERT_TRUE(server.ok());
    int before = gNewEffects.load();
    updateEffectsFrom(server.base(), FetchTimes{});
    EXPECT_EQ(gNewEffects.load(), before) << c.what;
    EXPECT_EQ(listFolder(run.fx), std::vector<std::wstring>{L"fx-901-a.js"}) << c.what;
    if (c.folder) {
      EXPECT_TRUE(isFolder(inTheWay)) << c.what;
    } else {
      EXPECT_EQ(readWide(inTheWay), "the old one") << c.what;
      SetFileAttributesW(inTheWay.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the folder can go
    }
    EXPECT_NE(run.log().find("site: could not write fx-901-a.js\n"), std::string::npos) << c.what << run.log();
    EXPECT_NE(run.log().find("site: registry fetched, 0 effect file(s) new or changed\n"), std::string::npos)
        << c.what << run.log();
  }
}

// A registry name that Windows opens as a device (nul.js is the device
// nul in every folder) or that begins with a dot (the temporaries' form)
// is a bad entry: never fetched, never written, and the rest of the run
// goes on. Wine knows only nul as a device; the others are refused by name.
TEST(WinUpdater, DeviceNamesAndNamesWithALeadingDotAreBadEntries) {
  WinRun run;
  ASSERT_TRUE(run.tmp.ok());
  const std::vector<std::string> bad = {"nul",     "nul.js", "NUL.tar.js",          "Con.js",    "aux", "prn.js",
                                        "com1.js", "LPT9",   ".fx-903-c.js.4242.0", ".hidden.js"};
  std::string registry = "{\"effects\": [" + entry("fx-901-a.js", sha16(kEffectA));
  std::map<std::string, Reply> routes = {{"effects/fx/fx-901-a.js", ok(kEffectA)}};
  for (const std::string& name : bad) {
    registry += ", " + entry(name, sha16(kEffectB));
    routes["effects/fx/" + name] = ok(kEffectB);
  }
  registry += "]}";
  routes["effects/fx/registry.json"] = ok(registry);
  WinLoopback server(routes);
  ASSERT_TRUE(server.ok());
  int before = gNewEffects.load();
  updateEffectsFrom(server.base(), FetchTimes{});
  EXPECT_EQ(gNewEffects.load(), before + 1);
  std::vector<std::wstring> names = listFolder(run.fx);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"fx-901-a.js", L"registry.json"}));
  EXPECT_EQ(readWide(run.fx + L"\\registry.json"), registry);
  for (const Request& r : server.requests())
    for (const std::string& name : bad) EXPECT_NE(r.path, "effects/fx/" + name);
  EXPECT_NE(run.log().find("site: registry fetched, 1 effect file(s) new or changed\n"), std::string::npos)
      << run.log();
}

// One run at a time: while another run holds the lock file (here the test,
// through a handle of its own, as another process would), a run does
// nothing and says so in one line; once it is let go, the next run clears
// every temporary of its form, however fresh, and writes its files.
TEST(WinUpdater, ARunWhileAnotherHoldsTheLockDoesNothing) {
  WinRun run;
  ASSERT_TRUE(run.tmp.ok());
  ASSERT_TRUE(run.makeEffectFolder());
  const std::wstring leftover = run.fx + L"\\.fx-902-b.js.4242.1";
  ASSERT_TRUE(writeWide(leftover, "written a moment ago"));
  HANDLE lock = CreateFileW((run.cache + L"\\update.lock").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  OVERLAPPED at{};
  ASSERT_TRUE(LockFileEx(lock, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at));

  const std::string registry = "{\"effects\": [" + entry("fx-901-a.js", sha16(kEffectA)) + "]}";
  WinLoopback server({{"effects/fx/registry.json", ok(registry)}, {"effects/fx/fx-901-a.js", ok(kEffectA)}});
  ASSERT_TRUE(server.ok());
  int before = gNewEffects.load();
  updateEffectsFrom(server.base(), FetchTimes{});
  EXPECT_EQ(run.log().find("site: registry fetched"), std::string::npos) << run.log();
  EXPECT_NE(run.log().find("site: another run holds update.lock; this one does nothing\n"), std::string::npos)
      << run.log();
  EXPECT_EQ(listFolder(run.fx), std::vector<std::wstring>{L".fx-902-b.js.4242.1"});
  for (const Request& r : server.requests()) EXPECT_NE(r.path, "effects/fx/fx-901-a.js");
  EXPECT_EQ(gNewEffects.load(), before);

  UnlockFileEx(lock, 0, 1, 0, &at);
  CloseHandle(lock);
  updateEffectsFrom(server.base(), FetchTimes{});
  EXPECT_FALSE(isFile(leftover));
  EXPECT_EQ(readWide(run.fx + L"\\fx-901-a.js"), kEffectA);
  EXPECT_EQ(gNewEffects.load(), before + 1);
}

// The lock file is opened as the plain file it must be: a folder in its
// place keeps the run out, as an effect folder that cannot be made does.
TEST(WinUpdater, ALockFileThatIsAFolderKeepsTheRunOut) {
  WinRun run;
  ASSERT_TRUE(run.tmp.ok());
  ASSERT_TRUE(CreateDirectoryW((run.tmp.path() + L"\\Quivern Machines").c_str(), nullptr));
  for (const std::wstring& f : {run.cache, run.cache + L"\\update.lock"})
    ASSERT_TRUE(CreateDirectoryW(f.c_str(), nullptr));
  const std::string registry = "{\"effects\": [" + entry("fx-901-a.js", sha16(kEffectA)) + "]}";
  WinLoopback server({{"effects/fx/registry.json", ok(registry)}, {"effects/fx/fx-901-a.js", ok(kEffectA)}});
  ASSERT_TRUE(server.ok());
  int before = gNewEffects.load();
  updateEffectsFrom(server.base(), FetchTimes{});
  EXPECT_NE(run.log().find("site: could not write update.lock\n"), std::string::npos) << run.log();
  EXPECT_NE(run.log().find("site: registry fetched, 0 effect file(s) new or changed\n"), std::string::npos)
      << run.log();
  EXPECT_FALSE(isFolder(run.cache + L"\\effects"));
  for (const Request& r : server.requests()) EXPECT_NE(r.path, "effects/fx/fx-901-a.js");
  EXPECT_EQ(gNewEffects.load(), before);
}

// A registry of nothing but '[' (2 MiB) ends the run with a log line on a
// thread whose stack is 512 KiB, less than Windows gives the threads of
// most programs, instead of overflowing it. (Wine reserves at least 1 MiB
// whatever is asked, so there the line is all that shows.)
TEST(WinUpdater, ADeeplyNestedRegistryEndsTheRunOnASmallStack) {
  WinRun run;
  ASSERT_TRUE(run.tmp.ok());
  WinLoopback server({{"effects/fx/registry.json", ok(std::string(size_t(2) << 20, '['))}});
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(runOnStack(kSmallStackBytes, [&] { updateEffectsFrom(server.base(), FetchTimes{}); }));
  EXPECT_NE(run.log().find("site: registry nested deeper than 16 levels, not read\n"), std::string::npos) << run.log();
  EXPECT_FALSE(isFolder(run.cache + L"\\effects"));
}

namespace {

bool isReparsePoint(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Runs the Unix program /bin/<program> with arguments in folder (Wine runs
// Unix programs; Windows has none, and fails here).
bool runUnix(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder) {
  std::wstring path = L"Z:\\bin\\" + program;
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  std::wstring command = program + L" " + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// Wine's handle of a Unix program does not tell when it has ended: what it
// does is waited for instead (for up to ten seconds).
bool waitFor(const std::wstring& link, bool present) {
  for (int i = 0; i < 1000 && isReparsePoint(link) != present; i++) Sleep(10);
  return isReparsePoint(link) == present;
}

// Makes folder\name a symbolic link to target, a folder given relative to
// folder with '/' between names. Wine 8 answers CreateSymbolicLinkW for a
// folder with success and makes nothing; there the Unix ln makes a link,
// which Wine shows as a reparse point.
bool makeFolderLink(const std::wstring& folder, const std::wstring& name, const std::wstring& target) {
  std::wstring link = folder + L"\\" + name;
  std::wstring windowsTarget = target;
  for (wchar_t& c : windowsTarget)
    if (c == L'/') c = L'\\';
  if (CreateSymbolicLinkW(link.c_str(), windowsTarget.c_str(), 0x1 | 0x2 /* a folder, unprivileged */) &&
      isReparsePoint(link))
    return true;
  return runUnix(L"ln", L"-s " + target + L" " + name, folder) && waitFor(link, true);
}

// Removes the link makeFolderLink made, and only the link (Wine's
// RemoveDirectoryW removes the folder a Unix link points at instead).
void removeFolderLink(const std::wstring& folder, const std::wstring& name) {
  std::wstring link = folder + L"\\" + name;
  if (runUnix(L"rm", name, folder))
    waitFor(link, false);
  else
    RemoveDirectoryW(link.c_str());
}

}  // namespace

// A symbolic link at effects\fx ends the run with a log line: nothing is
// fetched, and nothing is written where it points. Where the test can make
// one.
TEST(WinUpdater, ALinkOnTheWayToTheEffectFolderEndsTheRun) {
  WinRun run;
  ASSERT_TRUE(run.tmp.ok());
  std::wstring outside = run.tmp.path() + L"\\outside";
  ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((run.tmp.path() + L"\\Quivern Machines").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(run.cache.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((run.cache + L"\\effects").c_str(), nullptr));
  // effects\fx made a link to the folder outside, three levels up.
  if (!makeFolderLink(run.cache + L"\\effects", L"fx", L"../../../outside")) GTEST_SKIP() << "no folder links here";

  const std::string registry = "{\"effects\": [" + entry("fx-901-a.js", sha16(kEffectA)) + "]}";
  WinLoopback server({{"effects/fx/registry.json", ok(registry)}, {"effects/fx/fx-901-a.js", ok(kEffectA)}});
  ASSERT_TRUE(server.ok());
  int before = gNewEffects.load();
  updateEffectsFrom(server.base(), FetchTimes{});
  EXPECT_EQ(gNewEffects.load(), before);
  EXPECT_TRUE(listFolder(outside).empty());
  EXPECT_NE(run.log().find("site: could not write effects/fx/\n"), std::string::npos) << run.log();
  for (const Request& r : server.requests()) EXPECT_NE(r.path, "effects/fx/fx-901-a.js");
  // The link goes first, so that clearing the folder does not walk through it.
  removeFolderLink(run.cache + L"\\effects", L"fx");
}

// Temporary files a run left when its process ended are cleared by the
// next run, however fresh (under the run lock no other run is writing);
// names of other forms stay.
TEST(WinUpdater, ARunClearsTheTemporaryFilesAnEndedRunLeft) {
  WinRun run;
  ASSERT_TRUE(run.tmp.ok());
  ASSERT_TRUE(run.makeEffectFolder());
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  ULARGE_INTEGER t;
  t.LowPart = now.dwLowDateTime;
  t.HighPart = now.dwHighDateTime;
  t.QuadPart -= 2ULL * 3600 * 10000000;
  const FILETIME longAgo{t.LowPart, t.HighPart};
  struct Leftover {
    std::wstring name;
    bool old;
    bool cleared;
  };
  const Leftover leftovers[] = {
      {L".fx-901-a.js.4242.0", true, true}, {L".registry.json.17.3", true, true}, {L".fx-902-b.js.4242.1", false, true},
      {L".fx-901-a.js.42x.0", true, false}, {L".fx-901-a.js.4242.", true, false}, {L"fx-901-a.js.4242.0", true, false},
      {L"..4242.0", true, false},
  };
  for (const Leftover& l : leftovers) {
    std::wstring path = run.fx + L"\\" + l.name;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    if (l.old) {
      EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &longAgo));
    }
    CloseHandle(h);
  }
  const std::string registry = "{\"effects\": [" + entry("fx-901-a.js", sha16(kEffectA)) + "]}";
  WinLoopback server({{"effects/fx/registry.json", ok(registry)}, {"effects/fx/fx-901-a.js", ok(kEffectA)}});
  ASSERT_TRUE(server.ok());
  updateEffectsFrom(server.base(), FetchTimes{});
  for (const Leftover& l : leftovers) {
    EXPECT_EQ(isFile(run.fx + L"\\" + l.name), !l.cleared) << std::string(l.name.begin(), l.name.end());
  }
  EXPECT_EQ(readWide(run.fx + L"\\fx-901-a.js"), kEffectA);
}
