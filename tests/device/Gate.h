// A gate a device test holds shut, for pages that must be stuck inside one
// call into the runtime until the test says otherwise.
#ifndef QV_TESTS_DEVICE_GATE_H
#define QV_TESTS_DEVICE_GATE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include <quickjs.h>

#include "native/core/Core.h"

namespace qvtest {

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
      if (!cv_.wait_for(hold, std::chrono::seconds(60), [this] { return done_; })) open();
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

  // Shuts the gate again for the next page, once nobody waits at it.
  void close() {
    std::atomic_ref<int32_t>(cells_[0]).store(0);
    std::atomic_ref<int32_t>(cells_[1]).store(0);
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

}  // namespace qvtest

#endif
