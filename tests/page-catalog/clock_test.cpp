// The catalogue's birth clock: weekly births at a wall-clock time of a time
// zone, held across daylight-saving changes.
#include <string>

#include "tests/page-catalog/CatalogPage.h"

using qvtest::CatalogPage;
using qvtest::Env;

namespace {

// Each test gets a page of its own, so globals such as K that one test leaves on it are gone for
// the next.
class BirthClock : public ::testing::TestWithParam<Env> {
protected:
  // The page is a local of the lambda handed to onPageThread, so a body must do all its work
  // before it returns and must not keep the reference.
  void withPage(const std::function<void(CatalogPage&)>& body) {
    qvtest::onPageThread([&] {
      CatalogPage p(GetParam());
      CATALOG_READY(p);
      body(p);
    });
  }
};

// msExpr is JavaScript source pasted into the call, not a number, so a caller can pass
// "K.bornAt(12)". The ISO text is in UTC, which keeps the comparison free of the machine's own
// time zone.
std::string iso(CatalogPage& p, const std::string& msExpr) { return p.run("new Date(" + msExpr + ").toISOString()"); }

}  // namespace

TEST_P(BirthClock, WeeklyAtTheWallClockTimeAcrossBothChanges) {
  withPage([](CatalogPage& p) {
    p.run("globalThis.K = QVCatalog.clock({ epoch: '2026-01-05', birth: { tz: 'Europe/Stockholm', time: '06:00' } });");
    EXPECT_EQ(p.run("K.tz + ' ' + K.time"), "Europe/Stockholm 06:00");
    // The epoch is given as a bare date, and the birth time is applied to it: 06:00 in Stockholm
    // on 5 January is one hour ahead of UTC, hence 05:00Z.
    EXPECT_EQ(iso(p, "K.epoch"), "2026-01-05T05:00:00.000Z");
    // Summer time starts 2026-03-29 and ends 2026-10-25: 06:00 in Stockholm
    // is 05:00 UTC in winter and 04:00 UTC in summer.
    const struct {
      // Weeks after the epoch. Week 12 is 84 days on, 30 March, the first Monday after the spring
      // change. Adding 12 fixed weeks of milliseconds would give 05:00Z there, while the wall
      // clock needs 04:00Z.
      int k;
      const char* born;
    } rows[] = {
        {0, "2026-01-05T05:00:00.000Z"},  {11, "2026-03-23T05:00:00.000Z"}, {12, "2026-03-30T04:00:00.000Z"},
        {41, "2026-10-19T04:00:00.000Z"}, {42, "2026-10-26T05:00:00.000Z"}, {52, "2027-01-04T05:00:00.000Z"},
        {64, "2027-03-29T04:00:00.000Z"},
    };
    for (const auto& r : rows) EXPECT_EQ(iso(p, "K.bornAt(" + std::to_string(r.k) + ")"), r.born) << r.k;
    // The week count steps exactly at each birth, and only there.
    EXPECT_EQ(p.run("(function () { const bad = []; for (let k = 1; k <= 110; k++) {"
                    " const t = K.bornAt(k);"
                    " if (K.weeksAt(t) !== k || K.weeksAt(t - 1) !== k - 1 || K.weeksAt(K.bornAt(k + 1) - 1) !== k)"
                    " bad.push(k); } return bad.join(','); })()"),
              "");
    // A moment before the epoch counts as week 0, not as a negative week.
    EXPECT_EQ(p.run("K.weeksAt(Date.UTC(2020, 0, 1))"), "0");
  });
}

// Instead of listing instants, this reads each birth back through a formatter for the zone. 160
// weeks is just over three years, so the run crosses several changes in both directions.
TEST_P(BirthClock, EveryBirthReadsSixOnAMondayInTheZone) {
  withPage([](CatalogPage& p) {
    p.run(
        "globalThis.K = QVCatalog.clock({ epoch: '2026-01-05', birth: { tz: 'Europe/Stockholm', time: '06:00' } });"
        "globalThis.F = new Intl.DateTimeFormat('en-US', { timeZone: 'Europe/Stockholm', hourCycle: 'h23',"
        "  year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' "
        "});");
    // The weekday is worked out from the date as read in the zone, rebuilt as a UTC date so that
    // no other offset shifts it; 1 is Monday. Failing week numbers are joined into the result, so
    // an empty string means none failed.
    EXPECT_EQ(
        p.run("(function () { const bad = []; for (let k = 0; k < 160; k++) {"
              " const parts = {}; F.formatToParts(new Date(K.bornAt(k))).forEach(x => { parts[x.type] = +x.value; });"
              " const day = new Date(Date.UTC(parts.year, parts.month - 1, parts.day)).getUTCDay();"
              " if (parts.hour % 24 !== 6 || parts.minute !== 0 || parts.second !== 0 || day !== 1) bad.push(k); }"
              " return bad.join(','); })()"),
        "");
  });
}

