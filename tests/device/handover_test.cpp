// A page that keeps the worker from a switch: one that is only slow (a boot
// or a frame still running script) is interrupted and the switch goes on in
// the same worker; one stuck inside a call that no interrupt reaches is left
// behind, and a fresh worker takes over with the right effect, the right
// settings and nothing of the old worker kept longer than it must be.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceTest.h"
#include "Gate.h"

namespace qvtest {
namespace {

// Publishes a setting of its own.
const char* kProbeKeep = R"js(QV.define({ build: function () { __qvState.kept = 7; } });
)js";

// Publishes nothing; waits at the gate in its first tick when the gate is
// there by then.
const char* kProbeFirst = R"js(QV.define({ build: function () {
  globalThis.onTick = function () {
    if (!globalThis.gate || globalThis.passed) return;
    globalThis.passed = true;
    Atomics.store(gate, 1, 1);
    Atomics.wait(gate, 0, 0);
  };
} });
)js";

// Publishes a setting, then waits at the gate in its tick once `hang` is set.
const char* kProbeGated = R"js(QV.define({ build: function () {
  __qvState.own = 8;
  globalThis.onTick = function () {
    if (!globalThis.hang) return;
    globalThis.hang = false;
    Atomics.store(gate, 1, 1);
    Atomics.wait(gate, 0, 0);
  };
} });
)js";

// Takes on the settings it boots with, as the kit does, and at 48 kHz runs
// script in its build until something interrupts it: a boot that is slow,
// not stuck.
const char* kProbeLate = R"js(QV.define({ build: function (cfg) {
  Object.assign(__qvState, cfg.state || {});
  console.log('building at ' + __qv.sr);
  if (__qv.sr === 48000) for (;;) {}
} });
)js";

// Publishes a setting; once `spin` is set, runs script in its tick until
// something interrupts it: a frame that is slow, not stuck.
const char* kProbeSpin = R"js(QV.define({ build: function () {
  __qvState.spun = 9;
  globalThis.onTick = function () {
    if (!globalThis.spin) return;
    globalThis.spin = false;
    console.log('spinning');
    for (;;) {}
  };
} });
)js";

const char* kProbeLast = "QV.define({ controls: [] });\n";

// Takes on the settings it boots with, as the kit does; waits at the gate
// inside its build when the gate is there: a boot stuck in a call no
// interrupt reaches.
const char* kProbeStuckBoot = R"js(QV.define({ build: function (cfg) {
  Object.assign(__qvState, cfg.state || {});
  if (!globalThis.gate) return;
  Atomics.store(gate, 1, 1);
  Atomics.wait(gate, 0, 0);
} });
)js";

// Takes on the settings it boots with, as the kit does; waits at the gate in
// its first tick while the gate is shut, before it ever publishes.
const char* kProbeHeld = R"js(QV.define({ build: function (cfg) {
  Object.assign(__qvState, cfg.state || {});
  globalThis.onTick = function () {
    if (!globalThis.gate || Atomics.load(gate, 0) !== 0) return;
    Atomics.store(gate, 1, 1);
    Atomics.wait(gate, 0, 0);
  };
} });
)js";

// Publishes a setting; once `hangFlush` is set, waits at the gate when it
// is asked to flush, after the kit has flushed.
const char* kProbeFlushHang = R"js(QV.define({ build: function () {
  __qvState.own = 5;
  addEventListener('message', function (e) {
    if (!e.data || e.data.qv !== 'flush' || !globalThis.hangFlush) return;
    Atomics.store(gate, 1, 1);
    Atomics.wait(gate, 0, 0);
  });
} });
)js";

// Publishes a setting, which takes a little script to read; once
// `slowFlush` is set, runs script when it is asked to flush, after the kit
// has flushed, until the gate opens or something interrupts it.
const char* kProbeFlushSlow = R"js(QV.define({ build: function () {
  Object.defineProperty(__qvState, 'slow', { enumerable: true, get: function () {
    var n = 0;
    for (var i = 0; i < 100000; i++) n += i;
    return n > 0 ? 3 : 0;
  } });
  addEventListener('message', function (e) {
    if (!e.data || e.data.qv !== 'flush' || !globalThis.slowFlush) return;
    Atomics.store(gate, 1, 1);
    while (Atomics.load(gate, 0) === 0) {}
  });
} });
)js";

