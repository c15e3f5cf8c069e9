// The world as a page asks for it through the real environment: a
// want-world message to the parent, answered with a world message once the
// weather request settles, and never where nothing answers the app channel.
#include <string>

#include "tests/page-catalog/CatalogPage.h"

using qvtest::CatalogPage;
using qvtest::Env;

namespace {

const char kListen[] =
    "globalThis.fakeNow = Date.UTC(2026, 0, 12, 9, 30);"
    "Date.now = function () { return globalThis.fakeNow; };"
    "globalThis.got = [];"
    "window.addEventListener('message', function (e) { if (e.data && e.data.qv === 'world') got.push(e.data.data); });";

}  // namespace

PAGE_TEST(WantWorld, AnsweredWithTheWorldOnceTheWeatherComes) {
  CatalogPage p(Env::Host);
  CATALOG_READY(p);
  p.run(kListen);
  p.run("parent.postMessage({ qv: 'want-world' });");
  ASSERT_EQ(p.app.size(), 1u);
  EXPECT_EQ(p.run("got.length"), "0");
  p.reply(p.requestId(0), 200, qvtest::fixture("forecast.json"));
  EXPECT_EQ(p.run("got.length"), "1");
  EXPECT_EQ(p.run("[got[0].city, got[0].hour, got[0].weather.description].join('|')"), "Stockholm|10.5|light snow");
  // A second want within the quarter hour is served from the kept world.
  p.run("fakeNow += 60000; parent.postMessage({ qv: 'want-world' });");
  EXPECT_EQ(p.app.size(), 1u);
  EXPECT_EQ(p.run("got.length === 2 && got[1] === got[0]"), "true");
  EXPECT_TRUE(p.page->lines.empty()) << p.page->lines.front();
}

PAGE_TEST(WantWorld, NothingComesWhereNothingAnswers) {
  CatalogPage p(Env::Host, false);
  CATALOG_READY(p);
  p.run(kListen);
  p.run("parent.postMessage({ qv: 'want-world' });");
  for (int i = 0; i < 5; ++i) p.page->core->tick();
  EXPECT_EQ(p.run("got.length"), "0");
  EXPECT_TRUE(p.page->lines.empty()) << p.page->lines.front();
}
