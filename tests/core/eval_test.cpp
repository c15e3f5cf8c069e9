// Script evaluation: run, evalSource, eval through the bytecode cache, the
// job drain and the interrupt that ends a stuck page.
#include <clocale>

#include "native/core/page/BytecodeCache.h"
#include "native/core/page/Values.h"
#include "tests/core/PageTest.h"

using qvtest::Files;
using qvtest::Page;

PAGE_TEST(Eval, RunResultsAndErrorTexts) {
  Files files;
  Page page(files);
  const struct {
    const char* src;
    const char* result;
  } cases[] = {
      {"1 + 1", "2"},
      {"'text'", "text"},
      {"(function () {})()", "undefined"},
      {"var x = 1;", "undefined"},
      {"null.x", "error: TypeError: cannot read property 'x' of null"},
      {"throw new RangeError('far')", "error: RangeError: far"},
      {"throw 7", "error: 7"},
      {"(", "error: SyntaxError: unexpected token in expression: ''"},
      // A completion value whose conversion throws is the probe's error.
      {"({ toString() { throw new Error('no text') } })", "error: Error: no text"},
  };
  for (const auto& c : cases) EXPECT_EQ(page.run(c.src), c.result) << c.src;
  EXPECT_EQ(page.run("1 + 1"), "2");  // nothing left pending by the cases above
}

PAGE_TEST(Eval, RunDrainsJobsUnlessTheSnippetThrew) {
  Files files;
  Page page(files);
  EXPECT_EQ(page.run("globalThis.seen = 0; Promise.resolve().then(() => seen++); seen"), "0");
  EXPECT_EQ(page.run("seen"), "1");
  EXPECT_EQ(page.run("Promise.resolve().then(() => seen++); throw new Error('x')"), "error: Error: x");
  EXPECT_EQ(page.run("seen"), "1");  // the reaction waits for the next drain...
  EXPECT_EQ(page.run("seen"), "2");  // ...which came after the previous probe
}

PAGE_TEST(Eval, EachEntryRunsAtMostTenThousandJobs) {
  Files files;
  Page page(files);
  page.run("globalThis.n = 0; (function again() { n++; Promise.resolve().then(again); })()");
  EXPECT_EQ(page.run("n"), "10001");  // the call itself, then 10,000 jobs
  EXPECT_EQ(page.run("n"), "20001");
  std::string err;
  ASSERT_TRUE(page.core->evalSource("n", "gen", err));
  EXPECT_EQ(page.run("n"), "40001");  // evalSource drained, then this probe
  page.core->runJobs();
  EXPECT_EQ(page.run("n"), "60001");
}

PAGE_TEST(Eval, FailedJobsAreReportedAndEndTheDrain) {
  Files files;
  Page page(files);
  page.run(
      "globalThis.after = 0; queueMicrotask(() => { throw new Error('in job') });"
      "queueMicrotask(() => after++)");
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_EQ(page.lines[0].rfind("job: Error: in job\n", 0), 0u) << page.lines[0];
  page.core->runJobs();  // the job behind it runs at the next drain
  EXPECT_EQ(page.run("after"), "1");
}

PAGE_TEST(Eval, EvalSourceReportsFileNameMessageAndStack) {
  Files files;
  Page page(files);
  std::string err;
  EXPECT_TRUE(page.core->evalSource("globalThis.v = 3", "gen", err));
  EXPECT_EQ(err, "");
  EXPECT_FALSE(page.core->evalSource("function f() { throw new TypeError('bad') }\nf()", "gen", err));
  EXPECT_EQ(err.rfind("gen: TypeError: bad\n", 0), 0u) << err;
  EXPECT_NE(err.find("at f (gen:1"), std::string::npos) << err;
  EXPECT_FALSE(page.core->evalSource("throw 'plain'", "gen", err));
  EXPECT_EQ(err, "gen: plain\n");
}