// While the gate is shut, the Live glue's first step waits at it and then
// runs script until something interrupts it, so the glue never ends; once
// the gate is open the glue runs as usual.
const char* kProbeGlueTrap = R"js(QV.define({ build: function () {
  Object.defineProperty(globalThis, '__qvLive', { configurable: true, set: function (v) {
    if (Atomics.load(gate, 0) === 0) {
      Atomics.store(gate, 1, 1);
      Atomics.wait(gate, 0, 0);
      for (;;) {}
    }
    Object.defineProperty(globalThis, '__qvLive', { value: v, writable: true, configurable: true });
  } });
} });
)js";

// Takes on the settings it boots with, as the kit does; with the gate
// there, runs script in its build until the gate opens or something
// interrupts it: a boot that is slow, not stuck.
const char* kProbeSlowBoot = R"js(QV.define({ build: function (cfg) {
  Object.assign(__qvState, cfg.state || {});
  if (!globalThis.gate) return;
  Atomics.store(gate, 1, 1);
  while (Atomics.load(gate, 0) === 0) {}
} });
)js";

// Takes on the settings it boots with, as the kit does, plus a setting that
// takes a getter to read. Once `slowRead` is set, the read that follows a
// flush runs script until the gate opens or something interrupts it. With
// `silent` among its settings the getter throws otherwise, so the page
// never publishes.
const char* kProbeSlowRead = R"js(QV.define({ build: function (cfg) {
  Object.assign(__qvState, cfg.state || {});
  var reading = false;
  Object.defineProperty(__qvState, 'read', { enumerable: true, get: function () {
    if (reading) {
      Atomics.store(gate, 1, 1);
      while (Atomics.load(gate, 0) === 0) {}
    }
    if (__qvState.silent) throw new Error('not yet');
    return 1;
  } });
  addEventListener('message', function (e) {
    if (e.data && e.data.qv === 'flush' && globalThis.slowRead) reading = true;
  });
} });
)js";

struct Handover : DeviceTest {
  void SetUp() override {
    DeviceTest::SetUp();
    seedPageScripts();
    installEffects({{"1", "probe-keep", "Probe Keep", kProbeKeep},
                    {"2", "probe-first", "Probe First", kProbeFirst},
                    {"3", "probe-gated", "Probe Gated", kProbeGated},
                    {"4", "probe-late", "Probe Late", kProbeLate},
                    {"5", "probe-spin", "Probe Spin", kProbeSpin},
                    {"6", "probe-last", "Probe Last", kProbeLast},
                    {"7", "probe-stuck-boot", "Probe Stuck Boot", kProbeStuckBoot},
                    {"8", "probe-held", "Probe Held", kProbeHeld},
                    {"9", "probe-flush-hang", "Probe Flush Hang", kProbeFlushHang},
                    {"10", "probe-flush-slow", "Probe Flush Slow", kProbeFlushSlow},
                    {"11", "probe-glue-trap", "Probe Glue Trap", kProbeGlueTrap},
                    {"12", "probe-slow-boot", "Probe Slow Boot", kProbeSlowBoot},
                    {"13", "probe-slow-read", "Probe Slow Read", kProbeSlowRead}});
    makeObject();
  }
  // The device's own stuck limit: these tests are about it. A page held at
  // the gate never answers, so it is handed over however long that takes.
  // A page that is only slow answers its interrupt as soon as its worker
  // runs again; the slow cases give it seconds for that, so that a loaded
  // machine cannot make it look stuck.
  void makeObject(double stuckMs = Impl::kStuckMs) {
    make();
    impl().stuckMs = stuckMs;
  }
  static constexpr double kSlowStuckMs = 2000;
  // A new object for the next case of a table, its gate shut again.
  void afresh() {
    host().destroy();
    ASSERT_TRUE(waitFor([] { return Impl::alive() == 0; }));
    host().setSampleRate(48000);
    makeObject();
    gate.close();
  }
  void TearDown() override {
    gate.open();
    // A page left behind ends once the gate is open; nothing of it stays
    // once the object is freed too.
    host().destroy();
    EXPECT_TRUE(waitFor([] { return Impl::alive() == 0; }));
    DeviceTest::TearDown();
  }

