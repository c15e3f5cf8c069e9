// Whole updater runs against the loopback server into a throw-away cache
// folder: the device version from the descriptor, which files a run keeps,
// downloads and writes, what it logs, and how it fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackServer.h"
#include "library/files.h"
#include "library/pack.h"
#include "library/sha256.h"
#include "library/updater.h"
#include "tests/common/SmallStack.h"
#include "tests/library/temp_home.h"

namespace fs = std::filesystem;

namespace {

using qvtest::LoopbackServer;
using qvtest::Reply;

const std::string kDescriptorPath = "live/effects-device.json";
const std::string kRegistryPath = "effects/fx/registry.json";

// Effect files a run may fetch; none of them is carried.
const std::string kA = "fx-901-test-a.js";
const std::string kB = "fx-902-test-b.js";
const std::string kC = "fx-903-test-c.js";
const std::string A1 = "QV.effect({ title: 'A', take: 1 });";
const std::string A2 = "QV.effect({ title: 'A', take: 2 });";
const std::string A3 = "QV.effect({ title: 'A', take: 2 }); // altered";
const std::string B1 = "QV.effect({ title: 'B' });";
const std::string C1 = "QV.effect({ title: 'C' });";

// The registry's digest prefix of bytes: the first 16 hex digits.
std::string sha16(const std::string& bytes) { return sha256hex(bytes).substr(0, 16); }

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// text as a JSON string literal.
std::string json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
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

std::string entry(const std::string& file, const std::string& sha) {
  return "{\"id\": \"x\", \"no\": 1, \"title\": \"X\", \"file\": " + json(file) + ", \"sha\": " + json(sha) + "}";
}

std::string registryOf(const std::vector<std::string>& entries) {
  std::string out = "{\"effects\": [";
  for (size_t i = 0; i < entries.size(); i++) out += (i ? ",\n  " : "\n  ") + entries[i];
  return out + "\n]}\n";
}

// The log's messages, each line without its time stamp and two spaces.
std::vector<std::string> logMessages() {
  std::vector<std::string> out;
  std::istringstream in(qvtest::slurp(cacheDir() + "log.txt"));
  const size_t stamp = std::string("2026-01-01 00:00:00  ").size();
  for (std::string line; std::getline(in, line);) out.push_back(line.size() >= stamp ? line.substr(stamp) : line);
  return out;
}

std::string fetchedLine(int n) {
  return "site: registry fetched, " + std::to_string(n) + " effect file(s) new or changed";
}

// Every file in the cache's effect folder, by name, with its bytes.
std::map<std::string, std::string> cacheFiles() {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cacheDir() + "effects/fx", ec))
    out[e.path().filename().string()] = e.is_regular_file() ? qvtest::slurp(e.path().string()) : "<folder>";
  return out;
}

class UpdaterRun : public TempHome {
protected:
  void cache(const std::string& name, const std::string& bytes) { qvtest::spill(cachedEffect(name), bytes); }
  static void run(const LoopbackServer& server) { updateEffectsFrom(server.base(), FetchTimes{}); }
};

// --- the device version ---------------------------------------------------------

TEST_F(UpdaterRun, ReadsTheDeviceVersionFromTheDescriptor) {
  struct Case {
    std::string descriptor;
    int latest;
    std::string text;  // as the log line shows it
  };
  const Case cases[] = {
      {R"({"version": "3.1"})", 3001, "3.1"},
      {R"({"version": 3.1})", 3001, "3.1"},
      {R"({"version": 3.10})", 3001, "3.1"},  // a number prints in its shortest form
      {R"({"version": "3"})", 3000, "3"},
      {R"({"version": 3})", 3000, "3"},
      {R"({"version": "3.0"})", 3000, "3.0"},
      {R"({"version": 3.0})", 3000, "3"},
      {R"({"version": 4})", 4000, "4"},
      {R"({"version": "3.1.4"})", 3001, "3.1.4"},
      {R"({"version": " 3.2 beta"})", 3002, " 3.2 beta"},
      {R"({"version": "3."})", 3000, "3."},
      {R"({"version": "v3.1"})", 0, "v3.1"},
      {R"({"version": "three"})", 0, "three"},
      {R"({"version": true})", 0, "true"},
      {R"({"version": null})", 0, ""},
      {R"({"name": "qv.fx~"})", 0, ""},
      {R"([3, 1])", 0, ""},
      {R"(null)", 0, ""},
      // Parsed as data, never run: a script, or JSON with trailing script, is no descriptor.
      {R"({version: "3.1"})", 0, ""},
      {R"(({"version": (function () { return "9.9"; })()}))", 0, ""},
      // Numbers past an int are no version (and never overflow the scale).
      {R"({"version": "99999999999.1"})", 0, "99999999999.1"},
      {R"({"version": "2147484.0"})", 0, "2147484.0"},
      {R"({"version": "3.99999999999"})", 3000, "3.99999999999"},
      {R"({"version": "2147483.647"})", INT_MAX, "2147483.647"},
  };
  for (const Case& c : cases) {
    fs::remove(cacheDir() + "log.txt");
    gLatestDevice = -1;
    LoopbackServer server({{kDescriptorPath, {200, c.descriptor}}});
    ASSERT_TRUE(server.ok());
    run(server);
    EXPECT_EQ(gLatestDevice.load(), c.latest) << c.descriptor;
    EXPECT_EQ(logMessages(), std::vector<std::string>{"site: device 3 here, " + c.text + " on the site"})
        << c.descriptor;
    EXPECT_TRUE(server.asked(kRegistryPath)) << c.descriptor;
  }
}

