// Ten seconds of rendering delays (modulated, in series, in a feedback cycle,
// feeding only an analyser), a shaper whose curve is replaced every second, a
// compressor under automation and watched analysers whose size changes must
// neither allocate nor free on the audio thread. operator new and delete are
// counted while the flag is up.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/alloc_counter.h"

#include "engine/QVAnalyser.h"
#include "engine/QVComp.h"
#include "engine/QVDelay.h"
#include "fx_rig.h"

using qvtest::gAllocs;
using qvtest::gFrees;
using qvtest::tCounting;

namespace {

using fxtest::NodeKind;

// A slow sine for the delay time, at audio rate.
class Lfo : public qv::Node {
public:
  Lfo() : Node(NodeKind::Sink) {}
  void process(qv::Engine& e, int n) override {
    for (int i = 0; i < n; ++i)
      out[0][i] = 0.002f * static_cast<float>(std::sin((e.frames + i) * 2.0 * 3.14159265 * 0.5 / 48000.0));
    channels = 1;
  }
};

TEST(EffectsAllocation, SteadyRenderingNeitherAllocatesNorFrees) {
  fxtest::Rig rig;
  auto* in = rig.make(NodeKind::Input);
  auto* sum = rig.make(NodeKind::Gain);
  auto* d1 = static_cast<qv::DelayNode*>(rig.delay(1.0));
  auto* d2 = static_cast<qv::DelayNode*>(rig.delay(0.5));
  auto* d3 = static_cast<qv::DelayNode*>(rig.delay(0.5));
  auto* fb = static_cast<qv::GainNode*>(rig.make(NodeKind::Gain));
  auto* shaper = rig.make(NodeKind::Shaper);
  auto* comp = static_cast<qv::CompNode*>(rig.make(NodeKind::Comp));
  auto* an = static_cast<qv::AnalyserNode*>(rig.make(NodeKind::Analyser));
  auto* tap = static_cast<qv::AnalyserNode*>(rig.make(NodeKind::Analyser));
  auto* dest = rig.make(NodeKind::Dest);
  auto* lfo = rig.adopt(new Lfo);
  rig.connect(in, sum);
  rig.connect(fb, sum);
  rig.connect(sum, d1);
  rig.connect(d1, fb);
  rig.connect(d1, d2);
  rig.connect(d2, shaper);
  rig.connect(shaper, comp);
  rig.connect(comp, an);
  rig.connect(an, dest);
  rig.connect(d2, d3);  // a delay that only an analyser reads
  rig.connect(d3, tap);
  rig.connectParam(lfo, d1, d1->delayTime);
  rig.setValue(d1->delayTime, 0.3f);
  rig.setValue(d2->delayTime, 0.01f);
  rig.setValue(d3->delayTime, 0.02f);
  rig.setValue(fb->gain, 0.4f);
  rig.watch(an);
  rig.watch(tap);
  std::vector<float> curve(1024);
  for (int i = 0; i < 1024; ++i) curve[i] = std::tanh(2.0f * (2.0f * i / 1023 - 1.0f));
  rig.setCurve(shaper, curve);

  std::vector<float> L(480), R(480), inL(480), inR(480);
  for (int i = 0; i < 480; ++i) {
    inL[i] = 0.5f * std::sin(i * 0.05f);
    inR[i] = 0.5f * std::cos(i * 0.03f);
  }
  auto render = [&] {
    rig.engine.inputL = inL.data();
    rig.engine.inputR = inR.data();
    rig.engine.render(L.data(), R.data(), 480);
    rig.engine.inputL = rig.engine.inputR = nullptr;
  };
  render();  // builds the graph
  rig.poll();

  // The counter itself works.
  tCounting = true;
  qvtest::allocateAndFreeOnce();
  tCounting = false;
  ASSERT_EQ(gAllocs.exchange(0), 1);
  ASSERT_EQ(gFrees.exchange(0), 1);

  const double sizes[] = {2048, 512, 8192, 1000};
  long allocs = 0, frees = 0;
  std::vector<float> snap;
  int snapshots = 0;
  for (int b = 0; b < 1000; ++b) {
    const double now = rig.engine.time;
    if (b % 10 == 0) {
      rig.schedule(comp->threshold, qv::EventKind::Linear, now + 0.05, b % 20 ? -30.0f : -12.0f);
      rig.schedule(comp->ratio, qv::EventKind::Target, now, b % 20 ? 4.0f : 12.0f, 0.02);
      rig.schedule(d2->delayTime, qv::EventKind::Target, now, b % 20 ? 0.01f : 0.015f, 0.05);
    }
    if (b % 100 == 7) rig.setCurve(shaper, curve);  // the old curve goes back
    if (b % 50 == 9) rig.setProp(an, "fftSize", sizes[(b / 50) % 4]);
    tCounting = true;
    render();
    tCounting = false;
    allocs += gAllocs.exchange(0);
    frees += gFrees.exchange(0);
    rig.poll();
    snapshots += tap->readSnapshot(snap) && snap.back() != 0.0f;
  }
  EXPECT_EQ(allocs, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(rig.retiredCurves.size(), 10u);
  EXPECT_GT(snapshots, 0);  // the delay feeding only the analyser sounds
}

}  // namespace