  std::string published() {
    return ui<std::string>([](Impl& i) { return i.publishedState; });
  }
  std::map<std::string, std::string> saved() {
    std::lock_guard<std::mutex> hold(impl().user->mu);
    return impl().user->savedSettings;
  }
  void boot(const std::string& id) {
    host().sendLine("effect " + id);
    ASSERT_TRUE(waitFor([&] { return currentId() == id && idle(); })) << id;
  }
  void bootAndPublish(const std::string& id, const std::string& settings) {
    boot(id);
    // Published, and sent out by the clock.
    ASSERT_TRUE(waitFor([&] { return !states().empty() && states().back() == id + "|" + settings; })) << published();
  }
  // Boots id with the gate put into its page before the page's first tick:
  // the worker is kept out of its frames while both are queued.
  void bootWithGate(const std::string& id) {
    {
      std::lock_guard<std::recursive_mutex> hold(impl().engineMu);
      host().sendLine("effect " + id);
      impl().post([w = &impl(), g = &gate] {
        if (w->core) g->installIn(*w->core);
      });
    }
    ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the page did not reach the gate";
    ASSERT_EQ(currentId(), id);
  }
  // Holds the running page at the gate in its tick.
  void holdAtGate() {
    impl().post([w = &impl(), g = &gate] { g->installIn(*w->core); });
    ASSERT_EQ(page("globalThis.hang = true"), "true");
    ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the page did not reach the gate";
  }
  bool logged(const std::string& prefix) { return logCount(prefix) > 0; }
  // Boots probe-flush-hang with the device's outgoing limit, runs js in its
  // page (which sets it hanging in its flush) and switches away from it:
  // the switch is held at the gate inside the outgoing page's flush.
  void holdOutgoingFlush(const std::string& js) {
    impl().outgoingLimitMs = Impl::kOutgoingLimitMs;
    bootAndPublish("probe-flush-hang", "{\"own\":5}");
    impl().post([w = &impl(), g = &gate] { g->installIn(*w->core); });
    ASSERT_EQ(page(js), "true");
    host().sendLine("effect probe-keep");
    ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the outgoing page was not asked to flush";
  }
  // Every page this worker makes gets the gate before it boots. Set before
  // any boot is asked for; a fresh worker's pages get none.
  void gateEveryPage() {
    impl().coreMade = [g = &gate](qvcore::Core& core) { g->installIn(core); };
  }
  std::string bootState() { return page("JSON.stringify(bootCfg.state)"); }
  // Runs the host's clocks for this long, whatever the page does meanwhile.
  void runFor(double seconds) {
    waitFor([] { return false; }, seconds);
  }
  // The host's clock as the device holds it.
  struct HostClock {
    double tempo;
    double songTime;
    bool playing;
  };
  HostClock hostClock() {
    const UserState& user = *impl().user;
    return {user.tempo.load(), user.songTime.load(), user.playing.load()};
  }

  Gate gate;
};

// --- settings across a handover ---------------------------------------------------------------

// A page stuck before it ever published has no settings of its own to keep:
// what was published last belongs to the page before it.
TEST_F(Handover, APageStuckBeforeItPublishedGetsNoSettingsOfAnotherEffect) {
  bootAndPublish("probe-keep", "{\"kept\":7}");
  bootWithGate("probe-first");
  ASSERT_EQ(published(), "probe-keep|{\"kept\":7}");  // nothing of its own yet

  host().sendLine("effect probe-last");
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-last" && idle(); }));
  EXPECT_EQ(Impl::alive(), 2);  // handed over: the stuck page is still at the gate
  std::map<std::string, std::string> kept = saved();
  EXPECT_EQ(kept["probe-keep"], "{\"kept\":7}");
  EXPECT_EQ(kept.count("probe-first"), 0u) << "filed under probe-first: " << kept["probe-first"];

  host().sendLine("effect probe-first");
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-first" && idle(); }));
  EXPECT_EQ(page("JSON.stringify(bootCfg.state)"), "{}");
  EXPECT_EQ(gate.open(), 1) << "the old page was no longer stuck";
}

