// Shared by the device tests: a qv.fx~ object made by the headless host
// from the device code linked into the test, a throw-away HOME whose cache
// folder holds probe effects and their registry (found before the carried
// ones), and small page scripts standing in for the real environment and
// kit, put into the process's bytecode cache under the page scripts' names
// so that every core boots them.
#ifndef QV_TESTS_DEVICE_DEVICE_TEST_H
#define QV_TESTS_DEVICE_DEVICE_TEST_H

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <quickjs.h>

#include "device/Impl.h"
#include "device/qvfx.h"
#include "library/files.h"
#include "native/core/page/BytecodeCache.h"
#include "qvmax_host.h"
#include "runtime.h"
#include "tests/common/TestFiles.h"

extern "C" void ext_main(void* r);

namespace qvtest {

using namespace std::chrono_literals;

// --- probe pages ---------------------------------------------------------------

// The environment: the hooks the device calls (__qvTick, __qvDeliver,
// __qvScreen), the parent router for the kit's control list and settings,
// and a record of every device message but the control requests.
inline const char* kProbeHost = R"js(
globalThis.performance = { timeOrigin: Date.now() - __qv.now(), now: function () { return __qv.now(); } };
globalThis.__qvControls = [];
globalThis.__qvState = {};
globalThis.received = [];
globalThis.ticks = 0;
var listeners = [];
globalThis.addEventListener = function (type, fn) { if (type === 'message') listeners.push(fn); };
globalThis.parent = globalThis.top = {
  postMessage: function (m) {
    if (!m) return;
    if (m.qv === 'controls' && Array.isArray(m.native)) globalThis.__qvControls = m.native;
    else if (m.qv === 'state' && m.values) Object.assign(globalThis.__qvState, m.values);
  }
};
globalThis.__qvDeliver = function (data) {
  if (data && data.qv !== 'controls') received.push(data);
  for (var i = 0; i < listeners.length; i++) listeners[i]({ data: data, source: parent });
};
globalThis.__qvTick = function () { ticks++; if (globalThis.onTick) globalThis.onTick(); };
globalThis.__qvScreen = function () {
  return globalThis.screenCanvas ? [globalThis.screenCanvas, 20, 10] : null;
};
globalThis.console = { log: function () { __qv.log(Array.prototype.join.call(arguments, ' ')); } };
)js";

inline const char* kProbeThemes = R"js(
globalThis.QV_THEMES = {
  byName: { midnight: { name: 'midnight', vars: { dev: '#101020', ink: '#eeeeee', accent: 'rgb(255, 0, 0)' } } },
  curated: [{ name: 'plain', vars: { dev: '#202020' } }]
};
)js";

// The kit: the effect's controls as the native list, cc messages change a
// control and remember the change, which reaches the settings only at a
// flush (the real kit reports it 250 ms later; here only the flush does).
inline const char* kProbeKit = R"js(
globalThis.QV = {
  defs: [],
  define: function (d) { this.defs.push(d); },
  _stash: function () {}, _unstash: function () {},
  boot: function (cfg) {
    var desc = this.defs[this.defs.length - 1] || {};
    var controls = (desc.controls || []).map(function (c) { return Object.assign({}, c); });
    var pending = {};
    globalThis.bootCfg = cfg;
    addEventListener('message', function (e) {
      var m = e.data || {};
      if (m.qv === 'controls' && m.native) parent.postMessage({ qv: 'controls', native: controls });
      else if (m.qv === 'cc') {
        controls.forEach(function (c) { if (c.key === m.key) c.v = m.v; });
        pending[m.key] = m.v;
      } else if (m.qv === 'flush') {
        parent.postMessage({ qv: 'state', values: Object.assign({}, pending) });
        parent.postMessage({ qv: 'flushed' });
      }
    });
    if (desc.build) desc.build(cfg);
  }
};
)js";

