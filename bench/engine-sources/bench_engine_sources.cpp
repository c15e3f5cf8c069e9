// Cost of one 128-frame quantum at 48 kHz of each source and filter kind,
// the node's own process call alone (its inputs and modulators have already
// rendered). Reported per quantum: ns_per_quantum and x_realtime (the
// quantum's 2.667 ms of audio over the time it took).
#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/QVBiquad.h"
#include "engine/QVBufSource.h"
#include "engine/QVEngine.h"
#include "engine/QVIIR.h"
#include "engine/QVNodes.h"
#include "engine/QVOsc.h"

namespace {

// Times single nodes in isolation: each benchmark builds a Rig, adopts the nodes it needs, queues
// property, object and connection commands, and hands the node under test to run. There one engine
// render applies the queue, and the timed loop then calls only that node's process. Parameter
// values, start and the sample buffer are set directly on the node instead of through the queue.
// All of this has to happen before run, because the engine does not render again afterwards.
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// Holds a fixed block: the input of a filter, or a modulator of a parameter.
class BlockNode : public qv::Node {
public:
  // Fills both channels once; since process leaves them alone, every quantum sees these same 128
  // samples.
  BlockNode(double hz, double amplitude) : Node(qv::NodeKind::Sink) {
    for (int i = 0; i < 128; ++i)
      out[0][i] = out[1][i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * i / kRate));
  }
  void process(qv::Engine&, int) override {}
};

struct Rig {
  qv::Engine engine;
  // Declared after engine and so destroyed before it. That is why the destructor body empties the
  // engine's lists while the nodes still exist.
  std::vector<std::unique_ptr<qv::Node>> owned;
  std::vector<float> L = std::vector<float>(128), R = std::vector<float>(128);

  Rig() {
    engine.sampleRate = kRate;
    engine.busL.assign(4096, 0.0f);
    engine.busR.assign(4096, 0.0f);
    engine.master.prepare(kRate);
  }
  ~Rig() {
    for (auto& n : owned)  // the engine holds plain pointers only; forget them first
      n->released = true;
    engine.nodes.clear();
    engine.dests.clear();
  }
  // T must match the kind of node passed in, as the cast is unchecked. Create is queued here,
  // ahead of any command that names the node. The returned pointer stays valid when owned grows,
  // because only the unique_ptr moves.
  template <class T>
  T* adopt(std::unique_ptr<qv::Node> n) {
    T* p = static_cast<T*>(n.get());
    // Ids start at 1: the first node is adopted while owned is still empty.
    n->setId(static_cast<int32_t>(owned.size() + 1));
    qv::Cmd c;
    c.kind = qv::CmdKind::Create;
    c.node = p;
    engine.commands.push(c);
    owned.push_back(std::move(n));
    return p;
  }
  void send(qv::CmdKind kind, qv::Node* node, qv::Node* dst = nullptr, const char* name = nullptr) {
    qv::Cmd c;
    c.kind = kind;
    c.node = node;
    c.dst = dst;
    c.name = name;
    engine.commands.push(c);
  }
  void connectParam(qv::Node* from, qv::Node* owner, qv::Param* p) {
    qv::Cmd c;
    c.kind = qv::CmdKind::ConnectParam;
    c.node = from;
    c.dst = owner;
    c.param = p;
    engine.commands.push(c);
  }
  // Callers pass an object made with new and do not delete it themselves.
  void setObject(qv::CmdKind kind, qv::Node* node, qv::Owned* object) {
    qv::Cmd c;
    c.kind = kind;
    c.node = node;
    c.object = object;
    engine.commands.push(c);
  }
  // Applies the queued commands (one render call).
  void settle() { engine.render(L.data(), R.data(), 128); }
};

// The inverted rate turns iterations per second into time per iteration: 1,000,000 iterations in 2
// s give 0.001 / 2 = 0.0005, inverted 2000 ns. The same run covers 2667 s of audio, so x_realtime
// is about 1333.
void report(benchmark::State& state) {
  state.counters["ns_per_quantum"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 128.0 / kRate, benchmark::Counter::kIsRate);
}

void run(benchmark::State& state, Rig& rig, qv::Node* node) {
  rig.settle();
  for (auto _ : state) {
    node->process(rig.engine, 128);
    benchmark::DoNotOptimize(node->out[0][0]);
    // Makes the compiler assume memory is read here, so the writes to the rest of out are kept
    // too, not just the first sample.
    benchmark::ClobberMemory();
  }
  report(state);
}

// A custom wave of 1023 harmonics in eleven levels, as the page builds it.
qv::WaveTable* richTable() {
  auto* w = new qv::WaveTable;
  // Stepping from 1023 to 512 instead of halving to 511 keeps the rest powers of two: 1023, 512,
  // 256 and so on down to 1.
  for (int h = 1023;; h = h > 512 ? 512 : h / 2) {
    w->harmonics.push_back(h);
    if (h == 1) break;
  }
  // The levels lie end to end, level l starting at l * kLevelLength. They must start at zero
  // because the loops below add into them.
  w->tables.assign(w->harmonics.size() * qv::WaveTable::kLevelLength, 0.0f);
  for (size_t l = 0; l < w->harmonics.size(); ++l)
    for (int k = 1; k <= w->harmonics[l]; ++k)
      for (int i = 0; i < qv::WaveTable::kLevelLength; ++i)
        w->tables[l * qv::WaveTable::kLevelLength + static_cast<size_t>(i)] +=
            static_cast<float>(std::sin(2.0 * kPi * k * i / qv::WaveTable::kLevelLength) / k);
  return w;
}