// The counterpart: a page stuck after it published keeps what it published,
// and a rate change while it is stuck boots it again, at the new rate, with
// those settings.
TEST_F(Handover, APageStuckAfterItPublishedKeepsItsSettingsAcrossARateChange) {
  bootAndPublish("probe-keep", "{\"kept\":7}");
  bootAndPublish("probe-gated", "{\"own\":8}");
  holdAtGate();

  ASSERT_TRUE(host().dspStart(44100, 64, 2));
  ASSERT_TRUE(waitFor([&] { return logged("boot fx-003-probe-gated.js at 44100 Hz") && idle(); }));
  EXPECT_EQ(Impl::alive(), 2);
  EXPECT_EQ(currentId(), "probe-gated");
  EXPECT_EQ(page("__qv.sr"), "44100");
  EXPECT_EQ(page("JSON.stringify(bootCfg.state)"), "{\"own\":8}");
  EXPECT_EQ(saved()["probe-keep"], "{\"kept\":7}");
  EXPECT_EQ(gate.open(), 1) << "the old page was no longer stuck";
}

// --- slow is not stuck -------------------------------------------------------------------------

// A rate change during a boot that runs long re-boots the effect being
// booted, with the settings it was asked with, in the same worker: first
// boot or not, and the state sent out is that effect's.
TEST_F(Handover, ARateChangeDuringASlowBootRebootsThatEffectWithItsSettings) {
  struct Case {
    const char* name;
    const char* before;  // the effect running when the boot is asked for; "" none
  };
  const Case cases[] = {{"while another effect runs", "probe-keep"}, {"as the first boot", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    impl().stuckMs = kSlowStuckMs;
    if (*c.before) bootAndPublish(c.before, "{\"kept\":7}");
    const size_t sent = states().size();
    const int boots = logCount("boot ");
    const int building = logCount("page: building at 48000");
    const int stuck = logCount("stuck page left");

    host().sendLine("restore probe-late|{\"mine\":1}");
    ASSERT_TRUE(waitFor([&] { return logCount("page: building at 48000") > building; }));
    ASSERT_TRUE(host().dspStart(44100, 64, 2));
    ASSERT_TRUE(waitFor([&] { return logCount("boot ") > boots && idle(); }));
    ASSERT_TRUE(waitFor([&] { return states().size() > sent; }));

    EXPECT_EQ(currentId(), "probe-late");
    EXPECT_EQ(page("__qv.sr"), "44100");
    EXPECT_EQ(page("JSON.stringify(bootCfg.state)"), "{\"mine\":1}");
    // One boot that ran to its end, at the new rate: the one at 48 kHz never did.
    EXPECT_EQ(logCount("boot "), boots + 1);
    EXPECT_EQ(logCount("stuck page left"), stuck) << "a slow boot was handed over";
    EXPECT_EQ(Impl::alive(), 1);
    std::vector<std::string> out = states();
    for (size_t i = sent; i < out.size(); i++) EXPECT_EQ(out[i], "probe-late|{\"mine\":1}");

    afresh();
  }
}

// A switch that waits behind a frame still running script interrupts that
// frame and goes on in the same worker, with the outgoing page's settings
// read as usual.
TEST_F(Handover, ASwitchBehindASlowFrameInterruptsItInsteadOfHandingOver) {
  impl().stuckMs = kSlowStuckMs;
  bootAndPublish("probe-spin", "{\"spun\":9}");
  ASSERT_EQ(page("globalThis.spin = true"), "true");
  ASSERT_TRUE(waitFor([&] { return logged("page: spinning"); }));
  host().sendLine("effect probe-keep");
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-keep" && idle(); }));
  EXPECT_FALSE(logged("stuck page left")) << "a slow frame was handed over";
  EXPECT_EQ(Impl::alive(), 1);
  EXPECT_EQ(saved()["probe-spin"], "{\"spun\":9}");
  for (const std::string& line : logLines()) EXPECT_EQ(line.find("interrupted"), std::string::npos) << line;
}

// --- what the user set outlives a stuck worker ----------------------------------------------------

// The switch away from an effect files its settings as the flush left them,
// newer than what it last published. A page stuck in its boot behind that
// switch is handed over, and the settings filed stay the newer ones.
TEST_F(Handover, TheOutgoingEffectsFlushedSettingsOutliveAPageStuckInItsBoot) {
  gateEveryPage();
  bootAndPublish("probe-keep", "{\"kept\":7}");
  // A change the kit reports only at a flush: newer than what was published.
  ASSERT_EQ(page("__qvDeliver({ qv: 'cc', key: 'k0:Time', v: 0.8 }), 1"), "1");
  host().sendLine("effect probe-stuck-boot");
  ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the boot did not reach the gate";

  boot("probe-last");
  ASSERT_EQ(Impl::alive(), 2) << "not handed over";
  impl().stuckMs = kSlowStuckMs;  // the fresh worker's pages are only slow, if anything
  boot("probe-keep");
  EXPECT_EQ(bootState(), "{\"kept\":7,\"k0:Time\":0.8}");
  EXPECT_EQ(gate.open(), 1) << "the stuck boot was no longer stuck";
}

// Settings given at a restore belong to that effect from its boot on, even
// when its page sticks before it ever publishes, in its boot or in its
// first frame: a rate change boots it again with them, and so does
// switching away and back; what is sent out is never the empty settings in
// their place.
TEST_F(Handover, SettingsGivenAtARestoreOutliveAPageStuckBeforeItPublished) {
  struct Case {
    const char* id;
    const char* file;
    bool rateChange;  // else a switch away and back
  };
  const Case cases[] = {{"probe-held", "fx-008-probe-held.js", true},
                        {"probe-held", "fx-008-probe-held.js", false},
                        {"probe-stuck-boot", "fx-007-probe-stuck-boot.js", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.rateChange ? ", a rate change" : ", a switch away and back"));
    const std::string id = c.id;
    gateEveryPage();
    host().sendLine("restore " + id + "|{\"mine\":1}");
    ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the page did not reach the gate";

    if (c.rateChange) {
      ASSERT_TRUE(host().dspStart(44100, 64, 2));
      ASSERT_TRUE(waitFor([&] { return logged(std::string("boot ") + c.file + " at 44100 Hz") && idle(); }));
      EXPECT_EQ(Impl::alive(), 2) << "not handed over";
    } else {
      boot("probe-last");
      EXPECT_EQ(Impl::alive(), 2) << "not handed over";
      impl().stuckMs = kSlowStuckMs;  // the fresh worker's pages are only slow, if anything
      boot(id);
    }
    EXPECT_EQ(bootState(), "{\"mine\":1}");
    ASSERT_TRUE(waitFor([&] { return !states().empty() && states().back().rfind(id + "|", 0) == 0; }));
    for (const std::string& sent : states()) EXPECT_NE(sent, id + "|{}");
    EXPECT_EQ(gate.open(), 1) << "the old page was no longer stuck";

    afresh();
  }
}

