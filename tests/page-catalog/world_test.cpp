// The world module, run as the page runs it: the weather request over the
// app channel answered with a canned forecast, the city, the local time,
// the sun and the moon, the user's own place and the position lookup.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/page-catalog/CatalogPage.h"

using qvtest::CatalogPage;
using qvtest::Env;

namespace {

// A clock the test sets (Date.now only: the module reads nothing else) and
// a get() whose outcome lands in W or WErr.
const char kHelpers[] =
    "globalThis.fakeNow = Date.UTC(2026, 0, 12, 9, 30);"
    "Date.now = function () { return globalThis.fakeNow; };"
    "globalThis.ask = function () {"
    "  globalThis.W = undefined; globalThis.WErr = undefined;"
    "  QVWorld.get().then(function (w) { globalThis.W = w; }, function (e) { globalThis.WErr = String(e); });"
    "};"
    "globalThis.offline = function () { globalThis.fetch = function () { return Promise.reject(new Error('offline')); "
    "}; };";

// Tests drive the page through ask(), which clears W and WErr and then stores the outcome of get()
// in one of them. The clock starts at 09:30 UTC on Monday 12 January 2026, and the expected values
// follow from that.
class World : public ::testing::TestWithParam<Env> {
protected:
  // The helpers go in after the page is ready and before the body, so Date.now is already the
  // settable clock when a test first asks. Passing false for withSink gives a page whose requests
  // go unanswered.
  void withPage(const std::function<void(CatalogPage&)>& body, bool withSink = true) {
    qvtest::onPageThread([&] {
      CatalogPage p(GetParam(), withSink);
      CATALOG_READY(p);
      p.run(kHelpers);
      body(p);
    });
  }
};

// The value of the "current" parameter once decoded. It is compared as one string, so the order of
// the names counts as well.
const char kCurrent[] =
    "temperature_2m,relative_humidity_2m,precipitation,cloud_cover,wind_speed_10m,wind_direction_10m,weather_code,"
    "is_day";

}  // namespace

TEST_P(World, AsksTheForecastOfTheCityOverTheEnvironmentsFetch) {
  withPage([](CatalogPage& p) {
    p.run("ask();");
    // ASSERT returns from the lambda on failure, which keeps the lines below from indexing an
    // empty list.
    ASSERT_EQ(p.app.size(), 1u);
    // The request is JSON text; quoting it makes it a JavaScript string literal that the page can
    // parse again.
    p.run("globalThis.REQ = JSON.parse(" + qvcore::quote(p.app[0]) + ");");
    // The host is matched by pattern only, while path and parameters are exact. The closing 4 is
    // the number of parameters, so an added one fails the test even when the named ones are right.
    EXPECT_EQ(p.run("(function () {"
                    "  const at = REQ.url.indexOf('?'); const base = REQ.url.slice(0, at); const q = {};"
                    "  REQ.url.slice(at + 1).split('&').forEach(function (kv) {"
                    "    const eq = kv.indexOf('='); q[kv.slice(0, eq)] = decodeURIComponent(kv.slice(eq + 1)); });"
                    "  return [REQ.type, REQ.method, /^https:\\/\\/[^/]+\\/v1\\/forecast$/.test(base), q.latitude,"
                    "    q.longitude, q.current, q.timezone, Object.keys(q).length].join('|');"
                    "})()"),
              std::string("fetch|GET|true|59.33|18.07|") + kCurrent + "|auto|4");
    // Nothing comes back until the answer does.
    EXPECT_EQ(p.run("W === undefined && WErr === undefined"), "true");
  });
}