PAGE_TEST(Eval, ScriptThatDoesNotParseIsNotCached) {
  Files files;
  files.files["t/broken.js"] = "let = = ;";
  Page page(files);
  std::string err;
  EXPECT_FALSE(page.core->eval("t/broken.js", err));
  EXPECT_EQ(err.rfind("t/broken.js: SyntaxError:", 0), 0u) << err;
  EXPECT_FALSE(qvcore::bytecodeCache().contains("t/broken.js"));
  EXPECT_FALSE(page.core->eval("t/broken.js", err));
  EXPECT_EQ(files.count("t/broken.js"), 2);  // read again, never cached

  EXPECT_FALSE(page.core->eval("t/missing.js", err));
  EXPECT_EQ(err, "cannot read t/missing.js");
  EXPECT_FALSE(qvcore::bytecodeCache().contains("t/missing.js"));
}

PAGE_TEST(Eval, SecondCoreLoadsBytecodeAndKeepsStackTexts) {
  Files files;
  files.files["t/ok.js"] = "globalThis.okRuns = (globalThis.okRuns || 0) + 1; Promise.resolve().then(() => okJob = 1);";
  files.files["t/top-throws.js"] = "\n\nfunction boom() { throw new Error('top') }\nboom();\n";
  std::string err1, err2;
  {
    Page page(files);
    EXPECT_TRUE(page.core->eval("t/ok.js", err1));
    EXPECT_EQ(page.run("okRuns + ',' + okJob"), "1,1");
    EXPECT_FALSE(page.core->eval("t/top-throws.js", err1));
  }
  EXPECT_EQ(files.count("t/ok.js"), 1);
  EXPECT_EQ(files.count("t/top-throws.js"), 1);
  EXPECT_TRUE(qvcore::bytecodeCache().contains("t/top-throws.js"));  // it compiled
  {
    Page page(files);
    EXPECT_TRUE(page.core->eval("t/ok.js", err2));
    EXPECT_EQ(page.run("okRuns + ',' + okJob"), "1,1");
    EXPECT_FALSE(page.core->eval("t/top-throws.js", err2));
  }
  EXPECT_EQ(files.count("t/ok.js"), 1);  // the second core never asked
  EXPECT_EQ(files.count("t/top-throws.js"), 1);
  EXPECT_EQ(err1, err2);
  EXPECT_EQ(err2.rfind("t/top-throws.js: Error: top\n", 0), 0u) << err2;
  EXPECT_NE(err2.find("at boom (t/top-throws.js:3"), std::string::npos) << err2;
}