// The host's messages may come on any thread while the main thread hands
// a stuck worker over. A value that changes and changes back meanwhile ends
// as the host left it: start then stop is stopped, 120 -> 130 -> 120 is 120.
TEST_F(Handover, HostClockMessagesDuringAHandoverEndAsTheHostLeftThem) {
  host().sendLine("tempo 120");
  host().sendLine("songtime 4");
  bootAndPublish("probe-gated", "{\"own\":8}");
  holdAtGate();
  // Delivered right before and right after the fresh worker takes the
  // object's place, as a host thread may.
  impl().handingOver = [this](bool placed) {
    qvfx_tempo(x(), placed ? 120 : 130);
    qvfx_playing(x(), placed ? 0 : 1);
    qvfx_songtime(x(), placed ? 4 : 8);
  };
  boot("probe-last");
  ASSERT_EQ(Impl::alive(), 2) << "not handed over";
  HostClock now = hostClock();
  EXPECT_EQ(now.tempo, 120);
  EXPECT_EQ(now.songTime, 4);
  EXPECT_FALSE(now.playing);
  EXPECT_TRUE(waitFor([&] { return page("__qvLive.bpm") == "120"; })) << page("__qvLive.bpm");
  EXPECT_EQ(gate.open(), 1);
}

// A waiting boot asks the page to let go only of what it may give up. The
// outgoing page's flush is not: however long the switch waits behind it,
// the flush runs to its end (here: until the test opens the gate), and the
// settings it flushed are filed.
TEST_F(Handover, ASlowOutgoingFlushIsNotCutShortByTheBootWaitingBehindIt) {
  impl().stuckMs = kSlowStuckMs;
  bootAndPublish("probe-flush-slow", "{\"slow\":3}");
  impl().post([w = &impl(), g = &gate] { g->installIn(*w->core); });
  ASSERT_EQ(page("__qvDeliver({ qv: 'cc', key: 'k0:Time', v: 0.8 }), globalThis.slowFlush = true"), "true");
  host().sendLine("effect probe-keep");
  ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the outgoing page was not asked to flush";
  host().sendLine("effect probe-last");
  // The clock looks every 30 ms: long past the stuck limit, a boot that
  // waits behind anything else would have had the page let go by now.
  runFor(2.5 * kSlowStuckMs / 1000);
  gate.open();
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-last" && idle(); }));
  EXPECT_EQ(Impl::alive(), 1) << "a slow flush was handed over";
  boot("probe-flush-slow");
  EXPECT_EQ(bootState(), "{\"slow\":3,\"k0:Time\":0.8}");
}

