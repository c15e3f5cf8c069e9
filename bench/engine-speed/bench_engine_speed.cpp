// Ten seconds of audio at 48 kHz through the engine, the way the device
// renders it (128-frame calls, host input in effect mode), on the two graphs
// effects lean on hardest: a long chain of biquads (filter banks) and a long
// convolution (reverbs). Reported: x_realtime, the 10 s of audio over the time
// the render took; compare runs on one machine, side by side.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/QVBiquad.h"
#include "engine/QVBuffer.h"
#include "engine/QVEngine.h"
#include "engine/QVNodes.h"
#include "engine/fft/QVConv.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 10 * 48000;
constexpr int kCall = 128;

// Seeded white noise in -1..1 (xorshift32), the same on every machine.
std::vector<float> noise(int frames, uint32_t seed) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (float& v : x) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    v = static_cast<float>(seed) * 0x1p-31f - 1.0f;
  }
  return x;
}

// Noise fading out with a power law, like the reverb responses the kit makes.
std::vector<float> decayingNoise(int frames, uint32_t seed) {
  std::vector<float> x = noise(frames, seed);
  for (int i = 0; i < frames; ++i) {
    const float fade = 1.0f - static_cast<float>(i) / static_cast<float>(frames);
    x[static_cast<size_t>(i)] *= fade * fade * fade;
  }
  return x;
}

struct Rig {
  qv::Engine engine;
  std::vector<std::unique_ptr<qv::Node>> owned;
  std::vector<float> inL, inR;  // the host input; inR empty repeats inL
  std::vector<float> L = std::vector<float>(kFrames), R = std::vector<float>(kFrames);

  Rig() {
    engine.sampleRate = kRate;
    engine.busL.assign(4096, 0.0f);
    engine.busR.assign(4096, 0.0f);
    engine.master.prepare(kRate);
    engine.effectMode = true;
  }
  ~Rig() {  // the engine holds plain pointers; the rig owns the nodes
    engine.nodes.clear();
    engine.dests.clear();
  }
  qv::Node* make(qv::NodeKind kind, const qv::NodeArgs& args = {}) {
    std::unique_ptr<qv::Node> n = qv::makeNode(kind, args);
    n->setId(static_cast<int32_t>(owned.size() + 1));
    push(qv::CmdKind::Create, n.get());
    owned.push_back(std::move(n));
    return owned.back().get();
  }
  void push(qv::CmdKind kind, qv::Node* node, qv::Node* dst = nullptr, void* object = nullptr) {
    qv::Cmd c;
    c.kind = kind;
    c.node = node;
    c.dst = dst;
    c.object = object;
    engine.commands.push(c);
  }
  void renderAll() {
    for (int at = 0; at < kFrames; at += kCall) {
      engine.inputL = inL.data() + at;
      engine.inputR = inR.empty() ? nullptr : inR.data() + at;
      engine.render(L.data() + at, R.data() + at, kCall);
    }
  }
};

// Each iteration renders the whole 10 s; x_realtime is the best iteration,
// the one least disturbed by whatever else the machine was doing. On a
// machine that is busy with other work, cpu_x_realtime (the same from the
// processor time the render took) is the steadier figure.
void run(benchmark::State& state, Rig& rig) {
  double best = 0.0, bestCpu = 0.0;
  for (auto _ : state) {
    const std::clock_t c0 = std::clock();
    const auto t0 = std::chrono::steady_clock::now();
    rig.renderAll();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpuSeconds = static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC;
    benchmark::DoNotOptimize(rig.L.data());
    benchmark::DoNotOptimize(rig.R.data());
    best = std::max(best, (kFrames / kRate) / seconds);
    if (cpuSeconds > 0.0) bestCpu = std::max(bestCpu, (kFrames / kRate) / cpuSeconds);
  }
  state.counters["x_realtime"] = best;
  state.counters["cpu_x_realtime"] = bestCpu;
}

// Stereo noise -> 64 lowpass biquads in series (1 kHz, Q 2, constant
// parameters) -> destination.
void BM_Biquads64(benchmark::State& state) {
  Rig rig;
  rig.inL = noise(kFrames, 0x9E3779B1u);
  rig.inR = noise(kFrames, 0x7F4A7C15u);
  qv::Node* prev = rig.make(qv::NodeKind::Input);
  for (int i = 0; i < 64; ++i) {
    auto* b = static_cast<qv::BiquadNode*>(rig.make(qv::NodeKind::Biquad));
    b->frequency->value = 1000.0f;
    b->Q->value = 2.0f;
    rig.push(qv::CmdKind::Connect, prev, b);
    prev = b;
  }
  rig.push(qv::CmdKind::Connect, prev, rig.make(qv::NodeKind::Dest));
  run(state, rig);
}

// Mono noise -> a convolver with a 10 s stereo decaying-noise response ->
// destination. The host input's left channel is picked to make it mono.
void BM_Conv10s(benchmark::State& state) {
  Rig rig;
  rig.inL = noise(kFrames, 0x2545F491u);
  qv::Buffer ir;
  ir.channels = 2;
  ir.frames = kFrames;
  ir.sampleRate = kRate;
  ir.data[0] = decayingNoise(kFrames, 0x85EBCA6Bu);
  ir.data[1] = decayingNoise(kFrames, 0xC2B2AE35u);
  ir.refcount = 1;
  auto* conv = new qv::ConvState;  // the node owns it from SetConv on
  conv->load(&ir, true);

  qv::Node* input = rig.make(qv::NodeKind::Input);
  qv::NodeArgs pick;
  pick.index = 0;
  qv::Node* mono = rig.make(qv::NodeKind::Chan, pick);
  qv::Node* node = rig.make(qv::NodeKind::Conv);
  rig.push(qv::CmdKind::Connect, input, mono);
  rig.push(qv::CmdKind::Connect, mono, node);
  rig.push(qv::CmdKind::SetConv, node, nullptr, conv);
  rig.push(qv::CmdKind::Connect, node, rig.make(qv::NodeKind::Dest));
  run(state, rig);
}

BENCHMARK(BM_Biquads64)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Conv10s)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