TEST_P(BirthClock, ZonesAndTimesWithoutAnOffset) {
  withPage([](CatalogPage& p) {
    // birth is source text for the option, so "undefined" passes a real undefined. 'toString' is a
    // name that plain objects inherit, so a careless table lookup by zone would find something.
    // With no daylight saving in these rows, week 12 keeps the epoch's time of day.
    const struct {
      const char* birth;
      const char* epoch;
      const char* week12;
    } rows[] = {
        // A zone the formatter does not know counts as UTC.
        {"{ tz: 'Mars/Olympus_Mons', time: '06:00' }", "2026-01-05T06:00:00.000Z", "2026-03-30T06:00:00.000Z"},
        {"{ tz: 'toString', time: '06:00' }", "2026-01-05T06:00:00.000Z", "2026-03-30T06:00:00.000Z"},
        {"{ tz: 'UTC', time: '23:45' }", "2026-01-05T23:45:00.000Z", "2026-03-30T23:45:00.000Z"},
        {"{ time: '7' }", "2026-01-05T07:00:00.000Z", "2026-03-30T07:00:00.000Z"},
        {"undefined", "2026-01-05T00:00:00.000Z", "2026-03-30T00:00:00.000Z"},
    };
    for (const auto& r : rows) {
      p.run(std::string("globalThis.K = QVCatalog.clock({ epoch: '2026-01-05', birth: ") + r.birth + " });");
      EXPECT_EQ(iso(p, "K.epoch"), r.epoch) << r.birth;
      EXPECT_EQ(iso(p, "K.bornAt(12)"), r.week12) << r.birth;
    }
    EXPECT_EQ(p.run("QVCatalog.clock({ epoch: '2026-01-05' }).tz"), "UTC");
  });
}

// Browsers refuse zones they do not know when the formatter is made; the
// clock then counts in UTC rather than failing the catalogue.
TEST_P(BirthClock, AFormatterThatRefusesTheZoneCountsAsUtc) {
  withPage([](CatalogPage& p) {
    // The wrapper counts constructions by zone and has to be installed before the first clock is
    // made, or earlier formatters would go uncounted. As it returns an object, "new" yields the
    // real formatter.
    p.run(
        "globalThis.made = {};"
        "globalThis.RealFormat = Intl.DateTimeFormat;"
        "Intl.DateTimeFormat = function (locale, options) {"
        "  made[options.timeZone] = (made[options.timeZone] || 0) + 1;"
        "  if (options.timeZone === 'Nowhere/At_All') throw new RangeError('Invalid time zone');"
        "  return new RealFormat(locale, options);"
        "};");
    EXPECT_EQ(
        iso(p, "QVCatalog.clock({ epoch: '2026-01-05', birth: { tz: 'Nowhere/At_All', time: '06:00' } }).bornAt(12)"),
        "2026-03-30T06:00:00.000Z");
    // One formatter per zone for the whole page, however often it is asked.
    p.run(
        "const reg = { epoch: '2026-01-05', birth: { tz: 'Europe/Berlin', time: '06:00' }, genesis: 3,"
        "  archetypes: [{ id: 'x', debut: 0, title: 'X' }] };"
        "for (let n = 0; n < 3; n++) { QVCatalog.build(reg, Date.UTC(2026, 5, 1)); QVCatalog.clock(reg).bornAt(n); }"
        "QVCatalog.clock({ epoch: '2026-01-05', birth: { tz: 'Nowhere/At_All' } }).bornAt(3);");
    // Keys appear in the order they were first asked for. The refused zone was used by two clocks
    // yet counts 1, so a refusal is remembered just as a working formatter is.
    EXPECT_EQ(p.run("JSON.stringify(made)"), "{\"Nowhere/At_All\":1,\"Europe/Berlin\":1}");
  });
}

INSTANTIATE_TEST_SUITE_P(Page, BirthClock, ::testing::Values(Env::StandIn, Env::Host), qvtest::envName);
