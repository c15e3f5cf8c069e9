// Per-quantum render time of the convolver's state for stereo responses of 1,
// 3 and 10 seconds at 48 kHz. What matters for real time is the worst single
// quantum (the one in which a 512-frame block completes and both channels run
// their partitions), not the average: a 128-frame quantum lasts 2.67 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/QVBuffer.h"
#include "engine/fft/QVConv.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kQuantum = 128;

// Decaying noise, like the reverb impulses the kit makes.
std::vector<float> decayingNoise(int frames, uint32_t seed) {
  std::vector<float> x(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    const float noise = static_cast<float>(seed) * 0x1p-31f - 1.0f;
    x[static_cast<size_t>(i)] = std::pow(1.0f - float(i) / float(frames), 2.4f) * noise;
  }
  return x;
}

void BM_ConvQuantum(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0) * kRate);
  qv::Buffer ir;
  ir.channels = 2;
  ir.frames = frames;
  ir.sampleRate = kRate;
  ir.data[0] = decayingNoise(frames, 0x9E3779B1u);
  ir.data[1] = decayingNoise(frames, 0x92D68CA2u);
  ir.refcount = 1;
  qv::ConvState conv;
  conv.load(&ir, true);

  const std::vector<float> inL = decayingNoise(kQuantum * 64, 1), inR = decayingNoise(kQuantum * 64, 2);
  float outL[kQuantum], outR[kQuantum];
  size_t at = 0;
  auto quantum = [&] {
    conv.run(inL.data() + at, inR.data() + at, outL, outR, kQuantum);
    at = (at + kQuantum) % inL.size();
  };
  for (int i = 0; i < 256; ++i)  // settle caches and the input ring
    quantum();

  std::vector<double> times;
  times.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    quantum();
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(outL[0]);
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(seconds);
    times.push_back(seconds * 1e3);
  }

  std::sort(times.begin(), times.end());
  double sum = 0.0;
  for (double t : times) sum += t;
  state.counters["parts"] = conv.left.parts;
  state.counters["avg_ms"] = sum / static_cast<double>(times.size());
  state.counters["p99_ms"] = times[times.size() * 99 / 100];
  state.counters["max_ms"] = times.back();
}

// 8000 quanta: about 21 s of audio, 2000 of them completing a block.
BENCHMARK(BM_ConvQuantum)->Arg(1)->Arg(3)->Arg(10)->Iterations(8000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