TEST_P(World, TheAnswerIsMappedFieldByField) {
  withPage([](CatalogPage& p) {
    p.run("ask();");
    // The reply is matched to its request by id, which is read from the recorded request. By the
    // time reply returns, the promise has settled and W can be read.
    p.reply(p.requestId(0), 200, qvtest::fixture("forecast.json"));
    ASSERT_EQ(p.run("typeof W"), "object") << p.run("WErr");
    // Comparing the JSON text fixes the order of the keys along with their values.
    EXPECT_EQ(p.run("JSON.stringify(W.weather)"),
              "{\"tempC\":-3.4,\"humidity\":86,\"precipMm\":0.2,\"cloud\":100,\"windKmh\":14.8,\"windDir\":225,"
              "\"code\":71,\"description\":\"light snow\",\"isDay\":true,\"utcOffset\":3600}");
    // The hour is local: 09:30 UTC plus 3600 seconds is 10:30, or 10.5. Months count from 1 and
    // weekday 1 is Monday, while fetched stays in UTC.
    EXPECT_EQ(p.run("[W.city, W.lat, W.lon, W.hour, W.month, W.weekday, W.fetched].join('|')"),
              "Stockholm|59.33|18.07|10.5|1|1|2026-01-12T09:30:00.000Z");
    EXPECT_EQ(p.run("Object.keys(W).join(',')"),
              "city,lat,lon,hour,month,weekday,sunAltitude,moonPhase,weather,fetched");
    // The exact height is left open, but it must have one decimal and be low: at this latitude the
    // mid-January sun reaches only about 9 degrees at noon.
    EXPECT_EQ(p.run("W.sunAltitude === Math.round(W.sunAltitude * 10) / 10 && W.sunAltitude > 0 && W.sunAltitude < 10"),
              "true")
        << p.run("W.sunAltitude");
  });
}

TEST_P(World, CodesAndMissingFields) {
  withPage([](CatalogPage& p) {
    // A measurement the answer lacks is left out of the JSON, not shown as null or zero, whereas
    // description and isDay are there in each row. The code is passed through as it came, even as
    // a string, and an inherited name such as 'toString' must still read as unknown.
    const struct {
      const char* body;
      const char* weather;
    } rows[] = {
        {"{\"utc_offset_seconds\":0,\"current\":{\"weather_code\":42,\"is_day\":0}}",
         "{\"code\":42,\"description\":\"unknown\",\"isDay\":false,\"utcOffset\":0}"},
        {"{\"current\":{\"weather_code\":96}}", "{\"code\":96,\"description\":\"thunderstorm, hail\",\"isDay\":false}"},
        {"{\"current\":{\"weather_code\":0,\"is_day\":1}}", "{\"code\":0,\"description\":\"clear\",\"isDay\":true}"},
        {"{\"utc_offset_seconds\":-18000}", "{\"description\":\"unknown\",\"isDay\":false,\"utcOffset\":-18000}"},
        {"{\"current\":{\"weather_code\":\"toString\"}}",
         "{\"code\":\"toString\",\"description\":\"unknown\",\"isDay\":false}"},
    };
    // Counts requests over the whole loop, because the recorded list keeps growing and row n has
    // to answer request n.
    int n = 0;
    for (const auto& r : rows) {
      // Clearing the place drops the kept world. Without that, the second row would be served from
      // the first one's answer and there would be no new request to reply to.
      p.run("QVWorld.setPlace(null); ask();");
      p.reply(p.requestId(size_t(n++)), 200, r.body);
      EXPECT_EQ(p.run("JSON.stringify(W.weather)"), r.weather) << r.body;
    }
  });
}