PAGE_TEST(Eval, StuckPageIsInterruptedAndReportedAsAScriptError) {
  Files files;
  files.files["fx/stuck.js"] = "for (;;) {}";
  files.files["t/stuck-top.js"] = "while (true) {}";
  for (auto& [path, text] : qvtest::pageScripts()) files.files.emplace(path, text);
  Page page(files);
  // Only the stuck entries run under the short limit: an entry that merely
  // runs slowly on a busy machine must not be the one interrupted.
  auto stuck = [&page](auto entry) {
    page.core->entryLimitMs = 150;
    entry();
    page.core->entryLimitMs = qvtest::kTestEntryLimitMs;
  };

  // A try/catch in the page cannot hold the interrupt back.
  stuck(
      [&] { EXPECT_EQ(page.run("try { for (;;) {} } catch (e) { 'caught' }"), "error: InternalError: interrupted"); });
  EXPECT_TRUE(page.core->lastRunCut);  // cut short: no answer of the page's own
  EXPECT_EQ(page.run("1 + 1"), "2");   // the next entry has its own time
  EXPECT_FALSE(page.core->lastRunCut);
  // An error the page throws, even one named like the interrupt, is its answer.
  EXPECT_EQ(page.run("throw new Error('interrupted')"), "error: Error: interrupted");
  EXPECT_FALSE(page.core->lastRunCut);

  std::string err;
  stuck([&] { EXPECT_FALSE(page.core->eval("t/stuck-top.js", err)); });
  EXPECT_EQ(err.rfind("t/stuck-top.js: InternalError: interrupted", 0), 0u) << err;

  page.run(
      "globalThis.__qvTick = () => { for (;;) {} };"
      "globalThis.__qvPointer = () => { for (;;) {} };"
      "globalThis.__qvScreen = () => { for (;;) {} };"
      "globalThis.__qvDeliver = () => {};");
  page.lines.clear();
  plutovg_surface_t* surface = nullptr;
  float w = 0, h = 0;
  stuck([&] { page.core->tick(); });
  stuck([&] { page.core->pointer("pointerdown", 1, 2, 1, 0); });
  stuck([&] { EXPECT_FALSE(page.core->screen(surface, w, h)); });
  ASSERT_EQ(page.lines.size(), 3u);
  EXPECT_EQ(page.lines[0], "tick: InternalError: interrupted");
  EXPECT_EQ(page.lines[1].rfind("pointer: InternalError: interrupted", 0), 0u) << page.lines[1];
  EXPECT_EQ(page.lines[2].rfind("screen: InternalError: interrupted", 0), 0u) << page.lines[2];

  // An endless page file in a boot. The page scripts before it keep the
  // test's limit; the boot's own entry gets 150 ms from the moment it asks
  // for the effect file.
  Page booted(files);
  qvcore::Core& core = *booted.core;
  core.reader = [&core, inner = core.reader](const std::string& path) {
    if (path == "fx/stuck.js") core.deadlineMs = qvcore::steadyMs() + 150;
    return inner(path);
  };
  EXPECT_FALSE(core.bootFile("fx/stuck.js", "Stuck", err, "{}", "", 1, "", 0.5, "{}"));
  EXPECT_EQ(err.rfind("boot: InternalError: interrupted", 0), 0u) << err;
}

PAGE_TEST(Eval, ValueReadersUseDefaultsAndClearFailedConversions) {
  Files files;
  Page page(files);
  JSContext* ctx = page.core->ctx;
  const char src[] = "[1.5, 'x', NaN, Infinity, { valueOf() { throw 1 } }, { toString() { throw 2 } }, '7']";
  JSValue a = JS_Eval(ctx, src, sizeof src - 1, "t", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(a));
  EXPECT_EQ(qvcore::len(ctx, a), 7u);
  EXPECT_EQ(qvcore::numAt(ctx, a, 0, -1), 1.5);
  EXPECT_EQ(qvcore::numAt(ctx, a, 1, -1), -1);
  EXPECT_EQ(qvcore::numAt(ctx, a, 2, -1), -1);
  EXPECT_EQ(qvcore::numAt(ctx, a, 3, -1), -1);
  EXPECT_EQ(qvcore::numAt(ctx, a, 4, -1), -1);
  EXPECT_FALSE(JS_HasException(ctx));
  EXPECT_EQ(qvcore::numAt(ctx, a, 6, -1), 7);
  EXPECT_EQ(qvcore::numAt(ctx, a, 99, -1), -1);
  EXPECT_EQ(qvcore::strAt(ctx, a, 1), "x");
  EXPECT_EQ(qvcore::strAt(ctx, a, 5), "");
  EXPECT_FALSE(JS_HasException(ctx));
  EXPECT_EQ(qvcore::strAt(ctx, a, 99), "undefined");
  EXPECT_EQ(qvcore::len(ctx, JS_NULL), 0u);
  EXPECT_FALSE(JS_HasException(ctx));
  JS_FreeValue(ctx, a);
}

// A host may run under a locale with a decimal comma; the page's numbers must
// read the same (the engine's JSON parser follows the C locale otherwise).
PAGE_TEST(Eval, PageNumbersIgnoreTheHostLocale) {
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8"};
  bool set = false;
  for (const char* n : names) set = set || std::setlocale(LC_ALL, n) != nullptr;
  if (!set) GTEST_SKIP() << "no comma-decimal locale on this machine";
  Files files;
  Page page(files);
  const std::string got = page.run("[JSON.parse('12.5'), JSON.parse('{\"v\":0.7}').v, parseFloat('0.25')].join(' ')");
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(got, "12.5 0.7 0.25");
}