TEST_F(UpdaterRun, NoDescriptorLeavesTheVersionAloneLogsNothingAndStillTriesTheRegistry) {
  Reply junk;
  junk.junk = true;
  junk.body = R"({"version": "3.1"})";
  const Reply descriptors[] = {{404, R"({"version": "3.1"})"}, {500, ""}, {200, ""}, junk};
  for (const Reply& descriptor : descriptors) {
    gLatestDevice = 1234;
    LoopbackServer server({{kDescriptorPath, descriptor}});
    ASSERT_TRUE(server.ok());
    run(server);
    EXPECT_EQ(gLatestDevice.load(), 1234) << descriptor.status;
    EXPECT_FALSE(fs::exists(cacheDir() + "log.txt")) << descriptor.status;
    EXPECT_TRUE(server.asked(kRegistryPath)) << descriptor.status;
  }
}

// --- whole runs -----------------------------------------------------------------

struct RunCase {
  const char* what;
  std::map<std::string, std::string> cacheBefore;  // effect files in the cache before the run
  std::string registry;                            // the site's registry
  std::map<std::string, std::string> site;         // effect files on the site
  std::map<std::string, std::string> cacheAfter;   // effect files in the cache after it
  bool registryWritten;
  std::vector<std::string> log;
  int newEffects;                 // how much gNewEffects grows
  std::set<std::string> fetched;  // the effect files the run asks the site for
};