void oscillator(benchmark::State& state, const char* type, bool custom) {
  Rig rig;
  auto* osc = rig.adopt<qv::OscNode>(qv::makeNode(qv::NodeKind::Osc));
  if (custom)
    rig.setObject(qv::CmdKind::SetWave, osc, richTable());
  else
    rig.send(qv::CmdKind::SetProp, osc, nullptr, type);
  osc->frequency->value = 440.0f;
  osc->start(0.0, 0.0, -1.0);
  run(state, rig, osc);
}

void BM_OscSine(benchmark::State& s) { oscillator(s, "sine", false); }
void BM_OscSawtooth(benchmark::State& s) { oscillator(s, "sawtooth", false); }
void BM_OscSquare(benchmark::State& s) { oscillator(s, "square", false); }
void BM_OscTriangle(benchmark::State& s) { oscillator(s, "triangle", false); }
void BM_OscCustom(benchmark::State& s) { oscillator(s, nullptr, true); }

// A stereo 44.1 kHz buffer looping at rate 0.77 on the 48 kHz engine.
void BM_BufferSourceNonIntegerRate(benchmark::State& state) {
  Rig rig;
  auto* buf = rig.adopt<qv::BufNode>(qv::makeNode(qv::NodeKind::Buf));
  auto* b = new qv::Buffer;
  b->channels = 2;
  b->frames = 441000;
  // Each output frame advances 0.77 * 44100 / 48000 = 0.707 source frames, so reads mostly fall
  // between samples.
  b->sampleRate = 44100.0;
  for (auto& ch : b->data) {
    ch.resize(static_cast<size_t>(b->frames));
    for (size_t k = 0; k < ch.size(); ++k) ch[k] = static_cast<float>(std::sin(0.01 * static_cast<double>(k)));
  }
  buf->buffer = b;
  buf->loop = true;
  buf->playbackRate->value = 0.77f;
  buf->start(0.0, 0.0, -1.0);
  run(state, rig, buf);
  // The rig, and the node with it, outlives this delete, so the node must drop its pointer first.
  buf->buffer = nullptr;
  delete b;
}

// Each type, its frequency moved at audio rate by a 5 Hz wobble of ±300 Hz.
void BM_BiquadAudioRateFrequency(benchmark::State& state) {
  static const char* const kTypes[] = {"lowpass", "highpass", "bandpass", "notch",
                                       "allpass", "peaking",  "lowshelf", "highshelf"};
  Rig rig;
  auto* input = rig.adopt<BlockNode>(std::make_unique<BlockNode>(997.0, 0.5));
  auto* mod = rig.adopt<BlockNode>(std::make_unique<BlockNode>(5.0 * 48.0, 300.0));
  auto* biquad = rig.adopt<qv::BiquadNode>(qv::makeNode(qv::NodeKind::Biquad));
  rig.send(qv::CmdKind::SetProp, biquad, nullptr, kTypes[state.range(0)]);
  rig.send(qv::CmdKind::Connect, input, biquad);
  rig.connectParam(mod, biquad, biquad->frequency);
  biquad->frequency->value = 1000.0f;
  biquad->gain->value = 6.0f;
  state.SetLabel(kTypes[state.range(0)]);
  run(state, rig, biquad);
}

// Ten poles and ten zeros: 11 feedforward and 11 feedback coefficients.
void BM_IIROrder10(benchmark::State& state) {
  Rig rig;
  auto* input = rig.adopt<BlockNode>(std::make_unique<BlockNode>(997.0, 0.5));
  auto* iir = rig.adopt<qv::IIRNode>(qv::makeNode(qv::NodeKind::IIR));
  // Both start as the polynomial 1; each pass multiplies in one quadratic and adds two
  // coefficients, growing from 1 to 11.
  std::vector<double> a = {1.0}, b = {1.0};
  for (int k = 0; k < 5; ++k) {
    const double t = kPi * (k + 0.3) / 5.5;
    // pa puts a conjugate pole pair at radius 0.9 (0.81 is its square) and angle t, inside the
    // unit circle, so the filter is stable. t differs on each pass, which keeps the pairs apart.
    const std::vector<double> pa = {1.0, -1.8 * std::cos(t), 0.81}, pb = {0.1, -0.1 * std::cos(t), 0.05};
    std::vector<double> na(a.size() + 2, 0.0), nb(b.size() + 2, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
      for (size_t j = 0; j < 3; ++j) {
        na[i + j] += a[i] * pa[j];
        nb[i + j] += b[i] * pb[j];
      }
    a = na;
    b = nb;
  }
  auto* coefs = new qv::IIRCoefs;
  coefs->feedforward = b;
  coefs->feedback = a;
  rig.setObject(qv::CmdKind::SetIIR, iir, coefs);
  rig.send(qv::CmdKind::Connect, input, iir);
  run(state, rig, iir);
}

BENCHMARK(BM_OscSine);
BENCHMARK(BM_OscSawtooth);
BENCHMARK(BM_OscSquare);
BENCHMARK(BM_OscTriangle);
BENCHMARK(BM_OscCustom);
BENCHMARK(BM_BufferSourceNonIntegerRate);
// Both ends are included, giving one run per entry of kTypes; the range has to follow the length
// of that table.
BENCHMARK(BM_BiquadAudioRateFrequency)->DenseRange(0, 7);
BENCHMARK(BM_IIROrder10);

}  // namespace
