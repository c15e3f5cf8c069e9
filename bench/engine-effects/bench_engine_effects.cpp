// Render cost per 128-frame quantum at 48 kHz of one effect node between the
// host input and a destination: a delay with its time modulated at audio
// rate, a shaper with a 1024-point curve, a compressor, and a watched
// analyser. The bare input -> destination graph is the engine's own share.
// Reported per quantum: ns_per_quantum and x_realtime (the quantum's
// 2.667 ms of audio over the time it took to render).
#include <chrono>
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/QVAnalyser.h"
#include "engine/QVComp.h"
#include "engine/QVDelay.h"
#include "engine/QVEngine.h"
#include "engine/QVNodes.h"

namespace {

constexpr double kRate = 48000.0;

// A 0.5 Hz sine of +-2 ms read from a table, to drive a delay time at audio
// rate without costing more than a copy.
class TableLfo : public qv::Node {
public:
  TableLfo() : Node(qv::NodeKind::Sink), table(96000) {
    for (size_t i = 0; i < table.size(); ++i)
      table[i] = 0.002f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * i / table.size()));
  }
  void process(qv::Engine&, int n) override {
    for (int i = 0; i < n; ++i) {
      out[0][i] = table[pos];
      pos = pos + 1 == table.size() ? 0 : pos + 1;
    }
    channels = 1;
  }
  std::vector<float> table;
  size_t pos = 0;
};

struct Rig {
  qv::Engine engine;
  std::vector<float> L = std::vector<float>(128), R = std::vector<float>(128);
  std::vector<float> inL = std::vector<float>(128), inR = std::vector<float>(128);
  std::vector<qv::Node*> owned;
  int nextId = 1;

  Rig() {
    engine.sampleRate = kRate;
    engine.busL.assign(4096, 0.0f);
    engine.busR.assign(4096, 0.0f);
    engine.master.prepare(kRate);
    engine.effectMode = true;
    for (int i = 0; i < 128; ++i) {
      inL[i] = 0.5f * std::sin(i * 0.1f);
      inR[i] = 0.5f * std::cos(i * 0.07f);
    }
  }
  ~Rig() {
    for (qv::Node* n : owned) delete n;
  }
  qv::Node* adopt(qv::Node* n) {
    n->setId(nextId++);
    owned.push_back(n);
    push(qv::CmdKind::Create, n);
    return n;
  }
  qv::Node* make(qv::NodeKind kind, const qv::NodeArgs& args = {}) { return adopt(qv::makeNode(kind, args).release()); }
  void push(qv::CmdKind kind, qv::Node* node, qv::Node* dst = nullptr) {
    qv::Cmd c;
    c.kind = kind;
    c.node = node;
    c.dst = dst;
    engine.commands.push(c);
  }
  // input -> node -> destination.
  void between(qv::Node* node) {
    qv::Node* in = make(qv::NodeKind::Input);
    qv::Node* dest = make(qv::NodeKind::Dest);
    push(qv::CmdKind::Connect, in, node);
    push(qv::CmdKind::Connect, node, dest);
  }
  void render() {
    engine.inputL = inL.data();
    engine.inputR = inR.data();
    engine.render(L.data(), R.data(), 128);
  }
};

void run(benchmark::State& state, Rig& rig) {
  for (int i = 0; i < 64; ++i)  // applies the graph, fills the lines
    rig.render();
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

void BM_InputToDest(benchmark::State& state) {
  Rig rig;
  rig.push(qv::CmdKind::Connect, rig.make(qv::NodeKind::Input), rig.make(qv::NodeKind::Dest));
  run(state, rig);
}

// A stereo delay of 250 ms +- 2 ms: every frame reads between two frames.
void BM_DelayModulatedTime(benchmark::State& state) {
  Rig rig;
  qv::NodeArgs args;
  args.sampleRate = kRate;
  args.maxDelay = 1.0;
  auto* d = static_cast<qv::DelayNode*>(rig.make(qv::NodeKind::Delay, args));
  d->delayTime->value = 0.25f;
  rig.between(d);
  qv::Cmd c;
  c.kind = qv::CmdKind::ConnectParam;
  c.node = rig.adopt(new TableLfo);
  c.dst = d;
  c.param = d->delayTime;
  rig.engine.commands.push(c);
  run(state, rig);
}

void BM_Shaper1024(benchmark::State& state) {
  Rig rig;
  qv::Node* shaper = rig.make(qv::NodeKind::Shaper);
  rig.between(shaper);
  qv::Cmd c;
  c.kind = qv::CmdKind::SetCurve;
  c.node = shaper;
  c.curveLength = 1024;
  c.curve = new float[1024];  // the node owns it from here on
  for (int i = 0; i < 1024; ++i) c.curve[i] = std::tanh(3.0f * (2.0f * i / 1023.0f - 1.0f));
  rig.engine.commands.push(c);
  run(state, rig);
}

void BM_Compressor(benchmark::State& state) {
  Rig rig;
  rig.between(rig.make(qv::NodeKind::Comp));
  run(state, rig);
}

// A watched analyser of the given fftSize: a snapshot every fourth quantum.
void BM_AnalyserWatched(benchmark::State& state) {
  Rig rig;
  qv::Node* an = rig.make(qv::NodeKind::Analyser);
  rig.between(an);
  rig.push(qv::CmdKind::Watch, an);
  qv::Cmd c;
  c.kind = qv::CmdKind::SetProp;
  c.node = an;
  c.name = "fftSize";
  c.value = static_cast<double>(state.range(0));
  rig.engine.commands.push(c);
  run(state, rig);
}

BENCHMARK(BM_InputToDest);
BENCHMARK(BM_DelayModulatedTime);
BENCHMARK(BM_Shaper1024);
BENCHMARK(BM_Compressor);
BENCHMARK(BM_AnalyserWatched)->Arg(2048)->Arg(8192);

}  // namespace
