// Render cost per 128-frame quantum at 48 kHz on three graphs. Reported per
// quantum: ns_per_quantum and x_realtime (the quantum's 2.667 ms of audio
// over the time it took to render).
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/QVEngine.h"
#include "engine/QVNodes.h"

namespace {

constexpr double kRate = 48000.0;

struct Rig {
  qv::Engine engine;
  std::vector<float> L = std::vector<float>(128), R = std::vector<float>(128);
  std::vector<float> inL = std::vector<float>(128), inR = std::vector<float>(128);
  int nextId = 1;

  Rig() {
    engine.sampleRate = kRate;
    engine.busL.assign(4096, 0.0f);
    engine.busR.assign(4096, 0.0f);
    engine.master.prepare(kRate);
    engine.effectMode = true;
    for (int i = 0; i < 128; ++i) {
      inL[i] = 0.25f * std::sin(i * 0.1f);
      inR[i] = 0.25f * std::cos(i * 0.07f);
    }
  }
  ~Rig() {  // every node is still in the engine's list: the rig owns them
    for (qv::Node* n : engine.nodes) delete n;
  }
  qv::Node* make(qv::NodeKind kind) {
    qv::Node* n = qv::makeNode(kind).release();
    n->setId(nextId++);
    push(qv::CmdKind::Create, n);
    return n;
  }
  void push(qv::CmdKind kind, qv::Node* node, qv::Node* dst = nullptr) {
    qv::Cmd c;
    c.kind = kind;
    c.node = node;
    c.dst = dst;
    engine.commands.push(c);
  }
  void render() {
    engine.inputL = inL.data();
    engine.inputR = inR.data();
    engine.render(L.data(), R.data(), 128);
  }
};

// Renders quanta for as long as the framework asks and reports the cost of
// one quantum and how many times faster than real time that is.
void run(benchmark::State& state, Rig& rig) {
  rig.render();  // applies the queued graph
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    rig.render();
    benchmark::DoNotOptimize(rig.L.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double quanta = static_cast<double>(state.iterations());
  state.counters["ns_per_quantum"] = seconds * 1e9 / quanta;
  state.counters["x_realtime"] = quanta * 128.0 / kRate / seconds;
}

void BM_EffectPassthrough(benchmark::State& state) {
  Rig rig;
  run(state, rig);
}

// input -> 64 gains in series -> destination, each gain on a long linear ramp.
void BM_GainChainWithRamps(benchmark::State& state) {
  Rig rig;
  qv::Node* prev = rig.make(qv::NodeKind::Input);
  std::vector<qv::GainNode*> gains;
  for (int i = 0; i < 64; ++i) {
    auto* g = static_cast<qv::GainNode*>(rig.make(qv::NodeKind::Gain));
    rig.push(qv::CmdKind::Connect, prev, g);
    gains.push_back(g);
    prev = g;
  }
  rig.push(qv::CmdKind::Connect, prev, rig.make(qv::NodeKind::Dest));
  for (qv::GainNode* g : gains) {
    qv::Cmd c;
    c.kind = qv::CmdKind::Schedule;
    c.param = g->gain;
    c.eventKind = static_cast<uint8_t>(qv::EventKind::Linear);
    c.time = 1e6;  // stays under way for the whole run
    c.fvalue = 1.01f;
    rig.engine.commands.push(c);
  }
  run(state, rig);
}

// 32 voices: input -> gain -> stereo panner -> one destination.
void BM_ParallelGainPanVoices(benchmark::State& state) {
  Rig rig;
  qv::Node* input = rig.make(qv::NodeKind::Input);
  qv::Node* dest = rig.make(qv::NodeKind::Dest);
  for (int v = 0; v < 32; ++v) {
    auto* g = static_cast<qv::GainNode*>(rig.make(qv::NodeKind::Gain));
    auto* p = static_cast<qv::PanNode*>(rig.make(qv::NodeKind::Pan));
    g->gain->value = 1.0f / 32.0f;
    p->pan->value = -1.0f + 2.0f * v / 31.0f;
    rig.push(qv::CmdKind::Connect, input, g);
    rig.push(qv::CmdKind::Connect, g, p);
    rig.push(qv::CmdKind::Connect, p, dest);
  }
  run(state, rig);
}

BENCHMARK(BM_EffectPassthrough);
BENCHMARK(BM_GainChainWithRamps);
BENCHMARK(BM_ParallelGainPanVoices);

}  // namespace