TEST_P(World, FailuresLeaveTheWeatherNullAndTheRestInPlace) {
  withPage([](CatalogPage& p) {
    // The 404 row carries a body that would parse and map well, so there it is the status alone
    // that makes it a failure.
    const struct {
      int status;  // 0: the host answers with an error
      const char* body;
    } rows[] = {
        {200, "{\"current\": {\"temperature_2m\": 3"},  // cut short
        {200, ""},
        {200, "\"just text\""},
        {503, "{\"error\":true,\"reason\":\"busy\"}"},
        {404, "{\"current\":{\"weather_code\":0}}"},
        {0, "offline"},
    };
    int n = 0;
    for (const auto& r : rows) {
      p.run("QVWorld.setPlace(null); ask();");
      const int id = p.requestId(size_t(n++));
      if (r.status)
        p.reply(id, r.status, r.body);
      else
        p.replyError(id, r.body);
      // A failed forecast still fulfils the promise; only the weather is null.
      EXPECT_EQ(p.run("WErr === undefined && W.weather === null"), "true") << r.status << " " << r.body;
      // With no forecast the local time comes from the machine's offset. Month and weekday can
      // still be exact, since 09:30 UTC on that Monday is Monday in January at offsets from -9 to
      // +14 hours.
      EXPECT_EQ(
          p.run("[W.city, typeof W.hour, typeof W.sunAltitude, typeof W.moonPhase, W.month, W.weekday].join('|')"),
          "Stockholm|number|number|number|1|1")
          << r.body;
    }
    // A fetch that throws at once is a failure like the others.
    p.run("QVWorld.setPlace(null); globalThis.fetch = function () { throw new TypeError('no network'); }; ask();");
    EXPECT_EQ(p.run("WErr === undefined && W.weather === null"), "true");
  });
}

TEST_P(World, TheWorldIsKeptForFifteenMinutes) {
  withPage([](CatalogPage& p) {
    p.run("ask();");
    p.reply(p.requestId(0), 200, qvtest::fixture("forecast.json"));
    // One millisecond short of fifteen minutes, the kept world must still be served: no new
    // request, and the very same object.
    p.run("globalThis.W1 = W; fakeNow += 15 * 60000 - 1; ask();");
    EXPECT_EQ(p.app.size(), 1u);
    EXPECT_EQ(p.run("W === W1"), "true");
    // This millisecond makes the age exactly fifteen minutes, which already counts as too old.
    p.run("fakeNow += 1; ask();");
    ASSERT_EQ(p.app.size(), 2u);
    p.reply(p.requestId(1), 200, qvtest::fixture("forecast.json"));
    // Yields the fetched time only if W is a new object, and "false" otherwise, so one comparison
    // checks both. 09:30 plus fifteen minutes is 09:45.
    EXPECT_EQ(p.run("W !== W1 && W.fetched"), "2026-01-12T09:45:00.000Z");
    // A failed weather is kept as well.
    p.run("QVWorld.setPlace(null); ask();");
    p.replyError(p.requestId(2), "offline");
    p.run("globalThis.W2 = W; fakeNow += 60000; ask();");
    // Still three requests a minute after the failure, so a null weather is not retried at once.
    EXPECT_EQ(p.app.size(), 3u);
    EXPECT_EQ(p.run("W === W2 && W.weather === null"), "true");
  });
}

TEST_P(World, OwnPlace) {
  withPage([](CatalogPage& p) {
    // Coordinates are rounded to two decimals and names cut to 40 characters. 1.005 becomes 1
    // because its stored value lies just below 1.005, and -0.004 must print as 0. A coordinate
    // that is missing, not finite or given as a string makes the whole place null.
    const struct {
      const char* arg;
      const char* place;
    } rows[] = {
        {"{ name: 'Home', lat: 59.32931, lon: 18.06858 }", "{\"name\":\"Home\",\"lat\":59.33,\"lon\":18.07}"},
        {"{ name: 'x'.repeat(50), lat: -33.8688, lon: 151.2093 }",
         "{\"name\":\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\",\"lat\":-33.87,\"lon\":151.21}"},
        {"{ lat: 1.005, lon: -0.004 }", "{\"name\":\"here\",\"lat\":1,\"lon\":0}"},
        {"{ name: 42, lat: 0, lon: 0 }", "{\"name\":\"42\",\"lat\":0,\"lon\":0}"},
        {"{ name: 'Home', lat: NaN, lon: 18 }", "null"},
        {"{ name: 'Home', lat: 59, lon: Infinity }", "null"},
        {"{ name: 'Home', lat: '59', lon: 18 }", "null"},
        {"{ name: 'Home' }", "null"},
        {"null", "null"},
        {"undefined", "null"},
    };
    for (const auto& r : rows) {
      // A valid place is set first, so the null rows show that a refused argument clears the old
      // place instead of leaving it.
      p.run("QVWorld.setPlace({ name: 'Before', lat: 1, lon: 1 });");
      p.run(std::string("QVWorld.setPlace(") + r.arg + ");");
      EXPECT_EQ(p.run("JSON.stringify(QVWorld.place())").substr(0, 200), r.place) << r.arg;
    }
    // 40 characters, not 40 halves of characters.
    p.run("QVWorld.setPlace({ name: '\\u{1F3B5}'.repeat(45), lat: 1, lon: 1 });");
    // This character takes two UTF-16 units, so cutting by string length would leave 20 of them
    // instead of 40.
    EXPECT_EQ(p.run("QVWorld.place().name === '\\u{1F3B5}'.repeat(40)"), "true");
    // The caller's copy is its own.
    p.run("QVWorld.place().name = 'changed';");
    // 40 characters of two units each make 80; had place() handed out the stored object, the
    // length would now be 7.
    EXPECT_EQ(p.run("QVWorld.place().name.length"), "80");
  });
}

