// The small browser objects: location, navigator, storage, observers, media
// queries, URL parameters, text encoding, the time-zone shim, and which
// globals stay the engine's own.
#include "tests/page/EnvPage.h"

using qvtest::EnvPage;

PAGE_TEST(Browser, WindowLocationAndNavigator) {
  EnvPage env;
  ENV_READY(env);
  EXPECT_EQ(env.run("[window === globalThis, self === globalThis, devicePixelRatio].join()"), "true,true,2");
  // JSON.stringify leaves functions out and keeps member order, so a data member added to location
  // or navigator changes these strings.
  EXPECT_EQ(env.run("JSON.stringify(location)"),
            "{\"search\":\"\",\"hash\":\"\",\"href\":\"qvcore://machine\",\"pathname\":\"/\","
            "\"origin\":\"qvcore://\",\"protocol\":\"qvcore:\",\"host\":\"\",\"hostname\":\"\"}");
  EXPECT_EQ(env.run("JSON.stringify(navigator)"),
            "{\"userAgent\":\"QVCore\",\"platform\":\"QVCore\",\"language\":\"en\",\"languages\":[\"en\"],"
            "\"maxTouchPoints\":0,\"hardwareConcurrency\":4}");
}

PAGE_TEST(Browser, LocalStorageHasNoInheritedKeys) {
  EnvPage env;
  ENV_READY(env);
  // map(String) is needed because join() writes null as nothing. Inherited names such as
  // 'toString' must not find the functions a plain object would offer.
  EXPECT_EQ(env.run("[localStorage.getItem('toString'), localStorage.getItem('constructor'),"
                    " localStorage.getItem('x')].map(String).join()"),
            "null,null,null");
  // The number 5 comes back as a string. '__proto__' must act as an ordinary key: on a plain
  // object, assigning a string to it does nothing and reading it gives the prototype, not 'p'.
  EXPECT_EQ(
      env.run(
          "localStorage.setItem('x', 5); localStorage.setItem('__proto__', 'p');"
          "[typeof localStorage.getItem('x'), localStorage.getItem('x'), localStorage.getItem('__proto__')].join()"),
      "string,5,p");
  EXPECT_EQ(env.run("localStorage.removeItem('x'); localStorage.getItem('x')"), "null");
  EXPECT_EQ(env.run("localStorage.clear(); localStorage.getItem('__proto__')"), "null");
}

PAGE_TEST(Browser, UrlSearchParams) {
  EnvPage env;
  ENV_READY(env);
  // One value is kept per key, so a=3 replaces a=1. The empty piece between && is skipped, c
  // without '=' gets an empty value, and d=1=2 keeps just 1. q stays visible to the later run()
  // calls on this page.
  env.run("const q = new URLSearchParams('?a=1&b=x+y&&c&d=1=2&a=3&k%20ey=v%2Fw');");
  EXPECT_EQ(
      env.run("[q.get('a'), q.get('b'), JSON.stringify(q.get('c')), q.get('d'), q.get('k ey'), String(q.get('zz')),"
              " q.has('c'), q.has('zz')].join('|')"),
      "3|x y|\"\"|1|v/w|null|true|false");
  // The replaced a keeps its first place and the new key e goes last. A blank is written as %20
  // although it was read from '+'.
  EXPECT_EQ(env.run("q.set('e', 5); q.toString()"), "a=3&b=x%20y&c=&d=1&k%20ey=v%2Fw&e=5");
  EXPECT_EQ(env.run("try { new URLSearchParams('a=%E0%A4%A'); 'no'; } catch (e) { e.name; }"), "URIError");
}