TEST_F(UpdaterRun, KeepsMatchingCopiesDownloadsTheRestWritesOnlyWhenAllArrived) {
  ASSERT_NE(upper(sha16(A1)), sha16(A1)) << "the digest needs a letter for the upper-case case";
  const std::string nul("fx-904\0-nul.js", 14);
  const RunCase cases[] = {
      {"every local copy matches: nothing fetched, the registry still written",
       {{kA, A1}, {kB, B1}},
       registryOf({entry(kA, sha16(A1)), entry(kB, sha16(B1))}),
       {{kA, A2}, {kB, B1}},
       {{kA, A1}, {kB, B1}},
       true,
       {fetchedLine(0)},
       0,
       {}},
      {"one changed effect: exactly that file and the registry",
       {{kA, A1}, {kB, B1}},
       registryOf({entry(kA, sha16(A2)), entry(kB, sha16(B1))}),
       {{kA, A2}, {kB, B1}},
       {{kA, A2}, {kB, B1}},
       true,
       {fetchedLine(1)},
       1,
       {kA}},
      {"a new effect without a local copy, and a changed one",
       {{kA, A1}},
       registryOf({entry(kC, sha16(C1)), entry(kA, sha16(A2))}),
       {{kA, A2}, {kC, C1}},
       {{kA, A2}, {kC, C1}},
       true,
       {fetchedLine(2)},
       2,
       {kA, kC}},
      {"a download that does not match its sha: nothing written at all",
       {{kA, A1}},
       registryOf({entry(kC, sha16(C1)), entry(kA, sha16(A2))}),
       {{kA, A3}, {kC, C1}},
       {{kA, A1}},
       false,
       {},
       0,
       {kA, kC}},
      {"a later download that fails: the earlier ones are not written either",
       {},
       registryOf({entry(kA, sha16(A2)), entry(kB, sha16(B1)), entry(kC, sha16(C1))}),
       {{kA, A2}, {kC, C1}},
       {},
       false,
       {},
       0,
       {kA, kB}},
      {"no sha and no local copy: the download cannot be checked",
       {},
       registryOf({entry(kC, "")}),
       {{kC, C1}},
       {},
       false,
       {},
       0,
       {kC}},
      {"no sha but a local copy: kept",
       {{kB, B1}},
       registryOf({entry(kB, "")}),
       {{kB, C1}},
       {{kB, B1}},
       true,
       {fetchedLine(0)},
       0,
       {}},
      {"an upper-case sha: neither kept nor accepted",
       {{kA, A1}},
       registryOf({entry(kA, upper(sha16(A1)))}),
       {{kA, A1}},
       {{kA, A1}},
       false,
       {},
       0,
       {kA}},
      {"a sha longer than a digest matches nothing",
       {{kA, A1}},
       registryOf({entry(kA, sha256hex(A1) + "0")}),
       {{kA, A1}},
       {{kA, A1}},
       false,
       {},
       0,
       {kA}},
      {"a whole digest and a short prefix both match",
       {{kA, A1}, {kB, B1}},
       registryOf({entry(kA, sha256hex(A1)), entry(kB, sha256hex(B1).substr(0, 3))}),
       {},
       {{kA, A1}, {kB, B1}},
       true,
       {fetchedLine(0)},
       0,
       {}},
      {"names that could leave the folder are ignored, even when missing",
       {},
       registryOf({entry("..", sha16(C1)), entry("../" + kC, sha16(C1)), entry("sub/" + kC, sha16(C1)),
                   entry("sub\\" + kC, sha16(C1)), entry("c:" + kC, sha16(C1)), entry(".", sha16(C1)),
                   entry("..." + kC, sha16(C1)), entry(nul, sha16(C1)), entry(kC, sha16(C1))}),
       {{kC, C1}},
       {{kC, C1}},
       true,
       {fetchedLine(1)},
       1,
       {kC}},
      {"a name that begins with a dot, or whose part before the first dot is a Windows device, is a bad entry",
       {},
       registryOf({entry(".fx.Ab12Cd", sha16(C1)), entry(".hidden.js", sha16(C1)), entry("nul", sha16(C1)),
                   entry("NUL.js", sha16(C1)), entry("Con.tar.js", sha16(C1)), entry("aux.js", sha16(C1)),
                   entry("prn", sha16(C1)), entry("com1.js", sha16(C1)), entry("COM9", sha16(C1)),
                   entry("lpt1.js", sha16(C1)), entry("Lpt9.x.js", sha16(C1)), entry(kC, sha16(C1)),
                   entry("com10.js", sha16(B1)), entry("console.js", sha16(B1)), entry("fx.nul.js", sha16(B1))}),
       {{".fx.Ab12Cd", C1},
        {".hidden.js", C1},
        {"nul", C1},
        {"NUL.js", C1},
        {"Con.tar.js", C1},
        {"aux.js", C1},
        {"prn", C1},
        {"com1.js", C1},
        {"COM9", C1},
        {"lpt1.js", C1},
        {"Lpt9.x.js", C1},
        {kC, C1},
        {"com10.js", B1},
        {"console.js", B1},
        {"fx.nul.js", B1}},
       {{kC, C1}, {"com10.js", B1}, {"console.js", B1}, {"fx.nul.js", B1}},
       true,
       {fetchedLine(4)},
       4,
       {kC, "com10.js", "console.js", "fx.nul.js"}},
      {"an entry without a file, or with a falsy one, gives no line",
       {{kB, B1}},
       "{\"effects\": [{\"sha\": \"" + sha16(C1) + "\"}, {\"file\": \"\", \"sha\": \"" + sha16(C1) +
           "\"}, {\"file\": 0}, {\"file\": false}, {\"file\": null}, null, 7, " + entry(kB, sha16(B1)) + "]}",
       {{kC, C1}},
       {{kB, B1}},
       true,
       {fetchedLine(0)},
       0,
       {}},
      {"a file named twice is fetched twice and written once",
       {},
       registryOf({entry(kC, sha16(C1)), entry(kC, sha16(C1))}),
       {{kC, C1}},
       {{kC, C1}},
       true,
       {fetchedLine(1)},
       1,
       {kC}},
  };
  for (const RunCase& c : cases) {
    std::error_code ec;
    fs::remove_all(cacheDir(), ec);
    for (const auto& [name, bytes] : c.cacheBefore) cache(name, bytes);
    LoopbackServer server({{kRegistryPath, {200, c.registry}}});
    ASSERT_TRUE(server.ok());
    for (const auto& [name, bytes] : c.site) server.set("effects/fx/" + name, {200, bytes});
    int before = gNewEffects.load();

    run(server);

    std::map<std::string, std::string> files = cacheFiles();
    bool registryWritten = files.erase("registry.json") > 0;
    EXPECT_EQ(files, c.cacheAfter) << c.what;
    EXPECT_EQ(registryWritten, c.registryWritten) << c.what;
    if (registryWritten) {
      EXPECT_EQ(qvtest::slurp(cachedEffect("registry.json")), c.registry) << c.what;
    }
    EXPECT_EQ(logMessages(), c.log) << c.what;
    EXPECT_EQ(gNewEffects.load() - before, c.newEffects) << c.what;
    std::set<std::string> fetched;
    for (const qvtest::Request& r : server.requests()) {
      if (r.path == kDescriptorPath || r.path == kRegistryPath) continue;
      fetched.insert(r.path.substr(0, 11) == "effects/fx/" ? r.path.substr(11) : r.path);
    }
    EXPECT_EQ(fetched, c.fetched) << c.what;
  }
}