TEST_P(World, SettingThePlaceDropsTheWorld) {
  withPage([](CatalogPage& p) {
    p.run("ask();");
    p.reply(p.requestId(0), 200, qvtest::fixture("forecast.json"));
    p.run("QVWorld.setPlace({ name: 'Cabin', lat: 61.234, lon: 14.567 }); ask();");
    ASSERT_EQ(p.app.size(), 2u);
    // The request carries the rounded coordinates, 61.234 as 61.23 and 14.567 as 14.57, not the
    // ones passed in.
    EXPECT_NE(p.app[1].find("latitude=61.23&longitude=14.57&"), std::string::npos) << p.app[1];
    p.reply(p.requestId(1), 200, qvtest::fixture("forecast.json"));
    EXPECT_EQ(p.run("[W.city, W.lat, W.lon].join('|')"), "Cabin|61.23|14.57");
    // Clearing it goes back to the city of the time zone, asked afresh.
    p.run("QVWorld.setPlace(null); ask();");
    ASSERT_EQ(p.app.size(), 3u);
    p.reply(p.requestId(2), 200, qvtest::fixture("forecast.json"));
    EXPECT_EQ(p.run("W.city"), "Stockholm");
    // An answer still out when the place changes serves its own caller but
    // is not kept for the new place.
    p.run("QVWorld.setPlace(null); ask(); QVWorld.setPlace({ name: 'Cabin', lat: 61.23, lon: 14.57 });");
    // Request 3 went out for Stockholm before the place became Cabin, and its answer arrives only
    // now.
    p.reply(p.requestId(3), 200, qvtest::fixture("forecast.json"));
    EXPECT_EQ(p.run("W.city"), "Stockholm");
    p.run("ask();");
    // The fifth request is the proof: had the late Stockholm answer been kept, this ask would have
    // been served from it.
    EXPECT_EQ(p.app.size(), 5u);
  });
}

