// Cores on several threads: concurrent boots sharing the bytecode cache,
// and a core destroyed on another thread than the one that made it.
#include <atomic>
#include <thread>

#include "native/core/page/BytecodeCache.h"
#include "tests/core/PageTest.h"

using qvtest::Files;
using qvtest::Page;

// The script table is filled before the threads start, because both workers use it by reference.
// Each worker boots six pages one after another, which gives the 12 counted at the end.
TEST(Threads, TwoWorkersBootPagesAtOnce) {
  Files files;
  files.files = qvtest::pageScripts();
  // f(15) is 610, and shared-b.js multiplies it by 1, 2 and 3, so it depends on shared-a.js having
  // run first in the same page.
  files.files["t/shared-a.js"] = "globalThis.a = (function f(n) { return n < 2 ? n : f(n - 1) + f(n - 2) })(15);";
  files.files["t/shared-b.js"] = "globalThis.b = [1, 2, 3].map(x => x * a).join(':');";
  std::atomic<int> booted{0};
  auto worker = [&] {
    for (int i = 0; i < 6; ++i) {
      Page page(files);
      std::string err;
      bool ok = page.core->bootFile("fx/effect.js", "E", err, "{}", "midnight", 1, "", 0.5, "{\"no\":2}");
      EXPECT_TRUE(ok) << err;
      EXPECT_EQ(page.run("order.join(',')"), "host,themes,catalog,world,shim,kit,boot");
      EXPECT_TRUE(page.core->eval("t/shared-a.js", err)) << err;
      EXPECT_TRUE(page.core->eval("t/shared-b.js", err)) << err;
      EXPECT_EQ(page.run("b"), "610:1220:1830");
      page.core->tick();
      booted += ok;
    }
  };
  std::thread t1([&] { qvtest::onPageThread(worker); });
  std::thread t2([&] { qvtest::onPageThread(worker); });
  t1.join();
  t2.join();
  EXPECT_EQ(booted.load(), 12);
  EXPECT_TRUE(qvcore::bytecodeCache().contains("public/kit/kit.js"));
}

// The page is made, used and destroyed on three threads in turn, one after the other. On the
// second and third, enter() comes before other work on the core.
TEST(Threads, CoreMadeOnOneThreadIsDestroyedOnAnother) {
  Files files;
  files.files = qvtest::pageScripts();
  std::unique_ptr<Page> page;
  qvtest::onPageThread([&] {
    page = std::make_unique<Page>(files);
    std::string err;
    ASSERT_TRUE(page->core->bootFile("fx/effect.js", "E", err, "{}", "", 1, "", 0.5, "{}")) << err;
    // The objects give the last thread a filled heap to free. The promise job must have run before
    // the second thread reads later, as an undeclared name would throw.
    page->run(
        "globalThis.keep = []; for (let i = 0; i < 1000; i++) keep.push({ i, s: 'x'.repeat(i % 50) });"
        "Promise.resolve().then(() => { globalThis.later = 1 });");
  });
  qvtest::onPageThread([&] {
    page->core->enter();
    EXPECT_EQ(page->run("keep.length + ',' + later"), "1000,1");  // usable here after enter()
    page->core->tick();
  });
  qvtest::onPageThread([&] {
    page->core->enter();
    page.reset();
  });
  EXPECT_EQ(page, nullptr);
}
