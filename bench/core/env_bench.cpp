// The page environment (host.js as it ships) on its hot paths: the screen
// lookup the device makes 30 times a second, one tick of a page with a
// typical load of timers and frames, and evaluating the environment from
// the bytecode cache, which every effect boot after the first does.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/common/PageBench.h"
#include "native/core/Core.h"

namespace {

using qvbench::onPageThread;

const char* const kHost = "native/core/host.js";

qvcore::Reader reader() {
  static const std::string src = qvbench::treeFile(kHost);
  return [](const std::string& path) { return path == kHost ? src : std::string(); };
}

// A core with the environment evaluated, its page clock moved by hand.
std::unique_ptr<qvcore::Core> envCore() {
  auto core = std::make_unique<qvcore::Core>("", 48000, reader(), 2);
  core->run("globalThis.__clock = 0; __qv.now = function () { return __clock; };");
  std::string err;
  if (!core->eval(kHost, err)) return nullptr;
  return core;
}

// Calls the global function hook with no arguments and frees the result.
bool callHook(qvcore::Core& core, JSValueConst fn) {
  JSValue global = JS_GetGlobalObject(core.ctx);
  JSValue r = JS_Call(core.ctx, fn, global, 0, nullptr);
  bool ok = !JS_IsException(r);
  JS_FreeValue(core.ctx, r);
  JS_FreeValue(core.ctx, global);
  return ok;
}

JSValue hook(qvcore::Core& core, const char* name) {
  JSValue global = JS_GetGlobalObject(core.ctx);
  JSValue fn = JS_GetPropertyStr(core.ctx, global, name);
  JS_FreeValue(core.ctx, global);
  return fn;
}

// About 500 elements the way the kit builds a page: sections of controls
// with labels and readouts, the screen section with its canvas last.
const char* kPage = R"js(
const root = document.getElementById('root');
for (let s = 0; s < 28; s++) {
  const sec = document.createElement('section');
  sec.className = 'sec';
  const label = document.createElement('div');
  label.className = 'sec-label';
  label.textContent = 'Section ' + s;
  sec.appendChild(label);
  for (let c = 0; c < 5; c++) {
    const ctl = document.createElement('div');
    ctl.className = 'ctl knob';
    ctl.setAttribute('data-key', 'k' + c);
    const name = document.createElement('span');
    name.className = 'name';
    const value = document.createElement('span');
    value.className = 'value';
    ctl.append(name, value);
    sec.appendChild(ctl);
  }
  const meter = document.createElement('div');
  meter.className = 'meter';
  sec.appendChild(meter);
  root.appendChild(sec);
}
const screen = document.createElement('section');
screen.className = 'sec screen';
const cv = document.createElement('canvas');
if (cv._cid === undefined) cv._cid = __qv.canvas(320, 120);
cv.style.width = '320px';
cv.style.height = '120px';
screen.appendChild(cv);
root.appendChild(screen);
document.documentElement.getElementsByTagName('*').length;
)js";

void BM_ScreenLookup(benchmark::State& state) {
  onPageThread([&] {
    auto core = envCore();
    if (!core) {
      state.SkipWithError("host.js failed");
      return;
    }
    std::string count = core->run(kPage);
    JSValue fn = hook(*core, "__qvScreen");
    for (auto _ : state) {
      if (!callHook(*core, fn)) {
        state.SkipWithError("__qvScreen threw");
        break;
      }
    }
    JS_FreeValue(core->ctx, fn);
    state.SetLabel(count + " elements");
  });
}

// 20 intervals and timeouts due at every tick, 2 animation-frame loops.
const char* kLoad = R"js(
globalThis.n = 0;
for (let i = 0; i < 10; i++) setInterval(() => { n++; }, 4);
(function again() { for (let i = 0; i < 10; i++) setTimeout(() => { n++; }, 0); setTimeout(again, 0); })();
for (let i = 0; i < 2; i++) requestAnimationFrame(function loop(t) { n++; requestAnimationFrame(loop); });
)js";

void BM_Tick(benchmark::State& state) {
  onPageThread([&] {
    auto core = envCore();
    if (!core) {
      state.SkipWithError("host.js failed");
      return;
    }
    core->run(kLoad);
    JSValue fn = hook(*core, "__qvTick");
    JSValue global = JS_GetGlobalObject(core->ctx);
    double clock = 0;
    for (auto _ : state) {
      state.PauseTiming();
      clock += 16.7;
      JS_SetPropertyStr(core->ctx, global, "__clock", JS_NewFloat64(core->ctx, clock));
      state.ResumeTiming();
      if (!callHook(*core, fn)) {
        state.SkipWithError("__qvTick threw");
        break;
      }
    }
    JS_FreeValue(core->ctx, global);
    JS_FreeValue(core->ctx, fn);
  });
}

void BM_EvalHostFromCache(benchmark::State& state) {
  onPageThread([&] {
    envCore();  // compiles once, leaving the bytecode in the cache
    for (auto _ : state) {
      qvcore::Core core("", 48000, reader(), 2);
      std::string err;
      auto start = std::chrono::steady_clock::now();
      bool ok = core.eval(kHost, err);
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!ok) {
        state.SkipWithError("host.js failed");
        break;
      }
      state.SetIterationTime(seconds);
    }
  });
}

}  // namespace

BENCHMARK(BM_ScreenLookup)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Tick)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvalHostFromCache)->UseManualTime()->Unit(benchmark::kMillisecond);