// Compiles each (name, source) pair and stores its bytecode in the process's
// cache under that name, so a boot evaluates it in place of the file.
template <typename Source, size_t N>
void seedScripts(const std::pair<const char*, Source> (&scripts)[N]) {
  JSRuntime* rt = JS_NewRuntime();
  JSContext* ctx = JS_NewContext(rt);
  for (const auto& [name, src] : scripts) {
    std::string text = src;
    JSValue fn = JS_Eval(ctx, text.c_str(), text.size(), name, JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
    ASSERT_FALSE(JS_IsException(fn)) << name;
    size_t size = 0;
    uint8_t* buf = JS_WriteObject(ctx, &size, fn, JS_WRITE_OBJ_BYTECODE);
    ASSERT_NE(buf, nullptr) << name;
    qvcore::bytecodeCache().store(name, std::vector<uint8_t>(buf, buf + size));
    js_free(ctx, buf);
    JS_FreeValue(ctx, fn);
  }
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

// Compiles the probe page scripts and stores them in the bytecode cache
// under the names a boot evaluates.
inline void seedPageScripts() {
  const std::pair<const char*, const char*> scripts[] = {
      {"native/core/host.js", kProbeHost},
      {"public/themes.js", kProbeThemes},
      {"public/catalog.js", "globalThis.QVCatalog = {};\n"},
      {"public/world.js", "globalThis.QVWorld = {};\n"},
      {"apple/Web/wa-shim.js", "// no Web Audio in the probe pages\n"},
      {"public/kit/kit.js", kProbeKit},
  };
  seedScripts(scripts);
}

// The probe effects, by file name.
inline const char* kProbeOne = R"js(QV.define({ controls: [
  { kind: 'knob', key: 'k0:Time', label: 'Time', sec: 'Main', v: 0.25, text: '25 %' },
  { kind: 'toggle', key: 't1:On', label: 'On', sec: 'Main', v: 1, text: '' }
] });
)js";

inline const char* kProbeTwo = R"js(QV.define({ controls: [
  { kind: 'knob', key: 'k0:Size', label: 'Size', sec: 'Room', v: null, text: '' },
  { kind: 'select', key: 's1:Mode', label: 'Tab\there', sec: 'Room', v: 0.5, text: 'B', options: ['A', 'B\tC', 'D'] },
  { kind: 'steps', key: 'g0', label: 'Grid', sec: 'Room', v: 0, text: '' },
  { kind: 'button', key: 'b0', label: 'Tap', sec: 'Room', text: 'Tap' }
] });
)js";

inline const char* kProbeBonus = "QV.define({ controls: [] });\n";
inline const char* kProbeBroken = "throw new Error('probe broken');\n";
inline const char* kProbeNoisy = R"js(QV.define({ build: function () {
  globalThis.onTick = function () { throw new Error('noisy page'); };
} });
)js";
inline const char* kProbeScreen = R"js(QV.define({ build: function () {
  globalThis.screenCanvas = __qv.canvas(40, 20);
} });
)js";

struct ProbeFx {
  const char* no;  // as the registry writes it
  const char* id;
  const char* title;
  const char* source;  // nullptr: no file in the cache
};

inline const std::vector<ProbeFx>& probeEffects() {
  static const std::vector<ProbeFx> list = {
      {"1", "probe-one", "Probe One", kProbeOne},          {"2", "probe-two", "Probe Two", kProbeTwo},
      {"3", "probe-broken", "Probe Broken", kProbeBroken}, {"4", "probe-noisy", "Probe Noisy", kProbeNoisy},
      {"5", "probe-screen", "Probe Screen", kProbeScreen}, {"12.5", "probe-bonus", "Probe Bonus", kProbeBonus},
  };
  return list;
}

inline std::string fileOf(const ProbeFx& fx) {
  std::string no = fx.no;
  if (no == "12.5") return std::string("fx-012h-") + fx.id + ".js";
  while (no.size() < 3) no = "0" + no;
  return "fx-" + no + "-" + fx.id + ".js";
}

// --- the object -------------------------------------------------------------------

// The time limits of a test's object, as the page rigs set the entry limit:
// so long that a page on a loaded machine never meets one by being slow.
// Tests of what happens at a limit set that limit themselves.
inline constexpr double kTestLimitMs = 120000;

class DeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(scopedHome_.enter("qvdev"));
    home_ = scopedHome_.path;
    static bool registered = false;
    if (!registered) {
      ext_main(nullptr);
      registered = true;
    }
    host_ = std::make_unique<qvmax::Host>();
    host_->setEcho(false);
  }

  void TearDown() override {
    host_.reset();  // frees the object
    // A worker left behind by a test ends before its HOME goes: it may
    // still write its log there.
    auto end = std::chrono::steady_clock::now() + 90s;
    while (Impl::alive() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(3ms);
    EXPECT_EQ(Impl::alive(), 0) << "a worker outlived its test";
    scopedHome_.leave();
  }

  qvmax::Host& host() { return *host_; }
  void make(const t_rect* rect = nullptr) {
    std::string err;
    ASSERT_TRUE(host_->create("qv.fx~", rect, &err)) << err;
    Impl& w = impl();
    w.stopWaitMs = kTestLimitMs;
    w.stuckMs = kTestLimitMs;
    w.entryLimitMs = kTestLimitMs;
    w.outgoingLimitMs = kTestLimitMs;
  }
  _qvfx* x() { return reinterpret_cast<_qvfx*>(host_->object()); }
  Impl& impl() { return *x()->impl; }

  std::string effectDir() const { return cacheDir() + "effects/fx/"; }

  // A registry in the cache folder listing the given probes; their files
  // are written next to it.
  void installEffects(const std::vector<ProbeFx>& list) {
    std::string json = "{\"effects\": [";
    for (size_t i = 0; i < list.size(); i++) {
      const ProbeFx& fx = list[i];
      json += std::string(i ? ", " : "") + "{\"id\": \"" + fx.id + "\", \"file\": \"" + fileOf(fx) +
              "\", \"no\": " + fx.no + ", \"title\": \"" + fx.title + "\", \"theme\": \"midnight\"}";
      if (fx.source) spill(effectDir() + fileOf(fx), fx.source);
    }
    spill(effectDir() + "registry.json", json + "]}");
  }
  void installProbes() { installEffects(probeEffects()); }

  // Runs the host's clocks in step with the wall clock until pred holds.
  bool waitFor(const std::function<bool()>& pred, double seconds = 30) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(3ms);
      host_->advanceTo(host_->now() + 0.003);
    }
    return true;
  }

  // No boot is queued or running.
  bool idle() {
    bool loading;
    {
      std::lock_guard<std::mutex> hold(impl().uiMu);
      loading = impl().loading;
    }
    std::lock_guard<std::mutex> hold(impl().queueMu);
    return !loading && impl().queue.empty();
  }
  void settle() {
    ASSERT_TRUE(waitFor([this] { return idle(); })) << "a boot did not end";
  }

  // Evaluates js in the running page on the worker; "<no page>" without one.
  std::string page(const std::string& js) {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::future<std::string> f = answer->get_future();
    Impl* w = &impl();
    w->post([w, js, answer] { answer->set_value(w->core ? w->core->run(js) : "<no page>"); });
    if (!waitFor([&] { return f.wait_for(0s) == std::future_status::ready; })) return "<no answer>";
    return f.get();
  }

  template <typename T, typename F>
  T ui(F read) {
    std::lock_guard<std::mutex> hold(impl().uiMu);
    return read(impl());
  }
  std::string currentId() {
    return ui<std::string>([](Impl& i) { return i.currentId; });
  }
  std::string header() {
    return ui<std::string>([](Impl& i) { return headerTitle(i); });
  }

  // Log file lines without their time stamps.
  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    std::string text = slurp(cacheDir() + "log.txt");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      out.push_back(line.size() > 21 && line[19] == ' ' && line[20] == ' ' ? line.substr(21) : line);
      start = end + 1;
    }
    return out;
  }
  int logCount(const std::string& prefix) {
    int n = 0;
    for (const std::string& l : logLines()) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  std::vector<std::string> posts() {
    std::vector<std::string> out;
    for (const auto& l : host_->lines())
      if (l.kind == qvmax::LineKind::Post) out.push_back(l.text);
    return out;
  }
  // The state messages sent on the message outlet, as their one symbol.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (const auto& e : host_->outlets())
      if (e.selector == "state" && e.atoms.size() == 1 && e.atoms[0].a_type == A_SYM)
        out.push_back(e.atoms[0].a_w.w_sym->s_name);
    return out;
  }

  std::string home_;
  qvtest::ScopedHome scopedHome_;
  std::unique_ptr<qvmax::Host> host_;
};

}  // namespace qvtest

#endif