TEST_P(World, LocalTimeUsesTheOffsetInSeconds) {
  withPage([](CatalogPage& p) {
    // Two rows cross a date line of the calendar: 23:30 on 30 June plus one hour is 00:30 on 1
    // July, and 02:00 on 1 January minus five hours is 21:00 on 31 December, a Wednesday. The last
    // has a half-hour offset: 00:15 plus 5:30 is 5:45, or 5.75.
    const struct {
      const char* now;
      int offset;
      const char* expect;  // hour|month|weekday
    } rows[] = {
        {"Date.UTC(2026, 6, 1, 10)", 7200, "12|7|3"},
        {"Date.UTC(2026, 5, 30, 23, 30)", 3600, "0.5|7|3"},
        {"Date.UTC(2026, 0, 1, 2)", -18000, "21|12|3"},
        {"Date.UTC(2026, 0, 1, 0, 15)", 19800, "5.75|1|4"},
    };
    int n = 0;
    for (const auto& r : rows) {
      // The kept world has to go before the clock moves, since the rows jump backwards and
      // forwards in time.
      p.run(std::string("QVWorld.setPlace(null); fakeNow = ") + r.now + "; ask();");
      p.reply(p.requestId(size_t(n++)), 200,
              "{\"utc_offset_seconds\":" + std::to_string(r.offset) + ",\"current\":{}}");
      EXPECT_EQ(p.run("[W.hour, W.month, W.weekday].join('|')"), r.expect) << r.now << " " << r.offset;
    }
    // Without a forecast the environment's own offset stands in.
    p.run("QVWorld.setPlace(null); offline(); fakeNow = Date.UTC(2026, 6, 1, 10, 45); ask();");
    // getTimezoneOffset is UTC minus local time in minutes, positive to the west, so it is
    // subtracted. Computing the expected values in the page lets the test pass in whatever zone
    // the machine is set to.
    EXPECT_EQ(p.run("(function () { const local = new Date(fakeNow - new Date(fakeNow).getTimezoneOffset() * 60000);"
                    " return W.hour === local.getUTCHours() + local.getUTCMinutes() / 60 &&"
                    " W.month === local.getUTCMonth() + 1 && W.weekday === local.getUTCDay(); })()"),
              "true")
        << p.run("W.hour");
  });
}

// Each get() settles in the job drain that ends a run, so every sample
// is its own entry into the page.
std::vector<double> altitudes(CatalogPage& p, const std::string& place, const std::string& from, int minutes,
                              int step) {
  std::vector<double> out;
  // With fetch rejecting, each get() settles without a reply from the test. Both from and place
  // are JavaScript source.
  p.run("offline(); globalThis.FROM = " + from + ";");
  // The end is included, so 120 minutes in steps of 2 gives 61 samples, and 0 minutes gives one.
  for (int m = 0; m <= minutes; m += step) {
    // Setting the place again for each sample drops the kept world; samples a minute or two apart
    // would otherwise repeat the first altitude for a quarter of an hour.
    p.run("fakeNow = FROM + " + std::to_string(m) + " * 60000; QVWorld.setPlace(" + place + "); ask();");
    out.push_back(std::stod(p.run("W.sunAltitude")));
  }
  return out;
}