PAGE_TEST(Browser, MediaQueriesAndObservers) {
  EnvPage env;
  ENV_READY(env);
  EXPECT_EQ(env.run("const m = matchMedia('(min-width: 1px)'); m.addListener(() => {});"
                    "[m.matches, m.media].join()"),
            "false,(min-width: 1px)");
  EXPECT_EQ(env.run("globalThis.resized = 0; const r = new ResizeObserver(() => resized++);"
                    "r.observe(document.body); r.disconnect(); new MutationObserver(() => {}).takeRecords().length"),
            "0");
  // Reported once per observed element, after the entry into the page.
  env.run(
      "globalThis.seen = []; const io = new IntersectionObserver((entries, obs) => {"
      "  for (const e of entries) seen.push(e.target.tagName + ':' + e.isIntersecting + ':' + e.intersectionRatio"
      "    + ':' + (obs === io)); });"
      "io.observe(document.body); io.observe(document.head); globalThis.during = seen.length;");
  // during was read in the same script as observe() and is 0, so the callback does not run inside
  // observe(). Both entries are there by the next run(), without a tick between.
  EXPECT_EQ(env.run("during + '|' + seen.join()"), "0|BODY:true:1:true,HEAD:true:1:true");
  // The tick gives the observers a chance to report late or again; the counts must stay at two
  // entries and no resize.
  env.tickAt(100);
  EXPECT_EQ(env.run("seen.length + ':' + resized"), "2:0");
  // A throwing observer callback is reported like any other.
  env.run("new IntersectionObserver(() => { throw new Error('io'); }).observe(document.body);");
  EXPECT_EQ(env.linesStarting("error: Error: io").size(), 1u);
}

PAGE_TEST(Browser, DocumentExtras) {
  EnvPage env;
  ENV_READY(env);
  env.run(
      "globalThis.got = []; document.fonts.ready.then(() => got.push('ready'));"
      "document.fonts.load('12px sans').then((list) => got.push('load' + list.length));");
  // Both promises settle without a tick. load() resolves to an empty list, hence load0.
  EXPECT_EQ(env.run("got.join()"), "ready,load0");
  EXPECT_EQ(env.run("[document.elementFromPoint(1, 2), document.hasFocus()].join()"), ",true");
}

