// A page that hangs must not hang the host: freeing the object interrupts
// the page at once, and switching away from it reads its settings under a
// short limit of its own.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "DeviceTest.h"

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

struct Hung : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    seedPageScripts();
    installEffects({{"1", "probe-one", "Probe One", kProbeOne},
                    {"2", "probe-hung", "Probe Hung", kProbeHung},
                    {"3", "probe-hung-flush", "Probe Hung Flush", kProbeHungFlush}});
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

}  // namespace
}  // namespace qvtest
