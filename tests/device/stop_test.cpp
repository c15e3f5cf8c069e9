// A page that hangs must not hang the host: freeing the object interrupts
// the page at once, and switching away from it reads its settings under a
// short limit of its own. A page stuck inside one call that no interrupt
// reaches holds up neither the freeing of its object nor a switch: it is
// left behind and torn down once the call returns.
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeviceTest.h"
#include "Gate.h"

namespace qvtest {
namespace {

// Once `hang` is set, says so at the gate and hangs in its tick hook, its
// message listener and its screen hook: a loop that only an interrupt ends.
const char* kProbeHung = R"js(QV.define({ build: function () {
  function hangHere() { Atomics.store(gate, 1, 1); for (;;) {} }
  globalThis.onTick = function () { if (globalThis.hang) hangHere(); };
  addEventListener('message', function () { if (globalThis.hang) hangHere(); });
  globalThis.__qvScreen = function () { if (globalThis.hang) hangHere(); return null; };
} });
)js";

// Hangs only when asked to flush its settings, as a switch away does: it
// says so at the gate and loops until the gate opens or it is interrupted.
const char* kProbeHungFlush = R"js(QV.define({ build: function () {
  __qvState.kept = 7;
  addEventListener('message', function (e) {
    if (!e.data || e.data.qv !== 'flush') return;
    Atomics.store(gate, 1, 1);
    while (Atomics.load(gate, 0) === 0) {}
  });
} });
)js";

// Says so, then loops in its build: the boot runs until it is interrupted.
const char* kProbeHungBoot = R"js(QV.define({ build: function () {
  console.log('building');
  for (;;) {}
} });
)js";

// The limit of the outgoing page's flush in the switch test: short beside
// the test's entry limit, long beside the read of a page's settings however
// busy the machine.
constexpr double kFlushLimitMs = 2000;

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
  // Boots effect id and gives its page the gate.
  void bootGated(const char* id) {
    host().sendLine(std::string("effect ") + id);
    settle();
    ASSERT_EQ(currentId(), id);
    Gate* g = &gate;
    impl().post([w = &impl(), g] { g->installIn(*w->core); });
    ASSERT_EQ(page("typeof gate"), "object");
  }
  // Sets the page hanging at its next hook and waits until it hangs there.
  void hang() {
    impl().post([w = &impl()] { w->core->run("globalThis.hang = true"); });
    ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the page did not hang";
  }
  Gate gate;
};

// Freeing waits for the worker as long as the test's limit allows, so a
// page that the stop did not interrupt would leave its worker behind. The
// worker is gone when freeing returns: the hung page was interrupted.
TEST_F(Hung, FreeingAnObjectWhosePageHangsReturnsAtOnce) {
  bootGated("probe-hung");
  host().sendLine("tempo 120");  // the clock reaches the page as well
  hang();
  host().destroy();
  EXPECT_EQ(host().object(), nullptr);
  EXPECT_EQ(Impl::alive(), 0) << "the worker was left behind in the hung page";
}

// The interruption that freeing the object causes is no failure of the
// page: neither a boot nor a frame it cuts short is logged as one.
TEST_F(Hung, FreeingDuringABootOrAFrameLogsNoFailure) {
  host().sendLine("effect probe-hung-boot");
  ASSERT_TRUE(waitFor([&] { return logCount("page: building") == 1; }));
  host().destroy();
  make();
  bootGated("probe-hung");
  hang();
  host().destroy();
  for (const std::string& line : logLines()) {
    EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    EXPECT_EQ(line.find("interrupted"), std::string::npos) << line;
  }
  for (const std::string& line : posts()) EXPECT_EQ(line.find("did not start"), std::string::npos) << line;
}

// The outgoing page's flush has a limit of its own, far below the entry
// limit (the test's: two minutes). The page hung in its flush never gets
// past the gate, which stays shut, so the new page can only boot because
// the flush was cut short; the settings the page had are kept all the same.
TEST_F(Hung, SwitchingAwayFromAPageHungInItsFlushIsQuickAndKeepsItsSettings) {
  impl().outgoingLimitMs = kFlushLimitMs;
  bootGated("probe-hung-flush");
  host().sendLine("effect probe-one");
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-one" && idle(); }));
  EXPECT_TRUE(gate.reached()) << "the outgoing page was not asked to flush";
  std::lock_guard<std::mutex> hold(impl().user->mu);
  EXPECT_EQ(impl().user->savedSettings["probe-hung-flush"], "{\"kept\":7}");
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
    // The device's own waits: a page held at the gate outlasts any of them.
    impl().stopWaitMs = Impl::kStopWaitMs;
    impl().stuckMs = Impl::kStuckMs;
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
  // The fresh worker that took over is not stuck: the test's limits again.
  void relaxFresh() {
    impl().stopWaitMs = kTestLimitMs;
    impl().stuckMs = kTestLimitMs;
  }
  Gate gate;
};