TEST_F(UpdaterRun, ARegistryThatCannotBeFetchedOrReadEndsTheRunSilently) {
  Reply junk;
  junk.junk = true;
  junk.body = registryOf({entry(kC, sha16(C1))});
  Reply loop;
  loop.status = 302;
  loop.location = "/effects/fx/registry.json";
  std::string padded = registryOf({entry(kC, sha16(C1))});
  padded.resize(kMaxFetchBody + 1, ' ');
  struct Case {
    const char* what;
    Reply registry;
  };
  const Case cases[] = {
      {"404", {404, registryOf({entry(kC, sha16(C1))})}},
      {"500", {500, registryOf({entry(kC, sha16(C1))})}},
      {"an empty 200", {200, ""}},
      {"not JSON", {200, "<html>effects</html>"}},
      {"script, not JSON", {200, "{effects: [{file: '" + kC + "', sha: '" + sha16(C1) + "'}]}"}},
      {"a script call", {200, "(function () { return " + registryOf({entry(kC, sha16(C1))}) + "; })()"}},
      {"no effects", {200, "{}"}},
      {"no entries", {200, "{\"effects\": []}"}},
      {"effects not a list", {200, "{\"effects\": " + entry(kC, sha16(C1)) + "}"}},
      {"null", {200, "null"}},
      {"junk on the wire", junk},
      {"a redirect without end", loop},
      {"a body over the cap", {200, padded}},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(cacheDir(), ec);
    LoopbackServer server({{kRegistryPath, c.registry}, {"effects/fx/" + kC, {200, C1}}});
    ASSERT_TRUE(server.ok());
    int before = gNewEffects.load();
    run(server);
    EXPECT_FALSE(fs::exists(cacheDir() + "effects")) << c.what;
    EXPECT_FALSE(fs::exists(cacheDir() + "log.txt")) << c.what;
    EXPECT_EQ(gNewEffects.load(), before) << c.what;
    EXPECT_FALSE(server.asked("effects/fx/" + kC)) << c.what;
  }

  // No server at all.
  updateEffectsFrom(LoopbackServer::absentBase(), FetchTimes{});
  EXPECT_FALSE(fs::exists(cacheDir() + "effects"));
  EXPECT_FALSE(fs::exists(cacheDir() + "log.txt"));
}

TEST_F(UpdaterRun, FollowsARedirectToTheRegistry) {
  std::string registry = registryOf({entry(kC, sha16(C1))});
  Reply moved;
  moved.status = 301;
  moved.location = "/elsewhere/registry.json";
  LoopbackServer server(
      {{kRegistryPath, moved}, {"elsewhere/registry.json", {200, registry}}, {"effects/fx/" + kC, {200, C1}}});
  ASSERT_TRUE(server.ok());
  run(server);
  EXPECT_EQ(qvtest::slurp(cachedEffect("registry.json")), registry);
  EXPECT_EQ(qvtest::slurp(cachedEffect(kC)), C1);
  EXPECT_EQ(logMessages(), std::vector<std::string>{fetchedLine(1)});
}

TEST_F(UpdaterRun, LogsBothLinesOfAFullRun) {
  LoopbackServer server({{kDescriptorPath, {200, R"({"version": "3.1"})"}},
                         {kRegistryPath, {200, registryOf({entry(kC, sha16(C1))})}},
                         {"effects/fx/" + kC, {200, C1}}});
  ASSERT_TRUE(server.ok());
  run(server);
  const std::vector<std::string> expected = {"site: device 3 here, 3.1 on the site",
                                             "site: registry fetched, 1 effect file(s) new or changed"};
  EXPECT_EQ(logMessages(), expected);
  // Each line is the local time, two spaces and the message.
  std::string text = qvtest::slurp(cacheDir() + "log.txt");
  EXPECT_EQ(text.substr(19, 2), "  ");
}

TEST_F(UpdaterRun, NoSiteFetchesNothingAndLogsNothing) {
  LoopbackServer server({{kRegistryPath, {200, registryOf({entry(kC, sha16(C1))})}}});
  ASSERT_TRUE(server.ok());
  updateEffectsFrom("", FetchTimes{});
  if (*kSiteBase == '\0') updateEffects();  // a build without a site
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(cacheDir()));
}

TEST_F(UpdaterRun, TheCarriedRegistryMatchesTheCarriedFiles) {
  // A fresh install whose site still serves the registry it carries
  // downloads nothing.
  std::string registry;
  for (int i = 0; i < kQVPackCount; i++)
    if (std::string(kQVPack[i].path) == "public/effects/fx/registry.json")
      registry.assign(kQVPack[i].data, kQVPack[i].length);
  if (registry.empty()) GTEST_SKIP() << "no registry carried yet";
  LoopbackServer server({{kRegistryPath, {200, registry}}});
  ASSERT_TRUE(server.ok());
  run(server);
  for (const qvtest::Request& r : server.requests()) {
    if (r.path != kDescriptorPath) {
      EXPECT_EQ(r.path, kRegistryPath);
    }
  }
  EXPECT_EQ(qvtest::slurp(cachedEffect("registry.json")), registry);
  EXPECT_EQ(logMessages(), std::vector<std::string>{fetchedLine(0)});
}

// --- writing ---------------------------------------------------------------------

TEST_F(UpdaterRun, AFileThatCannotBeWrittenKeepsTheWholeRunOut) {
  // kA's place is taken by a folder with a file in it, which no file can
  // replace; kC, which could go in, stays out with it.
  cache(kA + "/inside", "x");
  LoopbackServer server({{kRegistryPath, {200, registryOf({entry(kA, sha16(A2)), entry(kC, sha16(C1))})}},
                         {"effects/fx/" + kA, {200, A2}},
                         {"effects/fx/" + kC, {200, C1}}});
  ASSERT_TRUE(server.ok());
  int before = gNewEffects.load();
  run(server);
  EXPECT_FALSE(fs::exists(cachedEffect(kC)));
  EXPECT_TRUE(fs::is_directory(cachedEffect(kA)));
  EXPECT_FALSE(fs::exists(cachedEffect("registry.json")));
  const std::vector<std::string> expected = {"site: could not write " + kA, fetchedLine(0)};
  EXPECT_EQ(logMessages(), expected);
  EXPECT_EQ(gNewEffects.load(), before);
  // Nothing half-made is left behind.
  EXPECT_EQ(cacheFiles(), (std::map<std::string, std::string>{{kA, "<folder>"}}));
}

