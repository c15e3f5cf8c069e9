// The world as a page asks for it through the real environment: a
// want-world message to the parent, answered with a world message once the
// weather request settles, and never where nothing answers the app channel.
#include <string>
#include <vector>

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

// An effect boot evaluates both modules with the other page scripts; they
// stay idle: nothing is asked of the network, and the machine catalogue is
// there for machine pages only.
PAGE_TEST(EffectBoot, LeavesTheCatalogueAndWorldIdle) {
  qvtest::Files files;
  for (const char* path : {"native/core/host.js", "public/themes.js", "public/catalog.js", "public/world.js",
                           "apple/Web/wa-shim.js", "public/kit/kit.js"})
    files.files[path] = qvtest::sourceFile(path);
  files.files["fx/plain.js"] = qvtest::fixture("fx-plain.js");
  qvtest::Page page(files);
  std::vector<std::string> app;
  page.core->appSink = [&](const std::string& s) { app.push_back(s); };
  std::string err;
  ASSERT_TRUE(page.core->bootFile("fx/plain.js", "Plain", err, "{}", "midnight", 1.0, "", 0.5, "{\"no\":1}")) << err;
  for (int i = 0; i < 3; ++i) page.core->tick();
  for (const std::string& request : app) EXPECT_EQ(request.find("\"fetch\""), std::string::npos) << request;
  EXPECT_EQ(page.run("typeof QVCatalog.build + ' ' + typeof QVWorld.get + ' ' + QVWorld.place()"),
            "function function null");
  // The catalogue hashes as the kit does, so seeds agree between the two.
  EXPECT_EQ(
      page.run("['', 'quivern:7', 'bonus:x', '\\u20ac\\ud83c\\udfb5'].every(s => QV.hash(s) === QVCatalog.hash32(s))"),
      "true");
  // The catalogue still works in the booted page.
  EXPECT_EQ(
      page.run("QVCatalog.build({ epoch: '2026-01-05', birth: { tz: 'Europe/Stockholm', time: '06:00' }, genesis: 2,"
               " archetypes: [{ id: 'a', debut: 0, title: 'A' }] }, Date.UTC(2026, 2, 30, 4)).count"),
      "14");
}
