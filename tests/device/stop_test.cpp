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

// A gate the test holds shut: a page that waits at it (Atomics.wait on
// memory the test owns) is stuck inside one call into the runtime, where no
// interrupt reaches it, until the test opens it. Cell 1 tells the test that
// the page has reached the gate.
class Gate {
public:
  Gate() {
    cells_[0] = cells_[1] = 0;
    // Should a change keep the test from opening the gate, it opens by
    // itself much later, so that a failing run ends instead of hanging.
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> hold(mu_);
      if (!cv_.wait_for(hold, 60s, [this] { return done_; })) open();
    });
  }
  ~Gate() {
    {
      std::lock_guard<std::mutex> hold(mu_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
  }

  // Worker, in the running page: the gate as `gate`, an Int32Array, and
  // permission for the page's runtime to block in Atomics.wait.
  void installIn(qvcore::Core& core) {
    JS_SetCanBlock(core.rt, true);
    JSValue sab = JS_NewArrayBuffer(core.ctx, bytes(), sizeof cells_, 0, nullptr, nullptr, true);
    JSValue global = JS_GetGlobalObject(core.ctx);
    JS_SetPropertyStr(core.ctx, global, "gateBuffer", sab);
    JS_FreeValue(core.ctx, global);
    core.run("globalThis.gate = new Int32Array(gateBuffer)");
  }

  bool reached() { return std::atomic_ref<int32_t>(cells_[1]).load() == 1; }

  // Wakes whoever waits at the gate from a runtime of the test's own; the
  // number woken: 1 proves the page was still stuck there.
  int open() {
    JSRuntime* rt = JS_NewRuntime();
    JSContext* ctx = JS_NewContext(rt);
    JSValue sab = JS_NewArrayBuffer(ctx, bytes(), sizeof cells_, 0, nullptr, nullptr, true);
    JSValue global = JS_GetGlobalObject(ctx);
    JS_SetPropertyStr(ctx, global, "sab", sab);
    JS_FreeValue(ctx, global);
    const char* js = "Atomics.store(new Int32Array(sab), 0, 1); Atomics.notify(new Int32Array(sab), 0)";
    JSValue r = JS_Eval(ctx, js, strlen(js), "gate", JS_EVAL_TYPE_GLOBAL);
    int32_t woken = -1;
    JS_ToInt32(ctx, &woken, r);
    JS_FreeValue(ctx, r);
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
    return woken;
  }

private:
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(cells_); }
  alignas(8) int32_t cells_[2];
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread watchdog_;
};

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