// The list must not be empty, which altitudes ensures for any span of zero minutes or more.
double top(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }
double bottom(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

// Returns the phase as the page prints it, so callers can compare exact text such as "0.25"
// without a tolerance.
std::string moonAt(CatalogPage& p, const std::string& ms) {
  p.run("offline(); QVWorld.setPlace(null); fakeNow = " + ms + "; ask();");
  return p.run("W.moonPhase");
}

TEST_P(World, SunAltitude) {
  withPage([](CatalogPage& p) {
    const std::string equator = "{ name: 'Equator', lat: 0, lon: 0 }";
    const std::string stockholm = "{ name: 'S', lat: 59.33, lon: 18.07 }";
    // On the equator at the March equinox the sun stands overhead at noon,
    // and straight below at midnight.
    const double noon = top(altitudes(p, equator, "Date.UTC(2025, 2, 20, 11)", 120, 1));
    // The overhead sun moves a quarter of a degree a minute, so samples a minute apart come within
    // about an eighth of a degree of the peak. That is why the lower bound is 89.8 and not 90.
    EXPECT_GE(noon, 89.8);
    EXPECT_LE(noon, 90.0);
    // On this date the sun is highest at about 12:07 UTC on longitude 0, so its lowest point is
    // near 00:07.
    EXPECT_LT(altitudes(p, equator, "Date.UTC(2025, 2, 20, 0, 7)", 0, 1)[0], -88);
    // Stockholm at midsummer: 90 - 59.33 + 23.44 at noon, just below the
    // horizon at midnight.
    EXPECT_NEAR(top(altitudes(p, stockholm, "Date.UTC(2026, 5, 21, 10)", 120, 2)), 54.1, 0.3);
    const double night = bottom(altitudes(p, stockholm, "Date.UTC(2026, 5, 21, 22)", 120, 2));
    // The lowest height is 59.33 + 23.44 - 90 = -7.23. At longitude 18 it falls a little before
    // 23:00 UTC, inside the sampled two hours.
    EXPECT_NEAR(night, -7.2, 0.3);
    // One decimal.
    EXPECT_EQ(p.run("W.sunAltitude === Math.round(W.sunAltitude * 10) / 10"), "true");
  });
}

// The phase is the fraction of a mean lunation since a reference new moon: 0 is new and 0.5 full.
// The real moon runs somewhat ahead of or behind that mean, so the observed full moon is allowed
// 0.04, a little over a day.
TEST_P(World, MoonPhase) {
  withPage([](CatalogPage& p) {
    p.run("globalThis.NEW = Date.UTC(2000, 0, 6, 18, 14); globalThis.LUNATION = 29.530588853 * 86400000;");
    EXPECT_EQ(moonAt(p, "NEW"), "0");
    EXPECT_EQ(moonAt(p, "NEW + LUNATION / 2"), "0.5");
    // The 300 whole lunations must drop out and leave only the quarter.
    EXPECT_EQ(moonAt(p, "NEW + 300 * LUNATION + LUNATION / 4"), "0.25");
    // A full moon seen on 2026-01-03 10:03 UTC.
    EXPECT_NEAR(std::stod(moonAt(p, "Date.UTC(2026, 0, 3, 10, 3)")), 0.5, 0.04);
    // Before the reference new moon the phase stays within 0..1.
    EXPECT_EQ(moonAt(p, "NEW - LUNATION / 4"), "0.75");
  });
}

TEST_P(World, CityOfTheTimeZone) {
  withPage([](CatalogPage& p) {
    // In this environment the formatter cannot be called without
    // construction, so the zone stays Stockholm's.
    p.run("ask();");
    EXPECT_NE(p.app[0].find("latitude=59.33&longitude=18.07&"), std::string::npos) << p.app[0];
    // Where it can be, the zone picks the city: whole, by region, else the
    // Europe entry.
    const struct {
      // Chicago has an entry of its own, while Phoenix and Perth fall back to the city of their
      // region, New York and Sydney. A zone with no known region gives Stockholm, and so must
      // 'constructor', a name that plain objects inherit.
      const char* zone;
      const char* city;
    } rows[] = {
        {"America/Chicago", "Chicago|41.88|-87.63"},
        {"America/Phoenix", "New York|40.71|-74.01"},
        {"America/Argentina/Buenos_Aires", "Buenos Aires|-34.6|-58.38"},
        {"America/Sao_Paulo", "S\u00e3o Paulo|-23.55|-46.63"},
        {"Asia/Kolkata", "Mumbai|19.08|72.88"},
        {"Asia/Tokyo", "Tokyo|35.68|139.69"},
        {"Pacific/Auckland", "Auckland|-36.85|174.76"},
        {"Australia/Perth", "Sydney|-33.87|151.21"},
        {"Europe/Stockholm", "Stockholm|59.33|18.07"},
        {"Europe/Lisbon", "Lisbon|38.72|-9.14"},
        {"Etc/UTC", "Stockholm|59.33|18.07"},
        {"UTC", "Stockholm|59.33|18.07"},
        {"constructor", "Stockholm|59.33|18.07"},
    };
    // Offline, each ask below settles by itself, and the city is filled in even though the weather
    // is null.
    p.run("offline();");
    for (const auto& r : rows) {
      // The stub returns an object, so it works whether it is called with "new" or without. It
      // replaces Intl as a whole, leaving only resolvedOptions for the module to use.
      p.run(std::string("globalThis.Intl = { DateTimeFormat: function () {"
                        " return { resolvedOptions: function () { return { timeZone: '") +
            r.zone + "' }; } }; } }; QVWorld.setPlace(null); ask();");
      EXPECT_EQ(p.run("[W.city, W.lat, W.lon].join('|')"), r.city) << r.zone;
    }
    // Having no Intl at all must not make get() fail; it ends at the same default city.
    p.run("globalThis.Intl = undefined; QVWorld.setPlace(null); ask();");
    EXPECT_EQ(p.run("W.city"), "Stockholm");
  });
}

TEST_P(World, Locate) {
  withPage([](CatalogPage& p) {
    // The stubs call back at once, so L is settled when the run ends. Were neither callback
    // reached, L would still read 'pending'.
    p.run(
        "globalThis.navigator = globalThis.navigator || {};"
        "globalThis.located = function () {"
        "  globalThis.L = 'pending';"
        "  QVWorld.locate().then(function (v) { L = JSON.stringify(v); }, function (e) { L = 'rejected ' + e; });"
        "};"
        "globalThis.position = function (lat, lon) {"
        "  navigator.geolocation = { getCurrentPosition: function (ok, fail, options) {"
        "    globalThis.geoOptions = options; ok({ coords: { latitude: lat, longitude: lon } }); } };"
        "};"
        "globalThis.refuse = function (code) {"
        "  navigator.geolocation = { getCurrentPosition: function (ok, fail) { fail({ code: code, message: 'no' }); } "
        "};"
        "};");
    p.run("delete navigator.geolocation; located();");
    EXPECT_EQ(p.run("L"), "rejected none");

    // The position keeps its own rounded coordinates and borrows only the name of a city within
    // 150 km. A degree of latitude is about 111 km, so 1.34 degrees north of Stockholm is 149 km
    // and still named, while 1.36 is 151 km and becomes "here". Error code 1, permission denied,
    // is told apart; the others read as none.
    const struct {
      const char* call;
      const char* expect;
    } rows[] = {
        {"position(59.3293, 18.0686)", "{\"name\":\"Stockholm\",\"lat\":59.33,\"lon\":18.07}"},
        {"position(59.8586, 17.6389)", "{\"name\":\"Stockholm\",\"lat\":59.86,\"lon\":17.64}"},  // Uppsala, 64 km
        {"position(60.67, 18.07)", "{\"name\":\"Stockholm\",\"lat\":60.67,\"lon\":18.07}"},      // 149 km
        {"position(60.69, 18.07)", "{\"name\":\"here\",\"lat\":60.69,\"lon\":18.07}"},           // 151 km
        {"position(-33.8688, 151.2093)", "{\"name\":\"Sydney\",\"lat\":-33.87,\"lon\":151.21}"},
        {"position(0, -160)", "{\"name\":\"here\",\"lat\":0,\"lon\":-160}"},
        {"refuse(1)", "rejected denied"},
        {"refuse(2)", "rejected none"},
        {"refuse(3)", "rejected none"},
    };
    for (const auto& r : rows) {
      p.run(std::string(r.call) + "; located();");
      EXPECT_EQ(p.run("L"), r.expect) << r.call;
    }
    p.run("position(1, 1); located();");
    // A position up to fifteen minutes old is accepted, and the lookup may take twelve seconds.
    EXPECT_EQ(p.run("JSON.stringify(geoOptions)"),
              "{\"maximumAge\":900000,\"timeout\":12000,\"enableHighAccuracy\":false}");
    // Locating does not move the user's place.
    EXPECT_EQ(p.run("QVWorld.place()"), "null");
  });
}

// The device: nothing answers the app channel, so the world never comes.
TEST_P(World, WithoutAnAnswerGetStaysPending) {
  withPage(
      [](CatalogPage& p) {
        p.run("ask();");
        // Each run ends by draining the page's jobs, so these give a promise that wrongly settled
        // the chance to show it.
        for (int i = 0; i < 3; ++i) p.run("fakeNow += 1000;");
        EXPECT_EQ(p.run("W === undefined && WErr === undefined"), "true");
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(p.page->lines.empty()) << p.page->lines.front();
      },
      false);
}

// Runs the tests above in both environments, as the module has to behave alike in the two.
INSTANTIATE_TEST_SUITE_P(Page, World, ::testing::Values(Env::StandIn, Env::Host), qvtest::envName);
