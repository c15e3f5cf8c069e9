// Whole updater runs against the loopback server into a throw-away cache
// folder: the device version from the descriptor, which files a run keeps,
// downloads and writes, what it logs, and how it fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <filesystem>
#include <map>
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
  for (const qvtest::Request& r : server.requests())
    if (r.path != kDescriptorPath) EXPECT_EQ(r.path, kRegistryPath);
  EXPECT_EQ(qvtest::slurp(cachedEffect("registry.json")), registry);
  EXPECT_EQ(logMessages(), std::vector<std::string>{fetchedLine(0)});
}

// --- writing ---------------------------------------------------------------------

TEST_F(UpdaterRun, AFileThatCannotBeWrittenIsNotCountedAndIsLogged) {
  // kA's place is taken by a folder with a file in it, which no file can
  // replace; kC goes in.
  cache(kA + "/inside", "x");
  LoopbackServer server({{kRegistryPath, {200, registryOf({entry(kA, sha16(A2)), entry(kC, sha16(C1))})}},
                         {"effects/fx/" + kA, {200, A2}},
                         {"effects/fx/" + kC, {200, C1}}});
  ASSERT_TRUE(server.ok());
  int before = gNewEffects.load();
  run(server);
  EXPECT_EQ(qvtest::slurp(cachedEffect(kC)), C1);
  EXPECT_TRUE(fs::is_directory(cachedEffect(kA)));
  // The registry stays as it was until every file it names is in place.
  EXPECT_FALSE(fs::exists(cachedEffect("registry.json")));
  const std::vector<std::string> expected = {"site: could not write " + kA, fetchedLine(1)};
  EXPECT_EQ(logMessages(), expected);
  EXPECT_EQ(gNewEffects.load() - before, 1);
  // Nothing half-made is left behind.
  std::map<std::string, std::string> files = cacheFiles();
  EXPECT_EQ(files.size(), 2u);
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
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"site: could not write " + kC, fetchedLine(0)}));
  EXPECT_EQ(gNewEffects.load(), before);

  // With nothing to download, the registry is the file that fails.
  fs::remove(cacheDir() + "log.txt");
  server.set(kRegistryPath, {200, registryOf({entry("..", "")})});
  run(server);
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"site: could not write registry.json", fetchedLine(0)}));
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

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 256 * 1024;
  auto oldSignal = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  run(server);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldSignal);

  EXPECT_EQ(qvtest::slurp(cachedEffect(kA)), A1);
  EXPECT_EQ(qvtest::slurp(cachedEffect("registry.json")), "the old registry");
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"site: could not write " + kA, fetchedLine(0)}));
  EXPECT_EQ(gNewEffects.load(), before);
  EXPECT_EQ(cacheFiles().size(), 2u);  // no temporary file left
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
    while (!stop) {
      std::string got = readAny("public/effects/fx/" + kA);
      if (got != oldBytes && got != newBytes) torn++;
      reads++;
    }
  });
  while (reads.load() == 0) std::this_thread::yield();  // the reader is under way before the runs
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