TEST_F(UpdaterRun, ACacheFolderThatCannotBeMadeWritesNothingAndSaysSo) {
  // A file where the effect folder should be.
  qvtest::spill(cacheDir() + "effects/fx", "in the way");
  const std::string registry = registryOf({entry(kC, sha16(C1))});
  LoopbackServer server({{kRegistryPath, {200, registry}}, {"effects/fx/" + kC, {200, C1}}});
  ASSERT_TRUE(server.ok());
  int before = gNewEffects.load();
  run(server);
  EXPECT_EQ(qvtest::slurp(cacheDir() + "effects/fx"), "in the way");
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"site: could not write effects/fx/", fetchedLine(0)}));
  EXPECT_EQ(gNewEffects.load(), before);
  // The run ends there: nothing is downloaded that could not be kept.
  EXPECT_FALSE(server.asked("effects/fx/" + kC));
}

// A run with the process's files limited to bytes, standing in for a full
// disk; the limit and the signal it raises are put back afterwards.
bool runWithFilesLimitedTo(const LoopbackServer& server, rlim_t bytes) {
  rlimit old{};
  if (getrlimit(RLIMIT_FSIZE, &old) != 0) return false;
  rlimit small = old;
  small.rlim_cur = bytes;
  auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  bool limited = setrlimit(RLIMIT_FSIZE, &small) == 0;
  if (limited) updateEffectsFrom(server.base(), FetchTimes{});
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);
  return limited;
}

// A write cut short (a full disk, here a file size limit) leaves the old
// file whole: the new one is written aside and only then put in its place.
TEST_F(UpdaterRun, AWriteCutShortLeavesTheOldFileWhole) {
  const std::string big(512 * 1024, 'n');
  cache(kA, A1);
  const std::string registry = registryOf({entry(kA, sha16(big))});
  cache("registry.json", "the old registry");
  LoopbackServer server({{kRegistryPath, {200, registry}}, {"effects/fx/" + kA, {200, big}}});
  ASSERT_TRUE(server.ok());
  int before = gNewEffects.load();

  ASSERT_TRUE(runWithFilesLimitedTo(server, 256 * 1024));

  EXPECT_EQ(qvtest::slurp(cachedEffect(kA)), A1);
  EXPECT_EQ(qvtest::slurp(cachedEffect("registry.json")), "the old registry");
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"site: could not write " + kA, fetchedLine(0)}));
  EXPECT_EQ(gNewEffects.load(), before);
  EXPECT_EQ(cacheFiles().size(), 2u);  // no temporary file left
}

// A run is all or nothing: when one file cannot be written whole, the
// others that could are not put in place either, so the cache never holds
// a mix of two runs, and nothing is announced.
TEST_F(UpdaterRun, AWriteCutShortPutsNoneOfTheRunsFilesInPlace) {
  const std::string big(512 * 1024, 'n');
  cache(kA, A1);
  cache(kB, B1);
  cache("registry.json", "the old registry");
  const std::string registry = registryOf({entry(kA, sha16(A2)), entry(kB, sha16(big))});
  LoopbackServer server(
      {{kRegistryPath, {200, registry}}, {"effects/fx/" + kA, {200, A2}}, {"effects/fx/" + kB, {200, big}}});
  ASSERT_TRUE(server.ok());
  int before = gNewEffects.load();

  ASSERT_TRUE(runWithFilesLimitedTo(server, 256 * 1024));

  EXPECT_EQ(cacheFiles(), (std::map<std::string, std::string>{
                              {kA, A1}, {kB, B1}, {"registry.json", "the old registry"}}));  // and no temporary
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"site: could not write " + kB, fetchedLine(0)}));
  EXPECT_EQ(gNewEffects.load(), before);

  // Without the limit the next run puts both in place.
  fs::remove(cacheDir() + "log.txt");
  run(server);
  EXPECT_EQ(cacheFiles(), (std::map<std::string, std::string>{{kA, A2}, {kB, big}, {"registry.json", registry}}));
  EXPECT_EQ(logMessages(), std::vector<std::string>{fetchedLine(2)});
  EXPECT_EQ(gNewEffects.load(), before + 2);
}

