// Boot time of a page whose six page scripts total about 230 KB (the size
// of the real environment and kit): the first boot in a process compiles
// them, later boots load their bytecode from the process-wide cache. Only
// the script evaluation is timed, on a thread with the worker's stack.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/common/PageBench.h"
#include "native/core/Core.h"
#include "native/core/page/BootScript.h"

namespace {

using qvbench::onPageThread;

const auto& kScripts = qvbench::kPageScripts;
// Sizes of the real page scripts, kit last and largest.
const size_t kSizes[] = {46000, 12000, 9000, 7000, 6500, 155400};

// Plain page code of about `bytes` bytes: functions, closures, objects and
// classes under one namespace, as the environment and kit are written.
std::string synthetic(const std::string& ns, size_t bytes, const std::string& tail) {
  std::string s = "(function () {\n  'use strict';\n  const api = globalThis." + ns + " = {};\n";
  for (int i = 0; s.size() < bytes; ++i) {
    std::string n = std::to_string(i);
    s += "  function f" + n +
         "(a, b, opts) {\n"
         "    const o = Object.assign({ scale: " +
         n + ", label: 'item " + n +
         "' }, opts || {});\n"
         "    let x = a * o.scale + (b | 0);\n"
         "    for (let k = 0; k < 3; k++) x = (x * 31 + k) % 1000003;\n"
         "    if (x > 500000) return [x, a, b].map((v) => v + 1).join(',');\n"
         "    return { x, y: a - b, text: `${o.label}: ${x.toFixed(2)}` };\n"
         "  }\n"
         "  class C" +
         n +
         " {\n"
         "    constructor(v) { this.v = v; this.list = []; }\n"
         "    add(w) { this.list.push(w * this.v); return this; }\n"
         "    get total() { return this.list.reduce((p, q) => p + q, 0); }\n"
         "  }\n"
         "  api.f" +
         n + " = f" + n + "; api.C" + n + " = C" + n + ";\n";
  }
  return s + tail + "})();\n";
}

std::map<std::string, std::string> pageFiles() {
  std::map<std::string, std::string> files;
  const char* ns[] = {"QVHost", "QVThemesLib", "QVCatalog", "QVWorld", "QVShim", "QVKit"};
  for (int i = 0; i < 6; ++i) {
    std::string tail;
    if (i == 1)
      tail =
          "  globalThis.QV_THEMES = { byName: { midnight: { name: 'midnight', vars: {} } },"
          " curated: [{ name: 'first', vars: {} }] };\n";
    if (i == 5)
      tail = "  globalThis.QV = { define(d) { this.d = d; }, boot(cfg) { this.cfg = cfg; api.f1(1, 2); } };\n";
    files[kScripts[i]] = synthetic(ns[i], kSizes[i], tail);
  }
  files["fx/bench.js"] = "QV.define({ title: 'Bench', build() {} });\n";
  return files;
}

const std::map<std::string, std::string>& files() {
  static const std::map<std::string, std::string> f = pageFiles();
  return f;
}

qvcore::Reader reader(const std::string& prefix) {
  return [prefix](const std::string& path) {
    std::string name = path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
    auto it = files().find(name);
    return it == files().end() ? std::string() : it->second;
  };
}

// Evaluates the six scripts under a name prefix, then the boot script;
// returns the seconds spent evaluating.
double boot(qvcore::Core& core, const std::string& prefix) {
  auto start = std::chrono::steady_clock::now();
  std::string err;
  for (const char* script : kScripts)
    if (!core.eval(prefix + script, err)) return -1;
  std::string src = qvcore::bootScript("fx/bench.js", "Bench", "{}", "midnight", 1, "", 0.5, "{\"no\":1}");
  if (!core.evalSource(src, "boot", err)) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void runBoots(benchmark::State& state, bool cached) {
  static int generation = 0;
  for (auto _ : state) {
    // A fresh prefix compiles afresh; a fixed one was compiled by the warm-up.
    std::string prefix = cached ? "warm/" : "cold" + std::to_string(++generation) + "/";
    double seconds = -1;
    onPageThread([&] {
      qvcore::Core core("", 48000, reader(prefix), 2);
      seconds = boot(core, prefix);
    });
    if (seconds < 0) {
      state.SkipWithError("boot failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
}

void BM_BootFirstInProcess(benchmark::State& state) { runBoots(state, false); }

void BM_BootCached(benchmark::State& state) {
  onPageThread([] {
    qvcore::Core core("", 48000, reader("warm/"), 2);
    boot(core, "warm/");
  });
  runBoots(state, true);
}

}  // namespace

// Each compile leaves its bytecode in the cache, so the first-boot case is
// run a bounded number of times.
BENCHMARK(BM_BootFirstInProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_BootCached)->UseManualTime()->Unit(benchmark::kMillisecond);
