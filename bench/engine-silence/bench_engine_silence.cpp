// What silence costs. After the input stops, filters, feedback lines and
// envelopes decay towards zero; without flush-to-zero they settle in
// subnormal numbers, which many processors compute far more slowly, so a
// quiet effect would cost more than a sounding one. Each graph is timed
// sounding and then silent (after 3 s of silence to let every state decay);
// the two should cost about the same. Reported per quantum: ns_per_quantum
// and x_realtime (the quantum's 2.667 ms of audio over the time it took).
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/QVBiquad.h"
#include "engine/QVEngine.h"
#include "engine/QVNodes.h"
#include "engine/QVRouting.h"

namespace {

constexpr double kRate = 48000.0;
constexpr const char* kTypes[] = {"lowpass", "highpass", "bandpass", "notch",
                                  "allpass", "peaking",  "lowshelf", "highshelf"};

struct Rig {
  qv::Engine engine;
  std::vector<float> L = std::vector<float>(128), R = std::vector<float>(128);
  std::vector<float> inL = std::vector<float>(128), inR = std::vector<float>(128);
  int nextId = 1;
  uint32_t seed = 1;

  Rig() {
    engine.sampleRate = kRate;
    engine.busL.assign(4096, 0.0f);
    engine.busR.assign(4096, 0.0f);
    engine.master.prepare(kRate);
    engine.effectMode = true;
  }
  ~Rig() {  // every node is still in the engine's list: the rig owns them
    for (qv::Node* n : engine.nodes) delete n;
  }
  qv::Node* make(qv::NodeKind kind, const qv::NodeArgs& args = {}) {
    qv::Node* n = qv::makeNode(kind, args).release();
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
  void prop(qv::Node* node, const char* name) {
    qv::Cmd c;
    c.kind = qv::CmdKind::SetProp;
    c.node = node;
    c.name = name;
    engine.commands.push(c);
  }
  // One quantum of stereo noise, or of silence.
  void render(bool sounding) {
    for (int i = 0; i < 128; ++i) {
      float v[2] = {0.0f, 0.0f};
      for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = sounding ? 0.25f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f) : 0.0f;
      }
      inL[i] = v[0];
      inR[i] = v[1];
    }
    engine.inputL = inL.data();
    engine.inputR = inR.data();
    engine.render(L.data(), R.data(), 128);
  }
};

// Arg 0: sounding; 1: silent after the input stopped.
void run(benchmark::State& state, Rig& rig) {
  const bool sounding = state.range(0) == 0;
  for (int q = 0; q < 375; ++q)  // 1 s of sound
    rig.render(true);
  if (!sounding)
    for (int q = 0; q < 1125; ++q)  // 3 s of decay
      rig.render(false);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    rig.render(sounding);
    benchmark::DoNotOptimize(rig.L.data());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double quanta = static_cast<double>(state.iterations());
  state.counters["ns_per_quantum"] = seconds * 1e9 / quanta;
  state.counters["x_realtime"] = quanta * 128.0 / kRate / seconds;
  state.SetLabel(sounding ? "sounding" : "silent");
}

// 32 stereo biquads in parallel, four of each type, from the host input.
void BM_Biquads32(benchmark::State& state) {
  Rig rig;
  qv::Node* input = rig.make(qv::NodeKind::Input);
  qv::Node* dest = rig.make(qv::NodeKind::Dest);
  for (int k = 0; k < 32; ++k) {
    auto* f = static_cast<qv::BiquadNode*>(rig.make(qv::NodeKind::Biquad));
    rig.prop(f, kTypes[k % 8]);
    f->frequency->value = 200.0f + 150.0f * static_cast<float>(k);
    f->gain->value = 6.0f;
    rig.push(qv::CmdKind::Connect, input, f);
    rig.push(qv::CmdKind::Connect, f, dest);
  }
  run(state, rig);
}

// 8 feedback echoes (gain 0.9 around a delay), each through a compressor.
void BM_EchoesAndCompressors(benchmark::State& state) {
  Rig rig;
  qv::Node* input = rig.make(qv::NodeKind::Input);
  qv::Node* dest = rig.make(qv::NodeKind::Dest);
  for (int k = 0; k < 8; ++k) {
    qv::NodeArgs a;
    a.sampleRate = kRate;
    a.maxDelay = 0.01;
    qv::Node* line = rig.make(qv::NodeKind::Delay, a);
    auto* fb = static_cast<qv::GainNode*>(rig.make(qv::NodeKind::Gain));
    fb->gain->value = 0.9f;
    qv::Node* comp = rig.make(qv::NodeKind::Comp);
    rig.push(qv::CmdKind::Connect, input, line);
    rig.push(qv::CmdKind::Connect, line, fb);
    rig.push(qv::CmdKind::Connect, fb, line);
    rig.push(qv::CmdKind::Connect, line, comp);
    rig.push(qv::CmdKind::Connect, comp, dest);
  }
  run(state, rig);
}

}  // namespace

BENCHMARK(BM_Biquads32)->Arg(0)->Arg(1);
BENCHMARK(BM_EchoesAndCompressors)->Arg(0)->Arg(1);