// The run writes and renames only inside folders it opened without
// following links: a link at effects or effects/fx (to a folder outside
// the cache) ends the run before anything is fetched or written. The
// cache folder itself may be a link: it is the user's own.
TEST_F(UpdaterRun, ALinkOnTheWayToTheEffectFolderEndsTheRunAndNothingIsWrittenOutside) {
  struct Case {
    const char* what;
    std::string link;    // made a link to the outside folder, under the cache folder
    std::string inside;  // the outside folder's part that the effect folder would be
  };
  const Case cases[] = {
      {"effects/fx is a link", "effects/fx", ""},
      {"effects is a link", "effects", "fx/"},
  };
  const std::string registry = registryOf({entry(kA, sha16(A2))});
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(cacheDir(), ec);
    const std::string outside = home_ + "/outside/";
    fs::remove_all(outside, ec);
    qvtest::spill(outside + c.inside + kA, "outside's own");
    fs::create_directories(fs::path(cacheDir() + c.link).parent_path());
    fs::create_directory_symlink(outside, cacheDir() + c.link);
    LoopbackServer server({{kRegistryPath, {200, registry}}, {"effects/fx/" + kA, {200, A2}}});
    ASSERT_TRUE(server.ok());
    int before = gNewEffects.load();

    run(server);

    std::vector<std::string> outsideFiles;
    for (const auto& e : fs::recursive_directory_iterator(outside))
      outsideFiles.push_back(fs::relative(e.path(), outside).string());
    std::sort(outsideFiles.begin(), outsideFiles.end());
    std::vector<std::string> expected = {c.inside + kA};
    if (!c.inside.empty()) expected.insert(expected.begin(), "fx");
    EXPECT_EQ(outsideFiles, expected) << c.what;
    EXPECT_EQ(qvtest::slurp(outside + c.inside + kA), "outside's own") << c.what;
    EXPECT_TRUE(fs::is_symlink(cacheDir() + c.link)) << c.what;
    EXPECT_EQ(logMessages(), (std::vector<std::string>{"site: could not write effects/fx/", fetchedLine(0)})) << c.what;
    EXPECT_EQ(gNewEffects.load(), before) << c.what;
    EXPECT_FALSE(server.asked("effects/fx/" + kA)) << c.what;
  }

  // The cache folder reached through a link of the user's: written as usual.
  std::error_code ec;
  fs::remove_all(cacheDir(), ec);
  const std::string elsewhere = home_ + "/elsewhere";
  fs::create_directories(elsewhere);
  std::string cache = cacheDir();
  cache.pop_back();
  fs::create_directories(fs::path(cache).parent_path());
  fs::create_directory_symlink(elsewhere, cache);
  LoopbackServer server({{kRegistryPath, {200, registry}}, {"effects/fx/" + kA, {200, A2}}});
  ASSERT_TRUE(server.ok());
  run(server);
  EXPECT_EQ(qvtest::slurp(elsewhere + "/effects/fx/" + kA), A2);
  EXPECT_EQ(logMessages(), std::vector<std::string>{fetchedLine(1)});
}

// A link in a file's own place is replaced by the new file; what it
// pointed at is never written.
TEST_F(UpdaterRun, ALinkInAFilesPlaceIsReplacedNotWrittenThrough) {
  const std::string outside = home_ + "/outside.js";
  qvtest::spill(outside, "outside's own");
  fs::create_directories(cacheDir() + "effects/fx");
  fs::create_symlink(outside, cachedEffect(kA));
  LoopbackServer server({{kRegistryPath, {200, registryOf({entry(kA, sha16(A2))})}}, {"effects/fx/" + kA, {200, A2}}});
  ASSERT_TRUE(server.ok());
  run(server);
  EXPECT_FALSE(fs::is_symlink(cachedEffect(kA)));
  EXPECT_EQ(qvtest::slurp(cachedEffect(kA)), A2);
  EXPECT_EQ(qvtest::slurp(outside), "outside's own");
}

// A process that ends mid-download leaves its temporary file behind; the
// next run clears such leftovers: plain files in the effect folder whose
// names are exactly the temporaries' pattern (a dot, a name, a dot and six
// letters or digits), however fresh, since under the run lock no other run
// is writing. Nothing else is touched, and no link is followed.
TEST_F(UpdaterRun, ARunClearsTheTemporaryFilesAnEndedRunLeft) {
  const std::string fx = cacheDir() + "effects/fx/";
  const std::string outside = home_ + "/outside.js";
  qvtest::spill(outside, "outside's own");
  const timespec longAgo[2] = {{time(nullptr) - 2 * 3600, 0}, {time(nullptr) - 2 * 3600, 0}};
  struct Leftover {
    std::string path;
    enum { File, Folder, Link } kind;
    bool old;      // untouched for two hours
    bool cleared;  // what the run does with it
  };
  const Leftover leftovers[] = {
      {fx + "." + kA + ".Ab12Cd", Leftover::File, true, true},
      {fx + ".registry.json.000000", Leftover::File, true, true},
      {fx + "." + kC + ".zzZZ99", Leftover::File, true, true},
      {fx + "." + kB + ".Qw12Er", Leftover::File, false, true},  // written a moment ago
      {fx + "." + kA + ".Ab12C", Leftover::File, true, false},
      {fx + "." + kA + ".Ab12Cde", Leftover::File, true, false},
      {fx + "." + kA + ".Ab-2Cd", Leftover::File, true, false},
      {fx + kA + ".Ab12Cd", Leftover::File, true, false},
      {fx + "..Ab12Cd", Leftover::File, true, false},
      {fx + ".Ab12Cd", Leftover::File, true, false},
      {fx + ".sub.Ab12Cd", Leftover::Folder, true, false},
      {fx + ".link.Ab12Cd", Leftover::Link, true, false},
      {fx + ".fresh-link.Ab12Cd", Leftover::Link, false, false},
      {cacheDir() + "effects/." + kA + ".Ab12Cd", Leftover::File, true, false},
      {cacheDir() + "." + kA + ".Ab12Cd", Leftover::File, true, false},
  };
  for (const Leftover& l : leftovers) {
    if (l.kind == Leftover::File) qvtest::spill(l.path, "left");
    if (l.kind == Leftover::Folder) fs::create_directories(l.path);
    if (l.kind == Leftover::Link) fs::create_symlink(outside, l.path);
    if (l.old) {
      ASSERT_EQ(utimensat(AT_FDCWD, l.path.c_str(), longAgo, AT_SYMLINK_NOFOLLOW), 0) << l.path;
    }
  }
  LoopbackServer server({{kRegistryPath, {200, registryOf({entry(kC, sha16(C1))})}}, {"effects/fx/" + kC, {200, C1}}});
  ASSERT_TRUE(server.ok());
  run(server);
  for (const Leftover& l : leftovers) EXPECT_EQ(fs::exists(fs::symlink_status(l.path)), !l.cleared) << l.path;
  EXPECT_EQ(qvtest::slurp(outside), "outside's own");
  EXPECT_EQ(qvtest::slurp(cachedEffect(kC)), C1);
  EXPECT_EQ(logMessages(), std::vector<std::string>{fetchedLine(1)});
}

