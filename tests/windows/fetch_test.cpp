// The WinHTTP fetch against a loopback server: what counts as a fetched
// body, the body cap, URLs that do not fit, and the secure flag.
#include "tests/windows/WinLoopback.h"  // winsock2.h before windows.h

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/windows/Fetch.h"

using qvtest::Reply;
using qvtest::WinLoopback;

namespace {

Reply reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply redirect(std::string to) {
  Reply r = reply(301, "");
  r.location = std::move(to);
  return r;
}

// The body of the many-pieces reply: numbered, so order shows.
std::string numbered(int count) {
  std::string s;
  for (int i = 0; i < count; i++) s += "piece " + std::to_string(i) + ";";
  return s;
}

// The shipped limits: no case here waits for one to pass (a refused
// connection and a hang-up end at once), and on a busy machine a shorter
// one could end a fetch the server was merely slow to answer.
const FetchTimes kTimes{};

}  // namespace

TEST(WinFetch, OnlyStatus200WithAWholeBodyIsAFetch) {
  Reply pieces = reply(200, numbered(300));
  pieces.pieces = 300;
  Reply untilClose = reply(200, "read until the server hangs up");
  untilClose.noLength = true;
  WinLoopback server({{"hello", reply(200, "hello, world")},
                      {"missing-page", reply(404, "not here")},
                      {"moved", redirect("/gone")},
                      {"moved-ok", redirect("/hello")},
                      {"empty", reply(200, "")},
                      {"pieces", pieces},
                      {"until-close", untilClose},
                      {"error", reply(500, "broken")}});
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* path;
    bool ok;
    std::string body;
  } cases[] = {
      {"hello", true, "hello, world"},
      {"missing-page", false, ""},
      {"moved", false, ""},  // 301 to a page that is not there: no final 200
      {"moved-ok", true, "hello, world"},
      {"empty", false, ""},
      {"pieces", true, numbered(300)},
      {"until-close", true, "read until the server hangs up"},
      {"error", false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "left over";
    EXPECT_EQ(fetch(server.base() + c.path, out, kTimes), c.ok) << c.path;
    EXPECT_EQ(out, c.body) << c.path;  // emptied first, whatever the outcome
  }
}

TEST(WinFetch, NamesTheDeviceAsItsUserAgent) {
  WinLoopback server({{"ok", reply(200, "x")}});
  ASSERT_TRUE(server.ok());
  std::string out;
  ASSERT_TRUE(fetch(server.base() + "ok", out, kTimes));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].head.find("User-Agent: QuivernEffects-Live/1\r\n"), std::string::npos);
}

TEST(WinFetch, FollowsAFewRedirectsAndNoLoop) {
  std::map<std::string, Reply> routes{
      {"target", reply(200, "arrived")}, {"hop/1", redirect("/target")}, {"loop", redirect("/loop")}};
  for (int i = 2; i <= 8; i++) routes["hop/" + std::to_string(i)] = redirect("/hop/" + std::to_string(i - 1));
  WinLoopback server(routes);
  ASSERT_TRUE(server.ok());
  struct Case {
    std::string path;
    bool ok;
  } cases[] = {
      {"hop/1", true},
      {"hop/" + std::to_string(kMaxRedirects), true},
      {"hop/" + std::to_string(kMaxRedirects + 1), false},
      {"loop", false},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(fetch(server.base() + c.path, out, kTimes), c.ok) << c.path;
    EXPECT_EQ(out, c.ok ? "arrived" : "") << c.path;
  }
}

TEST(WinFetch, NoServerIsAFailure) {
  std::string base;
  {
    WinLoopback gone({});  // a port the system handed out, closed again
    ASSERT_TRUE(gone.ok());
    base = gone.base();
  }
  std::string out;
  EXPECT_FALSE(fetch(base + "nothing", out, kTimes));
}

// The server's sizes are not trusted: whether it names a length or just
// keeps sending, a body past the cap ends the fetch as failed.
TEST(WinFetch, ABodyPastTheCapFails) {
  std::string atCap(kMaxFetchBody, 'x');
  Reply streamed = reply(200, atCap + "y");
  streamed.noLength = true;
  WinLoopback server(
      {{"at-cap", reply(200, atCap)}, {"past-cap", reply(200, atCap + "y")}, {"past-cap-streamed", streamed}});
  ASSERT_TRUE(server.ok());
  std::string out;
  EXPECT_TRUE(fetch(server.base() + "at-cap", out, kTimes));
  EXPECT_EQ(out.size(), kMaxFetchBody);
  EXPECT_FALSE(fetch(server.base() + "past-cap", out, kTimes));
  EXPECT_LE(out.size(), kMaxFetchBody);
  EXPECT_FALSE(fetch(server.base() + "past-cap-streamed", out, kTimes));
  EXPECT_LE(out.size(), kMaxFetchBody);
}

// A host or path cut short would fetch another URL: one that does not fit
// fails before anything is opened, so the server never sees a connection.
TEST(WinFetch, AUrlThatDoesNotFitFailsBeforeAnyConnection) {
  WinLoopback server({{"x", reply(200, "x")}});
  ASSERT_TRUE(server.ok());
  std::string port = std::to_string(server.port());
  struct Case {
    const char* what;
    std::string url;
  } cases[] = {
      {"host of 256 units", "http://" + std::string(256, 'a') + ":" + port + "/x"},
      {"host of 300 units", "http://" + std::string(300, 'b') + "/x"},
      {"path of 2048 units", server.base() + std::string(2047, 'p')},
      {"path and query of 2100 units", server.base() + "x?" + std::string(2100, 'q')},
      {"not UTF-8", server.base() + "\xff"},
      {"not http", "ftp://127.0.0.1:" + port + "/x"},
  };
  for (const Case& c : cases) {
    FetchTrace trace;
    std::string out = "left over";
    EXPECT_FALSE(fetchTraced(c.url, out, kTimes, &trace)) << c.what;
    EXPECT_FALSE(trace.connected) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  EXPECT_EQ(server.connections(), 0);

  // Just inside the buffers: fetched.
  FetchTrace trace;
  std::string out;
  std::string path(2047 - 1, 'p');                                       // with the leading '/', 2047 units
  EXPECT_FALSE(fetchTraced(server.base() + path, out, kTimes, &trace));  // 404, but asked
  EXPECT_TRUE(trace.connected);
  EXPECT_EQ(server.connections(), 1);
}

TEST(WinFetch, SecureFlagExactlyForHttps) {
  WinLoopback server({{"hello", reply(200, "hello")}});
  ASSERT_TRUE(server.ok());
  std::string port = std::to_string(server.port());
  FetchTrace plain;
  std::string out;
  EXPECT_TRUE(fetchTraced("http://127.0.0.1:" + port + "/hello", out, kTimes, &plain));
  ASSERT_TRUE(plain.requestOpened);
  EXPECT_EQ(plain.requestFlags & WINHTTP_FLAG_SECURE, 0u);

  // The loopback server speaks no TLS, so the fetch itself fails; the flag
  // is what the request was opened with.
  FetchTrace secure;
  EXPECT_FALSE(fetchTraced("https://127.0.0.1:" + port + "/hello", out, kTimes, &secure));
  ASSERT_TRUE(secure.requestOpened);
  EXPECT_NE(secure.requestFlags & WINHTTP_FLAG_SECURE, 0u);
}