PAGE_TEST(Intl, CentralEuropeanZones) {
  EnvPage env;
  ENV_READY(env);
  // hour() picks index 3 because the parts come as year, month, day, hour, with no separators
  // between them. parts() passes a Date and hour() a number, so both kinds of argument are
  // covered.
  env.run(
      "const parts = (zone, iso) => new Intl.DateTimeFormat('sv-SE', zone ? { timeZone: zone } : {})"
      "  .formatToParts(new Date(iso)).map((p) => p.type + '=' + p.value).join(' ');"
      "const hour = (zone, iso) => new Intl.DateTimeFormat('en', { timeZone: zone })"
      "  .formatToParts(Date.parse(iso))[3].value;");
  // The rows sit on both sides of the summer-time changes at 01:00 UTC. In March 00:30Z gives 1
  // and 01:00Z gives 3, skipping 2; in October 00:59:59Z and 01:00:00Z both give 2, first at +2
  // and then at +1. London and New York get no offset here: 11 stays 11.
  struct Case {
    const char* zone;
    const char* iso;
    const char* hour;
  } cases[] = {
      {"Europe/Stockholm", "2025-07-01T11:00:00Z", "13"}, {"Europe/Stockholm", "2025-01-15T11:00:00Z", "12"},
      {"Europe/Stockholm", "2025-03-30T00:30:00Z", "1"},  {"Europe/Stockholm", "2025-03-30T01:00:00Z", "3"},
      {"Europe/Berlin", "2025-10-26T00:59:59Z", "2"},     {"Europe/Paris", "2025-10-26T01:00:00Z", "2"},
      {"Europe/Brussels", "2024-03-31T01:00:00Z", "3"},   {"Europe/London", "2025-07-01T11:00:00Z", "11"},
      {"America/New_York", "2025-07-01T11:00:00Z", "11"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(env.run(std::string("hour('") + c.zone + "', '" + c.iso + "')"), c.hour) << c.zone << " " << c.iso;
  EXPECT_EQ(env.run("parts('Europe/Stockholm', '2025-10-26T00:59:59Z')"),
            "year=2025 month=10 day=26 hour=2 minute=59 second=59");
  EXPECT_EQ(env.run("parts('Europe/Stockholm', '2025-10-26T01:00:00Z')"),
            "year=2025 month=10 day=26 hour=2 minute=0 second=0");
  // The offset must be applied before the date is split: 23:30 plus one hour lands in the next
  // day, month and year.
  EXPECT_EQ(env.run("parts('Europe/Stockholm', '2025-12-31T23:30:00Z')"),
            "year=2026 month=1 day=1 hour=0 minute=30 second=0");
  EXPECT_EQ(env.run("parts('', '2025-07-01T11:05:09Z')"), "year=2025 month=7 day=1 hour=11 minute=5 second=9");
}

PAGE_TEST(Intl, FormatOptionsAndNumbers) {
  EnvPage env;
  ENV_READY(env);
  // Date.UTC counts months from 0, so 6 is July. The result is ISO text in UTC, with neither
  // locale nor zone applied.
  EXPECT_EQ(env.run("new Intl.DateTimeFormat('de', { timeZone: 'Europe/Rome' }).format(Date.UTC(2025, 6, 1, 11))"),
            "2025-07-01T11:00:00.000Z");
  EXPECT_EQ(env.run("const o = new Intl.DateTimeFormat('de', { timeZone: 'Europe/Oslo' }).resolvedOptions();"
                    "o.timeZone + ' ' + o.locale + ' ' + new Intl.DateTimeFormat().resolvedOptions().timeZone"),
            "Europe/Oslo en-US UTC");
  EXPECT_EQ(env.run("new Intl.NumberFormat('en', { maximumFractionDigits: 1 }).format(1234.56)"), "1234.56");
  // The world module relies on a call without `new` failing.
  EXPECT_EQ(env.run("try { Intl.DateTimeFormat(); 'called'; } catch (e) { e.name; }"), "TypeError");
}

// The engine's own base64 and microtask queue stay; the environment's
// stand-ins appear only where the engine has none.
PAGE_TEST(EngineGlobals, EnginesOwnAreKept) {
  EnvPage env;
  ENV_READY(env);
  EXPECT_EQ(env.run("[btoa('abc'), atob('YWJj')].join()"), "YWJj,abc");
  EXPECT_EQ(env.run("try { btoa('\\u20ac'); 'kept the character'; } catch (e) { e.name; }"), "InvalidCharacterError");
  EXPECT_EQ(env.run("String(queueMicrotask).includes('native code')"), "true");
  EXPECT_EQ(env.run("Array.from(new TextEncoder().encode('\\u00e9')).join()"), "195,169");
}

PAGE_TEST(EngineGlobals, StandInsWhenTheEngineHasNone) {
  // The deletions have to run ahead of host.js, which is what this constructor argument is for:
  // the environment must find the names gone when it loads.
  EnvPage env(
      "delete globalThis.btoa; delete globalThis.atob; delete globalThis.queueMicrotask;"
      "delete globalThis.performance;");
  ENV_READY(env);
  EXPECT_EQ(env.run("[btoa('abc'), atob('YW Jj'), JSON.stringify(btoa('\\u20ac')), btoa('\\u00e9')].join()"),
            "YWJj,abc,\"\",6Q==");
  env.run("globalThis.order = []; queueMicrotask(() => order.push('micro')); order.push('sync');");
  EXPECT_EQ(env.run("order.join()"), "sync,micro");
  EXPECT_EQ(env.run("try { queueMicrotask(5); 'no'; } catch (e) { e.name; }"), "TypeError");
  // performance.now() reads the page clock directly, so setting __clock is enough and no tick is
  // needed.
  EXPECT_EQ(env.run("__clock = 7; performance.now()"), "7");
}
