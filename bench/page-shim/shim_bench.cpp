// The Web Audio shim's costs in the page, over the real environment and the
// real audio bridge: a typical effect's per-frame work, the handling of an
// engine answer with three watched analysers, the page-side spectrum, and a
// boot-sized batch of operations end to end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/PageBench.h"
#include "engine/QVEngine.h"
#include "native/core/Core.h"
#include "native/core/audio/AudioState.h"

namespace {

// A core that has evaluated the environment, the skins and the shim.
std::unique_ptr<qvcore::Core> shimPage(benchmark::State& state) {
  std::map<std::string, std::string> files;
  for (const char* path : {"native/core/host.js", "public/themes.js", "apple/Web/wa-shim.js"})
    files[path] = qvbench::treeFile(path);
  auto core = std::make_unique<qvcore::Core>(
      "", 48000,
      [files](const std::string& p) {
        auto it = files.find(p);
        return it == files.end() ? std::string() : it->second;
      },
      2);
  core->setEffect(true);
  std::string err;
  for (const char* path : {"native/core/host.js", "public/themes.js", "apple/Web/wa-shim.js"})
    if (!core->eval(path, err)) state.SkipWithError(err.c_str());
  return core;
}

void drain(qv::Engine& e) {
  qv::Cmd c;
  while (e.commands.pop(c)) {
  }
}

std::vector<float> tone(size_t n) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = 0.3f * float(std::sin(0.049 * double(i)));
  return out;
}

// 20 glides and three time-domain reads, as an effect's frame does them.
void BM_EffectFrame(benchmark::State& state) {
  auto core = shimPage(state);
  core->run(R"js(
    globalThis.ac = new AudioContext();
    globalThis.gains = [];
    for (let i = 0; i < 20; i++) gains.push(ac.createGain());
    globalThis.ans = [ac.createAnalyser(), ac.createAnalyser(), ac.createAnalyser()];
    ans[0].fftSize = 512;
    globalThis.bufs = [new Float32Array(256), new Float32Array(256), new Float32Array(2048)];
    globalThis.frame = function () {
      const t = ac.currentTime;
      for (let i = 0; i < 20; i++) gains[i].gain.setTargetAtTime(Math.random(), t, 0.05);
      for (let i = 0; i < 3; i++) ans[i].getFloatTimeDomainData(bufs[i]);
    };
    frame(); 1)js");
  std::vector<float> L(128), R(128);
  core->render(L.data(), R.data(), 128);
  core->pollEngine();
  for (auto _ : state) {
    core->run("frame()");
    state.PauseTiming();
    drain(*core->audioState->engine);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_EffectFrame)->Unit(benchmark::kMicrosecond);

// One engine answer with three watched analysers (512, 2048, 2048): the
// snapshots encoded natively, delivered, decoded and stored by the page.
void BM_AnswerThreeAnalysers(benchmark::State& state) {
  auto core = shimPage(state);
  core->run(R"js(
    const ac = new AudioContext();
    const sizes = [512, 2048, 2048];
    const inp = ac.__qvInput();
    for (const n of sizes) {
      const an = ac.createAnalyser();
      an.fftSize = n;
      inp.connect(an);
      an.getFloatTimeDomainData(new Float32Array(1));
    }
    1)js");
  const std::vector<float> in = tone(4096);
  std::vector<float> L(4096), R(4096);
  core->render(L.data(), R.data(), 4096, in.data(), in.data());
  core->pollEngine();
  for (auto _ : state) core->pollEngine();
}
BENCHMARK(BM_AnswerThreeAnalysers)->Unit(benchmark::kMicrosecond);

// getFloatFrequencyData at fftSize n: window, FFT, smoothing, decibels.
void BM_FloatFrequency(benchmark::State& state) {
  auto core = shimPage(state);
  const std::string n = std::to_string(state.range(0));
  core->run("globalThis.ac = new AudioContext(); globalThis.an = ac.createAnalyser(); an.fftSize = " + n +
            "; ac.__qvInput().connect(an); an.getFloatTimeDomainData(new Float32Array(1));"
            " globalThis.out = new Float32Array(" +
            n + " / 2); 1");
  const std::vector<float> in = tone(16384);
  std::vector<float> L(4096), R(4096);
  for (int k = 0; k < 4; ++k) core->render(L.data(), R.data(), 4096, in.data() + k * 4096, in.data() + k * 4096);
  core->pollEngine();
  for (auto _ : state) core->run("an.getFloatFrequencyData(out)");
}
BENCHMARK(BM_FloatFrequency)->Arg(2048)->Arg(8192)->Arg(32768)->Unit(benchmark::kMicrosecond);

// A boot-sized graph of about 300 operations, from page code to the command
// ring: nodes, connections, settings and parameter values.
void BM_BootBatch(benchmark::State& state) {
  auto core = shimPage(state);
  core->run(R"js(
    globalThis.build = function () {
      const ac = new AudioContext();
      const inp = ac.__qvInput();
      let last = inp;
      for (let i = 0; i < 30; i++) {
        const g = ac.createGain();
        const f = ac.createBiquadFilter();
        const d = ac.createDelay(2);
        g.gain.value = 0.5;
        f.type = 'lowpass';
        f.frequency.setTargetAtTime(1000 + i, 0, 0.05);
        d.delayTime.value = 0.1;
        last.connect(g); g.connect(f); f.connect(d);
        last = d;
      }
      last.connect(ac.destination);
      return ac;
    };
    1)js");
  std::vector<float> L(128), R(128);
  size_t ops = 0;
  for (auto _ : state) {
    const size_t before = core->audioState->engine->commands.size();
    core->run("build(); 1");
    state.PauseTiming();
    ops = core->audioState->engine->commands.size() - before;
    core->render(L.data(), R.data(), 128);
    core->pollEngine();
    core->render(L.data(), R.data(), 128);
    core->pollEngine();
    state.ResumeTiming();
  }
  state.counters["commands"] = double(ops);
}
BENCHMARK(BM_BootBatch)->Unit(benchmark::kMicrosecond);

}  // namespace
