// A page that hangs must not hang the host: freeing the object interrupts
// the page at once, and switching away from it reads its settings under a
// short limit of its own. A page stuck inside one call that no interrupt
// reaches holds up neither the freeing of its object nor a switch: it is
// left behind and torn down once the call returns.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTest.h"
#include "Gate.h"

namespace qvtest {
namespace {

// Hangs in its tick hook, its message listener and its screen hook once
// `hang` is set.
const char* kProbeHung = R"js(QV.define({ build: function () {
  globalThis.onTick = function () { if (globalThis.hang) for (;;) {} };
  addEventListener('message', function () { if (globalThis.hang) for (;;) {} });
  globalThis.__qvScreen = function () { if (globalThis.hang) for (;;) {} return null; };
} });
)js";

// Hangs only when asked to flush its settings, as a switch away does.
const char* kProbeHungFlush = R"js(QV.define({ build: function () {
  __qvState.kept = 7;
  addEventListener('message', function (e) { if (e.data && e.data.qv === 'flush') for (;;) {} });
} });
)js";

// Says so, then loops in its build: the boot runs until it is interrupted.
const char* kProbeHungBoot = R"js(QV.define({ build: function () {
  console.log('building');
  for (;;) {}
} });
)js";

struct Hung : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    seedPageScripts();
    installEffects({{"1", "probe-one", "Probe One", kProbeOne},
                    {"2", "probe-hung", "Probe Hung", kProbeHung},
                    {"3", "probe-hung-flush", "Probe Hung Flush", kProbeHungFlush},
                    {"4", "probe-hung-boot", "Probe Hung Boot", kProbeHungBoot}});
    make();
  }
  static double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
};

TEST_F(Hung, FreeingAnObjectWhosePageHangsReturnsAtOnce) {
  host().sendLine("effect probe-hung");
  settle();
  ASSERT_EQ(currentId(), "probe-hung");
  host().sendLine("tempo 120");  // the clock reaches the page as well
  impl().post([w = &impl()] { w->core->run("globalThis.hang = true"); });
  std::this_thread::sleep_for(100ms);  // the worker is inside the hung frame by now
  const auto t0 = std::chrono::steady_clock::now();
  host().destroy();
  const double ms = msSince(t0);
  EXPECT_EQ(host().object(), nullptr);
  RecordProperty("freeing_ms", std::to_string(ms));
  EXPECT_LT(ms, 100.0) << "freeing took " << ms << " ms";
}

// The interruption that freeing the object causes is no failure of the
// page: neither a boot nor a frame it cuts short is logged as one.
TEST_F(Hung, FreeingDuringABootOrAFrameLogsNoFailure) {
  host().sendLine("effect probe-hung-boot");
  ASSERT_TRUE(waitFor([&] { return logCount("page: building") == 1; }));
  host().destroy();
  make();
  host().sendLine("effect probe-hung");
  settle();
  impl().post([w = &impl()] { w->core->run("globalThis.hang = true"); });
  std::this_thread::sleep_for(50ms);  // the worker is inside the hung frame by now, or soon will be
  host().destroy();
  for (const std::string& line : logLines()) {
    EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    EXPECT_EQ(line.find("interrupted"), std::string::npos) << line;
  }
  for (const std::string& line : posts()) EXPECT_EQ(line.find("did not start"), std::string::npos) << line;
}

TEST_F(Hung, SwitchingAwayFromAPageHungInItsFlushIsQuickAndKeepsItsSettings) {
  host().sendLine("effect probe-hung-flush");
  settle();
  ASSERT_EQ(currentId(), "probe-hung-flush");
  const auto t0 = std::chrono::steady_clock::now();
  host().sendLine("effect probe-one");
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-one"; }));
  const double ms = msSince(t0);
  RecordProperty("switch_ms", std::to_string(ms));
  EXPECT_LT(ms, 1000.0) << "the switch took " << ms << " ms";
  std::map<std::string, std::string> saved;
  impl().post([w = &impl(), &saved] { saved = w->savedSettings; });
  settle();
  ASSERT_TRUE(waitFor([&] { return page("1") == "1"; }));
  EXPECT_EQ(saved["probe-hung-flush"], "{\"kept\":7}");
}

// Publishes a setting, then waits at the gate in its tick hook once `hang`
// is set.
const char* kProbeGated = R"js(QV.define({ build: function () {
  __qvState.kept = 7;
  globalThis.onTick = function () {
    if (!globalThis.hang) return;
    globalThis.hang = false;
    Atomics.store(gate, 1, 1);
    Atomics.wait(gate, 0, 0);
  };
} });
)js";

struct Stuck : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    seedPageScripts();
    installEffects({{"1", "probe-one", "Probe One", kProbeOne}, {"2", "probe-gated", "Probe Gated", kProbeGated}});
    make();
    host().sendLine("effect probe-gated");
    settle();
    ASSERT_EQ(currentId(), "probe-gated");
    ASSERT_TRUE(waitFor([&] { return ui<std::string>([](Impl& i) { return i.publishedState; }) != ""; }));
    ASSERT_EQ(ui<std::string>([](Impl& i) { return i.publishedState; }), "probe-gated|{\"kept\":7}");
    Gate* g = &gate;
    impl().post([w = &impl(), g] { g->installIn(*w->core); });
    ASSERT_EQ(page("globalThis.hang = true"), "true");
    ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the page did not reach the gate";
  }
  void TearDown() override {
    gate.open();
    // The page left behind ends once the gate is open; nothing of it stays.
    EXPECT_TRUE(waitFor([] { return Impl::alive() <= 1; }));
    DeviceTest::TearDown();
    EXPECT_EQ(Impl::alive(), 0);
  }
  static double msSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  Gate gate;
};

TEST_F(Stuck, FreeingReturnsWhileThePageIsStillStuck) {
  const auto t0 = std::chrono::steady_clock::now();
  host().destroy();
  const double ms = msSince(t0);
  EXPECT_EQ(host().object(), nullptr);
  RecordProperty("freeing_ms", std::to_string(ms));
  EXPECT_EQ(Impl::alive(), 1);  // the page left behind, still at the gate
  EXPECT_EQ(gate.open(), 1) << "the page was no longer stuck when freeing returned";
  ASSERT_TRUE(waitFor([] { return Impl::alive() == 0; }));
  for (const std::string& line : logLines()) {
    EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    EXPECT_EQ(line.find("interrupted"), std::string::npos) << line;
  }
}

TEST_F(Stuck, ASwitchStartsTheNewEffectWhileTheOldPageIsStillStuck) {
  const auto t0 = std::chrono::steady_clock::now();
  host().sendLine("effect probe-one");
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-one" && idle(); }, 10));
  const double ms = msSince(t0);
  RecordProperty("switch_ms", std::to_string(ms));
  EXPECT_EQ(page("__qvLiveCtl().split('\\n').length"), "2");  // the new page runs
  EXPECT_TRUE(gate.reached());
  EXPECT_EQ(Impl::alive(), 2);
  // Back to the stuck effect: it boots afresh with the settings it published.
  host().sendLine("effect probe-gated");
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-gated" && idle(); }));
  EXPECT_EQ(page("JSON.stringify(bootCfg.state)"), "{\"kept\":7}");
  // Freeing the object with the old page still stuck returns as well.
  host().destroy();
  EXPECT_EQ(Impl::alive(), 1);
  EXPECT_EQ(gate.open(), 1) << "the old page was no longer stuck";
  ASSERT_TRUE(waitFor([] { return Impl::alive() == 0; }));
}

}  // namespace
}  // namespace qvtest