TEST_F(Stuck, FreeingReturnsWhileThePageIsStillStuck) {
  host().destroy();
  EXPECT_EQ(host().object(), nullptr);
  EXPECT_EQ(Impl::alive(), 1);  // the page left behind, still at the gate
  EXPECT_EQ(gate.open(), 1) << "the page was no longer stuck when freeing returned";
  ASSERT_TRUE(waitFor([] { return Impl::alive() == 0; }));
  for (const std::string& line : logLines()) {
    EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
    EXPECT_EQ(line.find("interrupted"), std::string::npos) << line;
  }
}

TEST_F(Stuck, ASwitchStartsTheNewEffectWhileTheOldPageIsStillStuck) {
  Impl* stuck = &impl();
  host().sendLine("effect probe-one");
  ASSERT_TRUE(waitFor([&] { return &impl() != stuck; })) << "no fresh worker took over";
  relaxFresh();
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-one" && idle(); }));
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

// --- a boot held between its page scripts ---------------------------------------------

// The page scripts of a boot the test can hold: catalog.js waits at the
// gate when the core has one, where no interrupt reaches it, and world.js,
// the script after it, says that it ran.
const char* kGatedCatalog = R"js(
if (globalThis.gate) { Atomics.store(gate, 1, 1); Atomics.wait(gate, 0, 0); }
globalThis.QVCatalog = {};
)js";
const char* kSayingWorld = "console.log('world.js ran'); globalThis.QVWorld = {};\n";

// Says which effect it built.
const char* kProbeSays = "QV.define({ build: function () { console.log('built ' + __qvName); } });\n";

struct HeldBoot : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    seedPageScripts();
    const std::pair<const char*, const char*> scripts[] = {
        {"public/catalog.js", kGatedCatalog},
        {"public/world.js", kSayingWorld},
    };
    seedScripts(scripts);
    installEffects({{"1", "probe-one", "Probe One", kProbeOne},
                    {"2", "probe-first", "Probe First", kProbeSays},
                    {"3", "probe-second", "Probe Second", kProbeSays}});
    make();
  }
  // Every page core this worker makes from now on gets the gate before its
  // scripts run.
  void gateEveryBoot() {
    Gate* g = &gate;
    impl().coreMade = [g](qvcore::Core& core) { g->installIn(core); };
  }
  // Nothing in the log or on the console calls a stopped boot a failure.
  void expectNoFailure() {
    for (const std::string& line : logLines()) {
      EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
      EXPECT_EQ(line.find("interrupted"), std::string::npos) << line;
    }
    for (const std::string& line : posts()) EXPECT_EQ(line.find("did not start"), std::string::npos) << line;
  }
  Gate gate;
};

// Freed while a boot is held inside its page scripts, with another boot
// queued behind it: the worker is left behind, and once the gate opens it
// runs no further script of the held boot, never starts the queued one and
// only tears its page down.
TEST_F(HeldBoot, FreeingStopsABootBetweenItsScriptsAndDropsTheOneQueued) {
  impl().stopWaitMs = Impl::kStopWaitMs;  // a boot held at the gate outlasts it
  gateEveryBoot();
  host().sendLine("effect probe-first");
  ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the boot did not reach the gate";
  host().sendLine("effect probe-second");
  host().destroy();
  EXPECT_EQ(host().object(), nullptr);
  EXPECT_EQ(Impl::alive(), 1);  // the worker left behind, at the gate
  EXPECT_EQ(gate.open(), 1) << "the boot was no longer held when freeing returned";
  ASSERT_TRUE(waitFor([] { return Impl::alive() == 0; }));
  EXPECT_EQ(logCount("page: world.js ran"), 0);
  EXPECT_EQ(logCount("page: built "), 0);
  EXPECT_EQ(logCount("boot "), 0);
  expectNoFailure();
}

// The same for a worker that a switch hands over from: its boot is held at
// the gate, the next choice boots in a fresh worker, and the old worker,
// with that choice still in its queue, starts nothing once the gate opens.
TEST_F(HeldBoot, AWorkerHandedOverFromStartsNothingMore) {
  host().sendLine("effect probe-one");
  settle();
  Impl* held = &impl();
  held->stuckMs = Impl::kStuckMs;  // a boot waiting behind the held one goes to a fresh worker
  gateEveryBoot();
  host().sendLine("effect probe-first");
  ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the boot did not reach the gate";
  host().sendLine("effect probe-second");
  ASSERT_TRUE(waitFor([&] { return &impl() != held; })) << "no fresh worker took over";
  impl().stuckMs = kTestLimitMs;
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-second" && idle(); }));
  EXPECT_EQ(Impl::alive(), 2);
  EXPECT_EQ(gate.open(), 1) << "the old worker's boot was no longer held";
  host().destroy();  // lets go of both; the old one is deleted once its worker ends
  ASSERT_TRUE(waitFor([] { return Impl::alive() == 0; }));
  // Besides the first page's boot, the fresh worker's alone ran its scripts
  // and its effect.
  EXPECT_EQ(logCount("page: world.js ran"), 2);
  EXPECT_EQ(logCount("page: built Probe First"), 0);
  EXPECT_EQ(logCount("page: built Probe Second"), 1);
  EXPECT_EQ(logCount("boot fx-002-probe-first.js"), 0);
  EXPECT_EQ(logCount("boot fx-003-probe-second.js"), 1);
  expectNoFailure();
}

}  // namespace
}  // namespace qvtest
