// Shared by the Web Audio shim tests: a headless page core that boots the
// real environment, skins and shim from the source tree, records every audio
// batch the page posts (before the real router hands it to the bridge), reads
// the command ring the batches filled, renders on the calling thread and
// delivers engine answers.
//
// The bytecode cache is process-wide and keyed by script name, so only real
// page scripts may be evaluated under those names in this binary.
#ifndef QV_TESTS_PAGE_SHIM_SHIM_TEST_H
#define QV_TESTS_PAGE_SHIM_SHIM_TEST_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/QVAnalyser.h"
#include "engine/QVEngine.h"
#include "native/core/audio/AudioBridge.h"
#include "native/core/audio/AudioState.h"
#include "native/core/codecs/Base64.h"
#include "tests/core/PageTest.h"

namespace qvtest {

// The page scripts a shim page needs, in boot order.
inline const char* const kShimScripts[] = {"native/core/host.js", "public/themes.js", "apple/Web/wa-shim.js"};

// Installed after the environment, before the shim: keeps every {qvwa} batch
// the page posts, then passes the message on to the real router. `show`
// writes an operation list compactly (typed arrays as F32(length)).
inline const char* kRecorder = R"js(
globalThis.batches = [];
globalThis.bootAt = performance.now();
(function () {
  const route = parent.postMessage;
  parent.postMessage = function (m, target, transfer) {
    if (m && m.qvwa) batches.push(m.qvwa);
    return route.call(parent, m, target, transfer);
  };
})();
globalThis.show = function (x) {
  if (x instanceof Float32Array) return 'F32(' + x.length + ')';
  if (Array.isArray(x)) return '[' + x.map(show).join(',') + ']';
  if (typeof x === 'string') return JSON.stringify(x);
  return String(x);
};
globalThis.allOps = function () { return [].concat.apply([], batches); };
globalThis.opsNamed = function (name) { return allOps().filter(o => o[0] === name); };
)js";

struct ShimPage {
  Files files;
  Page page;
  qvcore::Core& core;
  qv::Engine& engine;
  std::string bootError;

  // prelude: page code run after the environment, before the shim.
  explicit ShimPage(double sampleRate = 48000, const std::string& prelude = "")
      : page(load(files), 2, sampleRate), core(*page.core), engine(*core.audioState->engine) {
    boot(prelude);
  }

  static Files& load(Files& f) {
    for (const char* path : kShimScripts) f.files[path] = slurp(std::string(QV_SOURCE_DIR) + "/" + path);
    return f;
  }

  void boot(const std::string& prelude) {
    std::string err;
    if (!core.eval(kShimScripts[0], err)) bootError += err;
    if (!core.evalSource(kRecorder, "recorder", err)) bootError += err;
    if (!prelude.empty() && !core.evalSource(prelude, "prelude", err)) bootError += err;
    for (size_t i = 1; i < std::size(kShimScripts); ++i)
      if (!core.eval(kShimScripts[i], err)) bootError += err;
    run("globalThis.bootedAt = performance.now(); 1");
  }

  // Delivers an engine answer written as a script object, now.
  void answer(const std::string& record) { run("__qvDeliver({qvwaIn: " + record + "}); 1"); }

  // Runs page code in a block of its own, so its let and const stay local
  // and a test may run the same lines twice; the block's completion value
  // comes back as text.
  std::string run(const std::string& src) { return page.run("{\n" + src + "\n}"); }

  // The page's operations as text, batch by batch, and forgets them.
  std::string batches() {
    std::string r = run("const r = batches.map(show).join('\\n'); batches.length = 0; r");
    return r;
  }

  // The commands on the ring, oldest first, put back in order.
  std::vector<qv::Cmd> trace() {
    std::vector<qv::Cmd> out;
    qv::Cmd c;
    while (engine.commands.pop(c)) out.push_back(c);
    for (const qv::Cmd& k : out) engine.commands.push(k);
    return out;
  }

  qv::Node* node(int id) {
    auto it = core.audioState->nodes.find(id);
    return it == core.audioState->nodes.end() ? nullptr : it->second;
  }
  qv::Buffer* buffer(int id) {
    auto it = core.audioState->buffers.find(id);
    return it == core.audioState->buffers.end() ? nullptr : it->second;
  }
  int num(const std::string& js) { return std::stoi(run(js)); }

  // Renders frames on this thread; the same input on both sides when given
  // (effect mode must be on for the input node to hear it).
  std::vector<float> render(int frames, const float* in = nullptr, std::vector<float>* right = nullptr) {
    std::vector<float> L(size_t(frames), 0.0f), R(size_t(frames), 0.0f);
    if (in)
      core.render(L.data(), R.data(), frames, in, in);
    else
      core.render(L.data(), R.data(), frames);
    if (right) *right = R;
    return L;
  }

  // One engine answer into the page, now.
  void poll() { core.pollEngine(); }

  // Collects what the page no longer reaches; the finalization callbacks
  // and the flush they cause run as the page's pending jobs.
  void collect() {
    JS_RunGC(core.rt);
    core.runJobs();
  }

  bool logged(const std::string& part) const {
    for (const std::string& l : page.lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// Seeded white noise in −0.4 … 0.4.
inline std::vector<float> noise(size_t n, uint32_t seed = 1) {
  std::vector<float> out(n);
  uint32_t x = seed * 2654435761u + 1;
  for (float& s : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s = float(double(x) / 4294967296.0 * 0.8 - 0.4);
  }
  return out;
}

// amplitude · sin(2π f i / rate)
inline std::vector<float> sine(size_t n, double f, double amplitude, double rate = 48000) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = float(amplitude * std::sin(2 * M_PI * f * double(i) / rate));
  return out;
}

}  // namespace qvtest

#endif