// --- one run at a time ------------------------------------------------------------

const std::string kBusyLine = "site: another run holds update.lock; this one does nothing";

// Sets back the times of every file in folder by seconds, as if that long
// had passed since anything wrote them.
void age(const std::string& folder, long seconds) {
  for (const auto& e : fs::directory_iterator(folder)) {
    struct stat st;
    ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
    const timespec then[2] = {{st.st_atime - seconds, 0}, {st.st_mtime - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, e.path().c_str(), then, AT_SYMLINK_NOFOLLOW), 0) << e.path();
  }
}

// A run on a thread of its own, held at one of its downloads; let go and
// waited for at the end of the scope, also when the test stops early.
struct HeldRun {
  std::shared_ptr<qvtest::Hold> hold = std::make_shared<qvtest::Hold>();
  std::thread thread;

  void start(const std::string& base) {
    // No stall limit it could meet while the test holds it.
    thread = std::thread([this, base] {
      updateEffectsFrom(base, FetchTimes{15, 3600});
      hold->end();
    });
  }
  void finish() {
    hold->open();
    if (thread.joinable()) thread.join();
  }
  ~HeldRun() { finish(); }
};

// A run keeps each finished download aside until the last one has arrived,
// and a download takes as long as it keeps trickling. Another run that
// starts meanwhile (a second host starting the device) leaves those files
// alone however old they look, and writes nothing: the first run puts all
// of its files in place.
TEST_F(UpdaterRun, ARunUnderWayKeepsItsDownloadsWhenAnotherStarts) {
  cache("registry.json", "the old registry");
  const std::string registry = registryOf({entry(kA, sha16(A2)), entry(kB, sha16(B1)), entry(kC, sha16(C1))});
  HeldRun first;
  Reply held(200, C1);
  held.hold = first.hold;
  LoopbackServer siteOfFirst({{kRegistryPath, {200, registry}},
                              {"effects/fx/" + kA, {200, A2}},
                              {"effects/fx/" + kB, {200, B1}},
                              {"effects/fx/" + kC, held}});
  LoopbackServer siteOfSecond(
      {{kRegistryPath, {200, registryOf({entry(kA, sha16(A1))})}}, {"effects/fx/" + kA, {200, A1}}});
  ASSERT_TRUE(siteOfFirst.ok() && siteOfSecond.ok());
  int before = gNewEffects.load();

  first.start(siteOfFirst.base());
  ASSERT_TRUE(first.hold->waitReached());  // kA and kB are aside, kC under way
  age(cacheDir() + "effects/fx", 2 * 3600);
  updateEffectsFrom(siteOfSecond.base(), FetchTimes{});
  EXPECT_FALSE(siteOfSecond.asked("effects/fx/" + kA));
  first.finish();

  EXPECT_EQ(cacheFiles(), (std::map<std::string, std::string>{
                              {kA, A2}, {kB, B1}, {kC, C1}, {"registry.json", registry}}));  // and no temporary
  EXPECT_EQ(logMessages(), (std::vector<std::string>{kBusyLine, fetchedLine(3)}));
  EXPECT_EQ(gNewEffects.load() - before, 3);
}

