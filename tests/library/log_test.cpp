// The log file: one time-stamped line per call in the cache folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "library/files.h"
#include "library/log.h"
#include "temp_home.h"

namespace fs = std::filesystem;

namespace {

// Local time in the log's own layout, to the second. Fixed width with the largest unit first means
// that comparing two stamps as text compares them in time.
std::string stampNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// "YYYY-MM-DD hh:mm:ss"
bool isStamp(const std::string& s) {
  // A d stands for one digit and other characters must match as they are. Just the shape is
  // tested, so 9999-99-99 99:99:99 would pass.
  const std::string shape = "dddd-dd-dd dd:dd:dd";
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); i++)
    if (shape[i] == 'd' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != shape[i]) return false;
  return true;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops the line feed, and the one that ends the text adds no empty last line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

using Log = TempHome;

TEST_F(Log, LinesAreStampedAndFormatted) {
  // Taken before and after the calls, the two stamps bracket the logged ones, so the test holds
  // even when the second changes midway.
  std::string before = stampNow();
  flog("new qv.fx~ (%d files carried)", 28);
  flog("boot %s at %.0f Hz in %.0f ms (state %d bytes)", "fx-001-hill-signals.js", 48000.0, 12.4, 2);
  // The percent signs are in an argument, not in the format, and must come through without being
  // formatted again.
  flog("page: %s", "mix at 50% (%d stays as written) \xc3\xbc");
  flog("%s", "");
  std::string after = stampNow();

  std::string text = slurp(cacheDir() + "log.txt");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> got = lines(text);
  const std::vector<std::string> messages = {
      "new qv.fx~ (28 files carried)",
      "boot fx-001-hill-signals.js at 48000 Hz in 12 ms (state 2 bytes)",
      "page: mix at 50% (%d stays as written) \xc3\xbc",
      "",
  };
  ASSERT_EQ(got.size(), messages.size());
  for (size_t i = 0; i < got.size(); i++) {
    // 19 characters of stamp and two spaces make 21, which is the whole line for the empty
    // message.
    ASSERT_GE(got[i].size(), 21u) << got[i];
    std::string when = got[i].substr(0, 19);
    EXPECT_TRUE(isStamp(when)) << got[i];
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);
    EXPECT_EQ(got[i].substr(19, 2), "  ");
    EXPECT_EQ(got[i].substr(21), messages[i]);
  }
}

TEST_F(Log, AppendsToWhatIsThere) {
  spill(cacheDir() + "log.txt", "2020-01-01 00:00:00  earlier\n");
  flog("later");
  std::vector<std::string> got = lines(slurp(cacheDir() + "log.txt"));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "2020-01-01 00:00:00  earlier");
  EXPECT_EQ(got[1].substr(19), "  later");
}

TEST_F(Log, RecreatesARemovedCacheFolder) {
  flog("first");
  // Takes the log with it, so the one line expected below shows that flog makes the folder again
  // on a later call.
  fs::remove_all(home_ + "/Library");
  flog("again");
  std::vector<std::string> got = lines(slurp(cacheDir() + "log.txt"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(19), "  again");
}

TEST_F(Log, AnUnwritablePlaceLosesTheLineQuietly) {
  // HOME is a file, so no folder can be made under it.
  spill(home_ + "/file", "x");
  setenv("HOME", (home_ + "/file").c_str(), 1);
  flog("lost %d", 1);
  EXPECT_FALSE(fs::exists(cacheDir()));
}

TEST_F(Log, LongMessagesStayWhole) {
  std::string big(20000, 'z');
  flog("page: %s", big.c_str());
  std::vector<std::string> got = lines(slurp(cacheDir() + "log.txt"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(21), "page: " + big);
}

TEST_F(Log, ThreadsWriteWholeSeparateLines) {
  const int threads = 6, each = 150;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([t] {
      // Length and letter differ by thread, from 200 times a to 450 times f, so a line mixed from
      // two threads cannot match.
      std::string body(200 + t * 50, char('a' + t));
      for (int i = 0; i < each; i++) flog("page: %d %d %s", t, i, body.c_str());
    });
  for (std::thread& th : pool) th.join();

  std::vector<std::string> got = lines(slurp(cacheDir() + "log.txt"));
  ASSERT_EQ(got.size(), size_t(threads * each));
  std::vector<int> next(threads, 0);  // each thread's lines in its own order
  for (const std::string& l : got) {
    // 21 characters of prefix plus the six of "page: " make 27, so the offsets used below lie
    // inside the line.
    ASSERT_GT(l.size(), 27u);
    EXPECT_TRUE(isStamp(l.substr(0, 19))) << l.substr(0, 80);
    int t = -1, i = -1, used = 0;
    // %n stores how many characters were read and is not counted in the result, hence 2. The blank
    // before it skips the space, so used points at the body.
    ASSERT_EQ(std::sscanf(l.c_str() + 19, "  page: %d %d %n", &t, &i, &used), 2) << l.substr(0, 80);
    ASSERT_TRUE(t >= 0 && t < threads) << l.substr(0, 80);
    // Threads may interleave, but the lines of one thread must keep their order with none lost or
    // doubled.
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(l.substr(19 + size_t(used)), std::string(200 + t * 50, char('a' + t)));
  }
}

}  // namespace
