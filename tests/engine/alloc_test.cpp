// Ten seconds of steady rendering of a 50-node graph, with automation and
// graph changes arriving as commands, must neither allocate nor free on the
// audio thread. operator new and delete are counted while the flag is up.
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "tests/engine/alloc_counter.h"

#include "harness.h"

using qvtest::gAllocs;
using qvtest::gFrees;
using qvtest::tCounting;

namespace {

using qv::CmdKind;
using qvtest::cmd;

constexpr int kLayer = 0x100000;

TEST(EngineAllocation, SteadyRenderingNeitherAllocatesNorFrees) {
  qvtest::Harness h(true);
  std::vector<qv::GainNode*> gains;
  std::vector<qv::PanNode*> pans;

  // 50 nodes: host input, 12 gain -> panner voices, 4 delays in a feedback
  // ring, a merger of placed channels, splitters, a source, an analyser
  // stand-in, sinks and a chain of released gains.
  auto* input = h.make(qv::NodeKind::Input, 1);
  auto* dest = h.make(qv::NodeKind::Dest, 2);
  for (int v = 0; v < 12; ++v) {
    auto* g = static_cast<qv::GainNode*>(h.make(qv::NodeKind::Gain, 10 + v));
    auto* p = static_cast<qv::PanNode*>(h.make(qv::NodeKind::Pan, 30 + v));
    h.connect(input, g);
    h.connect(g, p);
    h.connect(p, dest);
    gains.push_back(g);
    pans.push_back(p);
  }
  std::vector<qvtest::LineDelay*> delays;
  for (int d = 0; d < 4; ++d) delays.push_back(h.add<qvtest::LineDelay>(50 + d, 200 + 50 * d));
  auto* fb = static_cast<qv::GainNode*>(h.make(qv::NodeKind::Gain, 60));
  fb->gain->value = 0.3f;
  h.connect(gains[0], delays[0]);
  for (int d = 0; d < 3; ++d) h.connect(delays[d], delays[d + 1]);
  h.connect(delays[3], fb);
  h.connect(fb, delays[0]);
  h.connect(fb, dest);
  auto* place0 = h.make(qv::NodeKind::Chan, 61, {.place = true, .index = 0});
  auto* place1 = h.make(qv::NodeKind::Chan, 62, {.place = true, .index = 1});
  auto* merger = h.make(qv::NodeKind::Gain, 63);
  auto* pick0 = h.make(qv::NodeKind::Chan, 64, {.place = false, .index = 0});
  auto* pick1 = h.make(qv::NodeKind::Chan, 65, {.place = false, .index = 1});
  h.connect(pans[1], pick0);
  h.connect(pans[2], pick1);
  h.connect(pick0, place1);
  h.connect(pick1, place0);
  h.connect(place0, merger);
  h.connect(place1, merger);
  h.connect(merger, dest);
  auto* src = h.add<qvtest::TestSource>(66, 0.05f);
  h.connect(src, dest);
  h.connectParam(src, gains[3], gains[3]->gain);
  qv::Cmd start = cmd(CmdKind::Start, src);
  start.duration = -1;
  h.send(start);
  auto* tap = h.add<qvtest::TapNode>(67);
  h.connect(delays[2], tap);
  for (int s = 0; s < 6; ++s) h.connect(pans[s], h.make(qv::NodeKind::Sink, 70 + s));
  // Released gains that live on because they have inputs.
  qv::Node* prev = input;
  for (int i = 0; i < 6; ++i) {
    qv::Node* g = h.make(qv::NodeKind::Gain, 80 + i);
    h.connect(prev, g);
    h.send(cmd(CmdKind::Release, g));
    prev = g;
  }
  h.connect(prev, dest);

  std::vector<float> inL(480), inR(480);
  for (int i = 0; i < 480; ++i) {
    inL[i] = 0.3f * std::sin(i * 0.05f);
    inR[i] = 0.3f * std::cos(i * 0.03f);
  }
  h.render(480, inL.data(), inR.data());  // builds the graph (lists may grow here)
  h.poll();
  ASSERT_EQ(h.engine.nodes.size(), 50u);

  // A small layer that is reset and rebuilt every second: kills, Frees and
  // deletions, with the deletion itself on this (control) side.
  // The counter itself works: one allocation and one free are seen.
  tCounting = true;
  qvtest::allocateAndFreeOnce();
  tCounting = false;
  ASSERT_EQ(gAllocs.exchange(0), 1);
  ASSERT_EQ(gFrees.exchange(0), 1);

  const int blocks = 10 * 48000 / 480;
  long allocs = 0, frees = 0;
  for (int b = 0; b < blocks; ++b) {
    const double now = h.engine.time;
    if (b % 10 == 0) {
      for (int v = 0; v < 12; ++v) {
        h.send(qvtest::schedule(gains[v]->gain, qv::EventKind::Linear, now + 0.05, 0.2f + 0.05f * v));
        h.send(qvtest::schedule(pans[v]->pan, qv::EventKind::Target, now + 0.01, v % 2 ? 0.5f : -0.5f, 0.02));
      }
      h.send(qvtest::schedule(fb->gain, qv::EventKind::Exponential, now + 0.08, b % 20 ? 0.25f : 0.35f));
    }
    if (b == 200)  // far more events than a small reserve would hold
      for (int e = 0; e < 240; ++e)
        h.send(qvtest::schedule(pans[11]->pan, qv::EventKind::Set, now + 0.01 * e, e % 2 ? 0.1f : -0.1f));
    if (b % 10 == 3) {
      qv::Cmd prop = cmd(CmdKind::SetProp, gains[4]);
      prop.name = "a-property-name-longer-than-any-small-string-buffer";
      h.send(prop);
    }
    if (b % 25 == 5) h.send(cmd(CmdKind::Disconnect, pans[5], dest));
    if (b % 25 == 15) h.connect(pans[5], dest);
    if (b % 100 == 50) {
      h.send(qvtest::paramCmd(CmdKind::Cancel, gains[7]->gain, now));
      h.send(qvtest::layerCmd(CmdKind::RunLayer, 0, 1.0f));
    }
    if (b % 100 == 0) {
      // Built on the control side, handed over, then reset.
      auto* g = h.make(qv::NodeKind::Gain, 2 * kLayer + b);
      auto* d = h.make(qv::NodeKind::Dest, 2 * kLayer + b + 1);
      h.connect(input, g);
      h.connect(g, d);
    }
    if (b % 100 == 60) h.send(qvtest::layerCmd(CmdKind::ResetLayer, 2));

    tCounting = true;
    h.render(480, inL.data(), inR.data());
    tCounting = false;
    allocs += gAllocs.exchange(0);
    frees += gFrees.exchange(0);
    h.poll();
  }
  EXPECT_EQ(allocs, 0);
  EXPECT_EQ(frees, 0);
  EXPECT_EQ(h.engine.nodes.size(), 50u);
  EXPECT_GT(h.dead.size(), 10u);  // the reset layer really came and went
  EXPECT_EQ(tap->seen.size(), tap->seen.capacity());
}

}  // namespace
