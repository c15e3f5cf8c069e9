// fetch() against the loopback server: what counts as a fetched body, the
// redirects it follows, the body cap and the two time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "LoopbackServer.h"
#include "library/fetch.h"

namespace {

using qvtest::LoopbackServer;
using qvtest::Reply;

Reply redirect(const std::string& to, int status = 302) {
  Reply r;
  r.status = status;
  r.location = to;
  return r;
}

TEST(Fetch, OnlyStatus200WithABodyIsAFetch) {
  Reply junk;
  junk.junk = true;
  junk.body = "{\"effects\": []}";
  LoopbackServer server({
      {"ok", {200, "body bytes"}},
      {"binary", {200, std::string("a\0b\xff", 4)}},
      {"empty", {200, ""}},
      {"missing", {404, "not here"}},
      {"broken", {500, "oops"}},
      {"created", {201, "made"}},
      {"junk", junk},
  });
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* path;
    bool ok;
    std::string body;
  };
  const Case cases[] = {
      {"ok", true, "body bytes"}, {"binary", true, std::string("a\0b\xff", 4)},
      {"empty", false, ""},       {"missing", false, ""},
      {"broken", false, ""},      {"created", false, ""},
      {"junk", false, ""},        {"not-in-the-table", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "left from before";
    EXPECT_EQ(fetch(server.base() + c.path, out), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(out, c.body) << c.path;
    }
  }
}

TEST(Fetch, NamesTheDeviceAsItsUserAgent) {
  LoopbackServer server({{"ok", {200, "x"}}});
  ASSERT_TRUE(server.ok());
  std::string out;
  ASSERT_TRUE(fetch(server.base() + "ok", out));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].userAgent, "QuivernEffects-Live/1");
}

TEST(Fetch, NoServerIsAFailure) {
  std::string out;
  EXPECT_FALSE(fetch(LoopbackServer::absentBase() + "anything", out));
}

TEST(Fetch, FollowsRedirectsOverTheWebOnlyAndOnlyAFew) {
  LoopbackServer server({{"target", {200, "arrived"}}});
  ASSERT_TRUE(server.ok());
  // A chain of n hops: hop/n -> hop/n-1 -> ... -> hop/1 -> target.
  server.set("hop/1", redirect("/target", 301));
  for (int i = 2; i <= 8; i++) server.set("hop/" + std::to_string(i), redirect("/hop/" + std::to_string(i - 1)));
  server.set("loop", redirect("/loop"));
  server.set("to-file", redirect("file:///etc/hostname"));
  server.set("to-ftp", redirect("ftp://127.0.0.1:" + std::to_string(server.port()) + "/target"));
  server.set("to-absolute", redirect(server.base() + "target", 307));

  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {
      {"hop/1", true},
      {"hop/3", true},
      {"hop/5", true},
      {"to-absolute", true},
      // Past the cap, and a redirect that never ends.
      {"hop/6", false},
      {"hop/8", false},
      {"loop", false},
      // Off the web.
      {"to-file", false},
      {"to-ftp", false},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(fetch(server.base() + c.path, out), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(out, "arrived") << c.path;
    }
  }
  // Only http and https are asked for in the first place.
  std::string out;
  EXPECT_FALSE(fetch("file:///etc/hostname", out));
}

TEST(Fetch, ABodyPastTheCapFails) {
  std::string atCap(kMaxFetchBody, 'x');
  LoopbackServer server({{"at-cap", {200, atCap}}, {"past-cap", {200, atCap + "y"}}});
  ASSERT_TRUE(server.ok());
  std::string out;
  EXPECT_TRUE(fetch(server.base() + "at-cap", out));
  EXPECT_EQ(out.size(), kMaxFetchBody);
  EXPECT_FALSE(fetch(server.base() + "past-cap", out));
  EXPECT_LE(out.size(), kMaxFetchBody);
}

// The updater streams effect files to disk: fetchTo hands the body on in
// pieces, under the same rules as fetch.
TEST(Fetch, FetchToHandsTheBodyOnInPiecesUnderTheSameRules) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = char((i * 131) >> 5);
  std::string atCap(kMaxFetchBody, 'x');
  LoopbackServer server({{"big", {200, big}},
                         {"at-cap", {200, atCap}},
                         {"past-cap", {200, atCap + "y"}},
                         {"empty", {200, ""}},
                         {"missing", {404, "not here"}}});
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* path;
    size_t refuseAfter;  // the sink refuses the piece that would take it past this many bytes
    bool ok;
    const std::string* body;
  };
  const Case cases[] = {
      {"big", SIZE_MAX, true, &big},          {"at-cap", SIZE_MAX, true, &atCap},
      {"past-cap", SIZE_MAX, false, nullptr}, {"empty", SIZE_MAX, false, nullptr},
      {"missing", SIZE_MAX, false, nullptr},  {"big", 100000, false, nullptr},
  };
  for (const Case& c : cases) {
    std::string got;
    int pieces = 0;
    FetchSink sink = [&](const char* data, size_t n) {
      if (n > c.refuseAfter - got.size()) return false;
      got.append(data, n);
      pieces++;
      return true;
    };
    EXPECT_EQ(fetchTo(server.base() + c.path, sink), c.ok) << c.path;
    if (c.body) {
      EXPECT_TRUE(got == *c.body) << c.path;
      EXPECT_GT(pieces, 1) << c.path;
    }
    EXPECT_LE(got.size(), std::min(c.refuseAfter, kMaxFetchBody)) << c.path;
  }
}

TEST(Fetch, CurlWriteRefusesWhatWouldPassTheCap) {
  std::string out(kMaxFetchBody - 3, 'x');
  char data[8] = "abcdefg";
  EXPECT_EQ(curlWrite(data, 1, 3, &out), 3u);
  EXPECT_EQ(out.size(), kMaxFetchBody);
  EXPECT_NE(curlWrite(data, 1, 1, &out), 1u);
  EXPECT_EQ(out.size(), kMaxFetchBody);
  std::string small;
  EXPECT_EQ(curlWrite(data, 2, SIZE_MAX / 2 + 1, &small), 0u);  // size x count overflows
  EXPECT_TRUE(small.empty());
}

// The shipped limits are 15 s to connect and 30 s below 1 byte/s; these two
// cases shorten the stall limit to 2 s so that they run in seconds.
TEST(Fetch, ASlowServerKeepsTheFetchAliveAStalledOneEndsIt) {
  FetchTimes times;
  times.stallSeconds = 2;
  Reply slow;
  slow.body = "trickled";
  slow.trickleMs = 400;  // 2.5 bytes a second for 3.2 s: longer than the limit, never below the rate
  Reply stalled;
  stalled.body = "never all of it";
  stalled.stall = true;
  LoopbackServer server({{"slow", slow}, {"stalled", stalled}});
  ASSERT_TRUE(server.ok());

  std::string out;
  EXPECT_TRUE(fetch(server.base() + "slow", out, times));
  EXPECT_EQ(out, "trickled");
  EXPECT_FALSE(fetch(server.base() + "stalled", out, times));
}

}  // namespace