// A page stuck in its flush, where no interrupt reaches, still lets the
// user's pick through: with no later choice, the switch goes to a fresh
// worker, and the outgoing effect keeps what it published.
TEST_F(Handover, ASwitchAwayFromAPageStuckInItsFlushTakesEffect) {
  ASSERT_NO_FATAL_FAILURE(holdOutgoingFlush("globalThis.hangFlush = true"));
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-keep" && idle(); })) << "the switch stalled";
  EXPECT_EQ(Impl::alive(), 2);
  impl().stuckMs = kSlowStuckMs;  // the fresh worker's pages are only slow, if anything
  boot("probe-flush-hang");
  EXPECT_EQ(bootState(), "{\"own\":5}");
  EXPECT_EQ(gate.open(), 1) << "the flush was no longer stuck";
}

// --- settings outlive a page that does not end in the usual way -------------------------------

// The outgoing page's flush holds the switch past the stuck limit, so the
// user's pick goes to a fresh worker, and then returns by itself with a
// change it had not published. Its settings are still read and filed for
// it, unless something newer was filed for that effect in the meantime:
// the user went back to it in the fresh worker, changed it and left again,
// or a restore of it came after the switch. The device's own limits.
TEST_F(Handover, AFlushThatReturnsAfterItsSwitchWasHandedOverFilesItsSettingsUnlessNewerWereFiled) {
  enum class Meanwhile { Nothing, ChangedAndLeftInTheFreshWorker, RestoredAfterTheSwitch };
  struct Case {
    const char* name;
    Meanwhile meanwhile;
    const char* kept;  // the settings the effect boots with at the end
  };
  const Case cases[] = {
      {"nothing else filed for it", Meanwhile::Nothing, "{\"own\":5,\"k0:Time\":0.8}"},
      {"changed and left in the fresh worker", Meanwhile::ChangedAndLeftInTheFreshWorker,
       "{\"own\":5,\"k0:Time\":0.3}"},
      {"restored after the switch", Meanwhile::RestoredAfterTheSwitch, "{\"mine\":2}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Impl* stuck = &impl();
    // A change the kit reports only at a flush, then a flush that hangs
    // after the kit has reported it.
    ASSERT_NO_FATAL_FAILURE(
        holdOutgoingFlush("__qvDeliver({ qv: 'cc', key: 'k0:Time', v: 0.8 }), globalThis.hangFlush = true"));
    std::string next = "probe-keep";
    if (c.meanwhile == Meanwhile::RestoredAfterTheSwitch) {
      host().sendLine("restore probe-flush-hang|{\"mine\":2}");
      host().sendLine("effect probe-last");
      next = "probe-last";
    }
    ASSERT_TRUE(waitFor([&] { return &impl() != stuck && currentId() == next && idle(); })) << "not handed over";
    impl().stuckMs = kSlowStuckMs;  // the fresh worker's pages are only slow, if anything
    if (c.meanwhile == Meanwhile::ChangedAndLeftInTheFreshWorker) {
      boot("probe-flush-hang");
      EXPECT_EQ(bootState(), "{\"own\":5}");  // what it had published
      ASSERT_EQ(page("__qvDeliver({ qv: 'cc', key: 'k0:Time', v: 0.3 }), 1"), "1");
      boot("probe-keep");
    }

    EXPECT_EQ(gate.open(), 1) << "the flush was no longer held";
    ASSERT_TRUE(waitFor([&] { return stuck->trimmed; })) << "the worker left behind did not end";
    boot("probe-flush-hang");
    EXPECT_EQ(bootState(), c.kept);
    afresh();
  }
}

// A restore whose boot runs long is cut for the user's next pick: the
// settings it was given are kept for that effect all the same.
TEST_F(Handover, SettingsGivenAtARestoreOutliveItsBootCutForTheNextPick) {
  gateEveryPage();
  host().sendLine("restore probe-slow-boot|{\"mine\":1}");
  ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the boot did not begin";
  host().sendLine("effect probe-last");
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-last" && idle(); }));
  gate.open();  // the next boot of it is quick
  boot("probe-slow-boot");
  EXPECT_EQ(bootState(), "{\"mine\":1}");
}

// A restore queued behind a stuck page and overtaken by the user's next
// pick before it began: the fresh worker boots only the pick, and the
// restore's settings are kept for their effect.
TEST_F(Handover, SettingsOfARestoreOvertakenBeforeItBeganAreKept) {
  bootAndPublish("probe-gated", "{\"own\":8}");
  holdAtGate();
  host().sendLine("restore probe-keep|{\"mine\":1}");
  host().sendLine("effect probe-last");
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-last" && idle(); }));
  ASSERT_EQ(Impl::alive(), 2) << "not handed over";
  impl().stuckMs = kSlowStuckMs;  // the fresh worker's pages are only slow, if anything
  boot("probe-keep");
  EXPECT_EQ(bootState(), "{\"mine\":1}");
  EXPECT_EQ(saved()["probe-gated"], "{\"own\":8}");
  EXPECT_EQ(gate.open(), 1) << "the old page was no longer stuck";
}

// The outgoing page's settings read runs past its limit (the device's own)
// and is cut: what the page last published is filed, else what it was
// given, as if it had answered with them.
TEST_F(Handover, ASettingsReadCutAtItsLimitKeepsWhatThePagePublishedOrWasGiven) {
  struct Case {
    const char* name;
    const char* restore;
    const char* published;  // "" when the page never publishes
  };
  const Case cases[] = {
      {"published", "{\"own\":4}", "{\"own\":4,\"read\":1}"},
      {"given, never published", "{\"silent\":1}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    impl().outgoingLimitMs = Impl::kOutgoingLimitMs;
    host().sendLine(std::string("restore probe-slow-read|") + c.restore);
    if (*c.published) {
      ASSERT_TRUE(waitFor(
          [&] { return !states().empty() && states().back() == std::string("probe-slow-read|") + c.published; }));
    } else {
      ASSERT_TRUE(waitFor([&] { return currentId() == "probe-slow-read" && idle(); }));
      ASSERT_EQ(page("JSON.stringify(__qvState)").rfind("error: ", 0), 0u) << "the page can be read";
    }
    impl().post([w = &impl(), g = &gate] { g->installIn(*w->core); });
    ASSERT_EQ(page("globalThis.slowRead = true"), "true");
    host().sendLine("effect probe-keep");
    ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the settings were not read";
    ASSERT_TRUE(waitFor([&] { return currentId() == "probe-keep" && idle(); }));
    gate.open();  // the next read of it is quick
    boot("probe-slow-read");
    EXPECT_EQ(bootState(), *c.published ? c.published : c.restore);
    for (const std::string& sent : states()) EXPECT_NE(sent, "probe-slow-read|{}");
    afresh();
  }
}

// Freed while the flush of a worker it handed over from is still held: once
// the flush returns, that worker ends, reaching nothing of the object.
TEST_F(Handover, FreeingWhileAHandedOverFlushIsHeldLetsItsWorkerEnd) {
  ASSERT_NO_FATAL_FAILURE(holdOutgoingFlush("globalThis.hangFlush = true"));
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-keep" && idle(); })) << "the switch stalled";
  ASSERT_EQ(Impl::alive(), 2);
  impl().stopWaitMs = kTestLimitMs;
  host().destroy();
  EXPECT_EQ(Impl::alive(), 1);  // the worker left behind, its flush held
  EXPECT_EQ(gate.open(), 1) << "the flush was no longer held";
  EXPECT_TRUE(waitFor([] { return Impl::alive() == 0; }));
  for (const std::string& line : logLines()) EXPECT_EQ(line.find("FAILED"), std::string::npos) << line;
  makeObject();  // for the fixture's TearDown
}

// A boot whose page let go of its Live glue for a waiting boot did not run
// to its end: the rate change waiting behind it boots the effect again, and
// the page that runs has its Live hooks.
TEST_F(Handover, ABootInterruptedInItsLiveGlueIsBootedAgain) {
  impl().stuckMs = kTestLimitMs;  // the interrupt is asked for by the test
  gateEveryPage();
  {
    // Both queued before the worker gets to the first: the boot is made at
    // the new rate, and the rate change waits behind it.
    std::lock_guard<std::recursive_mutex> hold(impl().engineMu);
    host().sendLine("effect probe-glue-trap");
    ASSERT_TRUE(host().dspStart(44100, 64, 2));
  }
  ASSERT_TRUE(waitFor([&] { return gate.reached(); })) << "the glue did not reach the gate";
  impl().interruptAsked.store(true);  // as the clock asks it for the boot that waits
  EXPECT_EQ(gate.open(), 1);
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-glue-trap" && idle(); }));
  EXPECT_EQ(page("typeof __qvLiveClock + ' ' + typeof __qvLiveCtl"), "function function");
  EXPECT_EQ(page("__qv.sr"), "44100");
}

// --- what a handover keeps -----------------------------------------------------------------------

// The Impl left behind is kept while the object lives (the audio thread may
// still hold it), but what it held is freed once its worker has ended.
TEST_F(Handover, TheStuckWorkersLeftoversAreFreedOnceItEnds) {
  ASSERT_TRUE(host().dspStart(48000, 64, 2));
  bootAndPublish("probe-keep", "{\"kept\":7}");
  bootWithGate("probe-first");
  host().sendLine("effect probe-last");
  ASSERT_TRUE(waitFor([&] { return currentId() == "probe-last" && idle(); }));
  ASSERT_EQ(impl().retired.size(), 1u);
  Impl* old = impl().retired[0];
  auto leftovers = [old] {
    size_t n = 0;
    {
      std::lock_guard<std::mutex> hold(old->uiMu);
      n += old->publishedState.size() + old->theme.size();
    }
    {
      std::lock_guard<std::mutex> hold(old->queueMu);
      n += old->queue.size();
    }
    std::lock_guard<std::mutex> hold(old->audioMu);
    return n + old->inL.capacity() + old->outR.capacity();
  };
  EXPECT_GT(leftovers(), 0u);  // the boot it never ran, the settings it had, its buffers
  EXPECT_EQ(gate.open(), 1);
  EXPECT_TRUE(waitFor([&] { return leftovers() == 0; }, 10)) << leftovers() << " left";
  EXPECT_EQ(Impl::alive(), 2);  // the shell stays until the object is freed
}

}  // namespace
}  // namespace qvtest