// The lock is the system's, on a file in the cache folder: a run in
// another process (here a child that only takes the lock) keeps this one
// out, and the lock goes with that process, however it ends.
TEST_F(UpdaterRun, ALockHeldByAnotherProcessKeepsARunOutUntilThatProcessEnds) {
  const std::string leftover = cacheDir() + "effects/fx/." + kB + ".Qw12Er";
  qvtest::spill(leftover, "the other process's download");
  const std::string lockPath = cacheDir() + "update.lock";
  int ready[2], quit[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(quit), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls here: the child of a process with threads.
    close(ready[0]);
    close(quit[1]);
    int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    char c = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    if (read(quit[0], &c, 1) < 0) _exit(1);
    _exit(0);  // with the lock still taken: the system lets go of it
  }
  close(ready[1]);
  close(quit[0]);
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  ASSERT_EQ(taken, 'y');

  const std::string registry = registryOf({entry(kC, sha16(C1))});
  LoopbackServer server({{kRegistryPath, {200, registry}}, {"effects/fx/" + kC, {200, C1}}});
  ASSERT_TRUE(server.ok());
  int before = gNewEffects.load();
  run(server);
  EXPECT_EQ(logMessages(), std::vector<std::string>{kBusyLine});
  EXPECT_EQ(cacheFiles(), (std::map<std::string, std::string>{{"." + kB + ".Qw12Er", "the other process's download"}}));
  EXPECT_FALSE(server.asked("effects/fx/" + kC));
  EXPECT_EQ(gNewEffects.load(), before);

  close(quit[1]);  // the child ends
  close(ready[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove(cacheDir() + "log.txt");
  run(server);
  EXPECT_EQ(logMessages(), std::vector<std::string>{fetchedLine(1)});
  EXPECT_EQ(cacheFiles(), (std::map<std::string, std::string>{{kC, C1}, {"registry.json", registry}}));
  EXPECT_EQ(gNewEffects.load(), before + 1);
}

// The lock file is opened as the plain file it must be: a link there (to a
// file or to nothing), a folder or a pipe is never followed, opened or
// made, and the run writes nothing, as when the effect folder cannot be
// made.
TEST_F(UpdaterRun, ALockFileThatIsNoPlainFileKeepsTheRunOut) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const std::string outside = home_ + "/outside";
  const Case cases[] = {
      {"a link to a file", [&](const std::string& p) { fs::create_symlink(outside, p); }},
      {"a link to nothing", [&](const std::string& p) { fs::create_symlink(home_ + "/nothing", p); }},
      {"a folder", [](const std::string& p) { fs::create_directory(p); }},
      {"a pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
  };
  const std::string registry = registryOf({entry(kC, sha16(C1))});
  for (const Case& c : cases) {
    std::error_code ec;
    fs::remove_all(cacheDir(), ec);
    qvtest::spill(outside, "outside's own");
    const std::string leftover = cacheDir() + "effects/fx/." + kB + ".Qw12Er";
    qvtest::spill(leftover, "left");
    c.make(cacheDir() + "update.lock");
    LoopbackServer server({{kRegistryPath, {200, registry}}, {"effects/fx/" + kC, {200, C1}}});
    ASSERT_TRUE(server.ok());
    int before = gNewEffects.load();
    run(server);
    EXPECT_EQ(logMessages(), (std::vector<std::string>{"site: could not write update.lock", fetchedLine(0)})) << c.what;
    EXPECT_TRUE(fs::exists(leftover)) << c.what;
    EXPECT_FALSE(server.asked("effects/fx/" + kC)) << c.what;
    EXPECT_EQ(gNewEffects.load(), before) << c.what;
    EXPECT_EQ(qvtest::slurp(outside), "outside's own") << c.what;
    EXPECT_FALSE(fs::exists(home_ + "/nothing")) << c.what;
  }
}

// --- a deep registry -------------------------------------------------------------

// The script engine parses JSON by recursion, a little of the stack per
// level of nesting. A descriptor and a registry of nothing but '[' (2 MiB,
// well inside what a fetch takes) end the run with a log line on a thread
// with the stack a host's thread may have, instead of overflowing it.
TEST_F(UpdaterRun, ADeeplyNestedRegistryEndsTheRunOnASmallStack) {
  const std::string deep(size_t(2) << 20, '[');
  LoopbackServer server({{kDescriptorPath, {200, "{\"version\": " + deep}},
                         {kRegistryPath, {200, deep}},
                         {"effects/fx/" + kC, {200, C1}}});
  ASSERT_TRUE(server.ok());
  gLatestDevice = -1;
  int before = gNewEffects.load();
  ASSERT_TRUE(qvtest::runOnStack(qvtest::kSmallStackBytes, [&] { run(server); }));
  EXPECT_EQ(gLatestDevice.load(), 0);
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"site: device 3 here,  on the site",
                                                     "site: registry nested deeper than 16 levels, not read"}));
  EXPECT_FALSE(fs::exists(cacheDir() + "effects"));
  EXPECT_FALSE(server.asked("effects/fx/" + kC));
  EXPECT_EQ(gNewEffects.load(), before);
}

// A page reading an effect file while a run replaces it sees the old file
// or the new one, never a part of either.
TEST_F(UpdaterRun, AReaderSeesTheOldFileOrTheNewOneNeverAPart) {
  const std::string oldBytes(300 * 1024, 'o');
  const std::string newBytes(200 * 1024, 'n');
  cache(kA, oldBytes);
  LoopbackServer server;
  ASSERT_TRUE(server.ok());

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    do {
      std::string got = readAny("public/effects/fx/" + kA);
      if (got != oldBytes && got != newBytes) torn++;
      reads++;
    } while (!stop);
  });
  // The runs start only once the reader is reading.
  while (reads.load() == 0) std::this_thread::yield();
  for (int i = 0; i < 12; i++) {
    const std::string& next = i % 2 ? oldBytes : newBytes;
    server.set(kRegistryPath, {200, registryOf({entry(kA, sha16(next))})});
    server.set("effects/fx/" + kA, {200, next});
    updateEffectsFrom(server.base(), FetchTimes{});
    EXPECT_EQ(qvtest::slurp(cachedEffect(kA)), next);
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
