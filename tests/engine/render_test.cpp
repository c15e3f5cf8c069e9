// The render loop: quanta, commands, the dry path, layers, collection and
// the two-phase deletion, objects handed back, the clock.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

using qv::CmdKind;
using qvtest::cmd;
using qvtest::Harness;
using qvtest::layerCmd;

constexpr int kLayer = 0x100000;

bool contains(const std::vector<qv::Node*>& v, const qv::Node* n) {
  return std::find(v.begin(), v.end(), n) != v.end();
}

TEST(Render, SplitsACallIntoQuantaAndAppliesQueuedCommandsFirst) {
  Harness h;
  auto* rec = h.add<qvtest::RecorderNode>(1);
  auto* dest = h.make(qv::NodeKind::Dest, 2);
  h.connect(rec, dest);
  h.render(300);
  EXPECT_EQ(rec->counts, (std::vector<int>{128, 128, 44}));
  EXPECT_EQ(h.engine.quantum, 3u);
  EXPECT_EQ(h.engine.frames, 300u);
}

TEST(Render, AppliesOnlyTheCommandsQueuedWhenTheQuantumBegan) {
  Harness h;
  auto* rec = h.add<qvtest::RecorderNode>(1);
  rec->engine = &h.engine;
  // The hook runs in the middle of the drain, as a control thread pushing
  // concurrently would.
  rec->hook = [&] { h.send(cmd(CmdKind::SetProp, rec)); };
  h.send(cmd(CmdKind::SetProp, rec));
  h.render(256);
  // The first arrived in the drain of quantum 1, the second waited for the
  // drain of quantum 2.
  EXPECT_EQ(rec->quanta, (std::vector<uint64_t>{0, 1}));
}

TEST(Render, NullPropertyNameReadsAsEmpty) {
  Harness h;
  auto* rec = h.add<qvtest::RecorderNode>(1);
  h.send(cmd(CmdKind::SetProp, rec));
  qv::Cmd named = cmd(CmdKind::SetProp, rec);
  named.name = "loop";
  h.send(named);
  h.render(128);
  EXPECT_EQ(rec->names, (std::vector<std::string>{"", "loop"}));
}

TEST(Render, UnknownKindsAreIgnored) {
  Harness h;
  auto* rec = h.add<qvtest::RecorderNode>(1);
  qv::Cmd odd = cmd(CmdKind::SetProp, rec);
  odd.kind = static_cast<CmdKind>(22);
  h.send(odd);
  odd.kind = static_cast<CmdKind>(255);
  h.send(odd);
  h.render(128);
  EXPECT_TRUE(rec->names.empty());
}

// In effect mode with no destination the host input passes through; once a
// destination renders, the dry path stops.
TEST(Render, EffectModePassesTheInputUntilADestinationRenders) {
  Harness h(true);
  std::vector<float> inL(300), inR(300);
  for (int i = 0; i < 300; ++i) {
    inL[i] = 0.9f * std::sin(i * 0.1f);
    inR[i] = -0.5f * std::cos(i * 0.2f);
  }
  h.render(300, inL.data(), inR.data());
  EXPECT_TRUE(std::equal(inL.begin(), inL.end(), h.L.begin()));
  EXPECT_TRUE(std::equal(inR.begin(), inR.end(), h.R.begin()));

  // A null right input: the left feeds both channels.
  h.render(300, inL.data(), nullptr);
  EXPECT_TRUE(std::equal(inL.begin(), inL.end(), h.R.begin()));

  auto* input = h.make(qv::NodeKind::Input, 1);
  auto* gain = static_cast<qv::GainNode*>(h.make(qv::NodeKind::Gain, 2));
  auto* dest = h.make(qv::NodeKind::Dest, 3);
  gain->gain->value = 0.5f;  // not yet created: still the control thread's
  h.connect(input, gain);
  h.connect(gain, dest);
  h.render(300, inL.data(), inR.data());
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(h.L[i], inL[i] * 0.5f) << i;
    ASSERT_EQ(h.R[i], inR[i] * 0.5f) << i;
  }
}

TEST(Render, NonFiniteInputBecomesSilence) {
  Harness h(true);
  std::vector<float> in(128, 0.25f);
  in[3] = std::numeric_limits<float>::quiet_NaN();
  in[4] = std::numeric_limits<float>::infinity();
  h.render(128, in.data(), in.data());
  EXPECT_EQ(h.L[3], 0.0f);
  EXPECT_EQ(h.R[4], 0.0f);
  EXPECT_EQ(h.L[5], 0.25f);
}

TEST(Render, NonFiniteSamplesNeverReachTheOutput) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
    Harness h;
    auto* src = h.add<qvtest::ConstNode>(1, bad, 2);
    auto* dest = h.make(qv::NodeKind::Dest, 2);
    h.connect(src, dest);
    h.render(256);
    for (int i = 0; i < 256; ++i) {
      ASSERT_TRUE(std::isfinite(h.L[i]) && std::isfinite(h.R[i])) << bad << " at " << i;
      ASSERT_EQ(h.L[i], 0.0f);
    }
  }
}

// A call longer than the bus mixes the destinations straight into the output
// and gives the master bus no bus; the sound is the same.
TEST(Render, CallsLongerThanTheBusMixIntoTheOutput) {
  for (int bus : {4096, 256}) {
    Harness h(false, 48000.0, bus);
    auto* src = h.add<qvtest::SignalNode>(1, 2);
    auto* dest = h.make(qv::NodeKind::Dest, 2);
    h.connect(src, dest);
    h.render(1000);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_EQ(h.L[i], qvtest::SignalNode::at(i)) << "bus " << bus << " frame " << i;
      ASSERT_EQ(h.R[i], -qvtest::SignalNode::at(i));
    }
  }
}

TEST(Render, ReadBackFieldsAfterACall) {
  Harness h;
  auto* src = h.add<qvtest::ConstNode>(1, -0.5f);
  auto* dest = h.make(qv::NodeKind::Dest, 2);
  h.connect(src, dest);
  h.render(480);
  EXPECT_EQ(h.engine.liveCount.load(), 2u);
  EXPECT_EQ(h.engine.peak.load(), 0.5f);
  EXPECT_EQ(h.engine.reportedTime.load(), 0.01);
  h.render(0);  // nothing but the master bus and the final pass
  EXPECT_EQ(h.engine.frames, 480u);
}

// The clock is an integer frame count: no drift, and a start at exactly 1.5
// quanta lands on frame 64 of the second quantum however long the engine ran.
TEST(Render, ClockCountsFramesWithoutDrift) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    Harness h(false, rate);
    for (int i = 0; i < 20000; ++i) h.render(128);
    const uint64_t frames = 20000u * 128u;
    EXPECT_EQ(h.engine.frames, frames);
    EXPECT_EQ(h.engine.time, static_cast<double>(frames) / rate);

    const double start = static_cast<double>(frames + 192) / rate;  // T + 1.5 quanta
    EXPECT_EQ(h.engine.framesUntil(start, 128), 128);               // not in this quantum
    h.render(128);
    EXPECT_EQ(h.engine.framesUntil(start, 128), 64) << rate;
    EXPECT_EQ(h.engine.framesUntil(h.engine.time, 128), 0);
    EXPECT_EQ(h.engine.framesUntil(0.0, 128), 0);
    EXPECT_EQ(h.engine.framesUntil(std::nan(""), 128), 128);
    EXPECT_EQ(h.engine.framesUntil(1e300, 128), 128);
  }
}

TEST(Render, SourceStartsOnTheRightFrame) {
  Harness h;
  for (int i = 0; i < 5000; ++i) h.render(128);
  auto* src = h.add<qvtest::TestSource>(1);
  auto* dest = h.make(qv::NodeKind::Dest, 2);
  h.connect(src, dest);
  qv::Cmd start = cmd(CmdKind::Start, src);
  start.time = h.engine.time + 1.5 * 128 / 48000.0;  // as a page would compute it
  start.duration = -1;
  h.send(start);
  h.render(256);
  EXPECT_EQ(h.L[128 + 63], 0.0f);
  EXPECT_EQ(h.L[128 + 64], 0.25f);
}

// Layers: a stopped layer's destinations fall silent, but its nodes still
// render for a running layer that pulls them.
TEST(Layers, RunLayerStopsOnlyThatLayersDestinations) {
  Harness h;
  auto* a = h.add<qvtest::ConstNode>(3 * kLayer + 1, 0.25f);
  auto* destA = h.make(qv::NodeKind::Dest, 3 * kLayer + 2);
  auto* b = h.add<qvtest::ConstNode>(3 * kLayer + 3, 0.125f);
  auto* dest0 = h.make(qv::NodeKind::Dest, 4);
  h.connect(a, destA);
  h.connect(b, dest0);
  h.render(128);
  EXPECT_EQ(h.L[0], 0.375f);
  h.send(layerCmd(CmdKind::RunLayer, 3, 0.0f));
  h.render(128);
  EXPECT_EQ(h.L[0], 0.125f);  // layer 3's node still renders into layer 0's destination
  h.send(layerCmd(CmdKind::RunLayer, 3, std::numeric_limits<float>::quiet_NaN()));  // NaN counts as on
  h.render(128);
  EXPECT_EQ(h.L[0], 0.375f);
}

TEST(Layers, RunAndResetLayerNumbers) {
  struct Case {
    const char* name;
    CmdKind kind;
    double layer;
    float on;
    int killedOf4;                  // nodes of layers 0, 1, 2 and 15, one each
    std::vector<int> runningAfter;  // layers expected running, of 0, 1, 2, 15
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"run 1 off", CmdKind::RunLayer, 1, 0, 0, {0, 2, 15}},
      {"run 99 clamps to 15", CmdKind::RunLayer, 99, 0, 0, {0, 1, 2}},
      {"run -4 clamps to 0", CmdKind::RunLayer, -4, 0, 0, {1, 2, 15}},
      {"run infinity clamps to 15", CmdKind::RunLayer, INFINITY, 0, 0, {0, 1, 2}},
      {"run NaN is dropped", CmdKind::RunLayer, nan, 0, 0, {0, 1, 2, 15}},
      {"reset 2", CmdKind::ResetLayer, 2, 0, 1, {0, 1, 2, 15}},
      {"reset 1.7 is layer 1", CmdKind::ResetLayer, 1.7, 0, 1, {0, 1, 2, 15}},
      {"reset -1 is every layer", CmdKind::ResetLayer, -1, 0, 4, {0, 1, 2, 15}},
      {"reset -0.5 is every layer", CmdKind::ResetLayer, -0.5, 0, 4, {0, 1, 2, 15}},
      {"reset -infinity is every layer", CmdKind::ResetLayer, -INFINITY, 0, 4, {0, 1, 2, 15}},
      {"reset 16 is no layer", CmdKind::ResetLayer, 16, 0, 0, {0, 1, 2, 15}},
      {"reset 1e300 is no layer", CmdKind::ResetLayer, 1e300, 0, 0, {0, 1, 2, 15}},
      {"reset NaN is dropped", CmdKind::ResetLayer, nan, 0, 0, {0, 1, 2, 15}},
  };
  for (const Case& c : cases) {
    Harness h;
    for (int l : {0, 1, 2, 15}) h.make(qv::NodeKind::Dest, l * kLayer + 1);
    h.render(128);
    h.send(layerCmd(c.kind, c.layer, c.on));
    h.render(128);
    h.poll();
    EXPECT_EQ(static_cast<int>(h.dead.size()), c.killedOf4) << c.name;
    std::vector<int> runs;
    for (int l : {0, 1, 2, 15})
      if (h.engine.running[l]) runs.push_back(l);
    EXPECT_EQ(runs, c.runningAfter) << c.name;
  }
}

TEST(Layers, ResetEverythingKillsDestinationsAndRunsAllLayers) {
  Harness h;
  h.send(layerCmd(CmdKind::RunLayer, 5, 0.0f));
  h.send(layerCmd(CmdKind::RunLayer, 0, 0.0f));
  h.make(qv::NodeKind::Dest, 5 * kLayer + 1);
  h.make(qv::NodeKind::Dest, 2);
  h.render(128);
  EXPECT_FALSE(h.engine.running[5]);
  h.send(layerCmd(CmdKind::ResetLayer, -1));
  h.render(128);
  EXPECT_TRUE(h.engine.dests.empty());
  EXPECT_TRUE(h.engine.nodes.empty());
  for (bool r : h.engine.running) EXPECT_TRUE(r);
}

// Two-phase deletion: killed, reported dead, freed by command, handed back
// for deletion, and never deleted while the engine still lists it.
TEST(Deletion, FreeIsNeverAppliedInTheQuantumOfTheKill) {
  Harness h;
  auto* victim = h.make(qv::NodeKind::Gain, 1 * kLayer + 1);
  auto* hook = h.add<qvtest::RecorderNode>(2);
  h.render(128);
  // A control thread that answers the kill at once, while the drain runs.
  hook->hook = [&] {
    qv::Node* n = nullptr;
    while (h.engine.deadNodes.pop(n)) h.send(cmd(CmdKind::Free, n));
  };
  h.send(layerCmd(CmdKind::ResetLayer, 1));
  h.send(cmd(CmdKind::SetProp, hook));
  h.render(128);
  EXPECT_EQ(h.engine.deleteNodes.size(), 0u);      // the Free waits for the next quantum
  EXPECT_FALSE(contains(h.engine.nodes, victim));  // and the kill's quantum compacted
  h.render(128);
  qv::Node* back = nullptr;
  ASSERT_TRUE(h.engine.deleteNodes.pop(back));
  EXPECT_EQ(back, victim);
  delete back;
}

TEST(Deletion, CommandsForDeadNodesAreDropped) {
  Harness h;
  auto* src = h.add<qvtest::ConstNode>(1 * kLayer + 1, 0.5f);
  auto* dest = h.make(qv::NodeKind::Dest, 2);
  auto* gain = h.make(qv::NodeKind::Gain, 3);
  h.render(128);
  h.send(layerCmd(CmdKind::ResetLayer, 1));
  h.send(cmd(CmdKind::Connect, src, dest));  // from a dead node
  h.send(cmd(CmdKind::Connect, gain, src));  // to a dead node
  h.send(cmd(CmdKind::Release, src));
  h.render(128);
  EXPECT_TRUE(dest->inputs.empty());
  EXPECT_TRUE(gain->outputs.empty());
  EXPECT_FALSE(src->released);
  h.poll();
  EXPECT_EQ(h.dead, (std::vector<int32_t>{1 * kLayer + 1}));
}

TEST(Collection, ReleasedNodeWithAnInputSurvivesUntilTheInputDies) {
  Harness h;
  auto* src = h.add<qvtest::ConstNode>(1 * kLayer + 1, 0.5f);
  auto* gain = h.make(qv::NodeKind::Gain, 2);
  auto* dest = h.make(qv::NodeKind::Dest, 3);
  h.connect(src, gain);
  h.connect(gain, dest);
  h.send(cmd(CmdKind::Release, gain));
  for (int q = 0; q < 40; ++q) h.render(128);
  h.poll();
  EXPECT_TRUE(h.dead.empty());
  EXPECT_EQ(h.L[0], 0.5f);

  h.send(layerCmd(CmdKind::ResetLayer, 1));  // kills the input at quantum 41
  h.render(128);
  h.poll();
  EXPECT_EQ(h.dead, (std::vector<int32_t>{1 * kLayer + 1}));
  EXPECT_TRUE(gain->inputs.empty());
  while (h.engine.quantum % 16 != 15) h.render(128);
  h.poll();
  EXPECT_EQ(h.dead.size(), 1u);  // not before a 16th quantum
  h.render(128);
  h.poll();
  EXPECT_EQ(h.dead, (std::vector<int32_t>{1 * kLayer + 1, 2}));
  EXPECT_TRUE(dest->inputs.empty());
  for (int q = 0; q < 3; ++q) {
    h.render(128);
    h.poll();
  }
  EXPECT_EQ(h.deleted, (std::vector<int32_t>{1 * kLayer + 1, 2}));
}

TEST(Collection, AudioRateParameterInputKeepsAReleasedNodeAlive) {
  Harness h;
  auto* mod = h.add<qvtest::ConstNode>(1, 0.5f);
  auto* owner = h.add<qvtest::ParamNode>(2, 0.0f, -1.0f, 1.0f);
  h.connectParam(mod, owner, owner->p);
  h.send(cmd(CmdKind::Release, owner));
  for (int q = 0; q < 33; ++q) h.render(128);
  h.poll();
  EXPECT_TRUE(h.dead.empty());
  h.send(cmd(CmdKind::DisconnectAll, mod));
  for (int q = 0; q < 16; ++q) h.render(128);
  h.poll();
  EXPECT_EQ(h.dead, (std::vector<int32_t>{2}));
}

TEST(Collection, InputNodeDiesOnlyWithoutOutputs) {
  Harness h(true);
  auto* input = h.make(qv::NodeKind::Input, 1);
  auto* dest = h.make(qv::NodeKind::Dest, 2);
  h.connect(input, dest);
  h.send(cmd(CmdKind::Release, input));
  for (int q = 0; q < 32; ++q) h.render(128);
  h.poll();
  EXPECT_TRUE(h.dead.empty());
  h.send(cmd(CmdKind::Disconnect, input, dest));
  for (int q = 0; q < 16; ++q) h.render(128);
  h.poll();
  EXPECT_EQ(h.dead, (std::vector<int32_t>{1}));
}

TEST(Collection, FinishedSourceSurvivesWhileItFeedsANode) {
  Harness h;
  auto* src = h.add<qvtest::TestSource>(7);
  auto* dest = h.make(qv::NodeKind::Dest, 8);
  h.connect(src, dest);
  qv::Cmd start = cmd(CmdKind::Start, src);
  start.duration = -1;
  h.send(start);
  qv::Cmd stop = cmd(CmdKind::Stop, src);
  stop.time = 200.0 / 48000.0;
  h.send(stop);
  for (int q = 0; q < 40; ++q) h.render(128);
  h.poll();
  EXPECT_EQ(h.ended, (std::vector<uint32_t>{7}));  // reported once
  EXPECT_TRUE(h.dead.empty());
  h.send(cmd(CmdKind::Disconnect, src, dest));
  for (int q = 0; q < 16; ++q) h.render(128);
  h.poll();
  EXPECT_EQ(h.dead, (std::vector<int32_t>{7}));
  EXPECT_EQ(h.ended.size(), 1u);
}

TEST(Collection, SourceReleasedBeforeStartingIsDone) {
  Harness h;
  auto* src = h.add<qvtest::TestSource>(7);
  auto* dest = h.make(qv::NodeKind::Dest, 8);
  h.connect(src, dest);
  h.send(cmd(CmdKind::Release, src));
  for (int q = 0; q < 16; ++q) h.render(128);
  h.poll();
  EXPECT_EQ(h.dead, (std::vector<int32_t>{7}));
  EXPECT_TRUE(h.ended.empty());
}

// Every object a command carries comes back through its ring when the node
// cannot take it: dead, or of a kind with no use for it.
TEST(HandBack, ObjectsForDeadOrUnfitNodesComeBack) {
  Harness h;
  auto* live = h.make(qv::NodeKind::Gain, 1);
  auto* doomed = h.make(qv::NodeKind::Gain, 1 * kLayer + 2);
  h.render(128);
  h.send(layerCmd(CmdKind::ResetLayer, 1));
  h.render(128);
  ASSERT_TRUE(doomed->dead);

  for (qv::Node* target : {static_cast<qv::Node*>(doomed), live}) {
    auto* wave = new qvtest::CountedOwned;
    auto* coefs = new qvtest::CountedOwned;
    auto* curve = new float[3]{-1.0f, 0.0f, 1.0f};
    auto* conv = reinterpret_cast<qv::ConvState*>(static_cast<uintptr_t>(0x1000));
    qv::Cmd c = cmd(CmdKind::SetWave, target);
    c.object = static_cast<qv::Owned*>(wave);
    h.send(c);
    c = cmd(CmdKind::SetIIR, target);
    c.object = static_cast<qv::Owned*>(coefs);
    h.send(c);
    c = cmd(CmdKind::SetCurve, target);
    c.curve = curve;
    c.curveLength = 3;
    h.send(c);
    c = cmd(CmdKind::SetConv, target);
    c.object = conv;
    h.send(c);
    h.render(128);

    qv::Owned* o = nullptr;
    ASSERT_TRUE(h.engine.retiredOwned.pop(o));
    EXPECT_EQ(o, wave);
    ASSERT_TRUE(h.engine.retiredOwned.pop(o));
    EXPECT_EQ(o, coefs);
    float* back = nullptr;
    ASSERT_TRUE(h.engine.retiredCurves.pop(back));
    EXPECT_EQ(back, curve);
    qv::ConvState* cs = nullptr;
    ASSERT_TRUE(h.engine.retiredConvs.pop(cs));
    EXPECT_EQ(cs, conv);
    delete wave;
    delete coefs;
    delete[] curve;
  }
  EXPECT_EQ(qvtest::CountedOwned::alive, 0);
}

TEST(HandBack, BuffersComeBackWhenReplacedKilledOrRefused) {
  Harness h;
  auto* node = h.make(qv::NodeKind::Gain, 1 * kLayer + 1);
  auto* first = new qv::Buffer{};
  auto* second = new qv::Buffer{};
  first->refcount = second->refcount = 2;  // the page's entry and the node's
  qv::Cmd c = cmd(CmdKind::SetBuffer, node);
  c.buffer = first;
  h.send(c);
  c.buffer = second;
  h.send(c);
  h.render(128);
  EXPECT_EQ(node->buffer, second);
  qv::Buffer* back = nullptr;
  ASSERT_TRUE(h.engine.retiredBuffers.pop(back));
  EXPECT_EQ(back, first);

  h.send(layerCmd(CmdKind::ResetLayer, 1));  // the kill hands the held one back
  auto* third = new qv::Buffer{};
  third->refcount = 2;
  c.buffer = third;  // and a buffer sent to the dead node comes back too
  h.send(c);
  h.render(128);
  EXPECT_EQ(node->buffer, nullptr);
  ASSERT_TRUE(h.engine.retiredBuffers.pop(back));
  EXPECT_EQ(back, second);
  ASSERT_TRUE(h.engine.retiredBuffers.pop(back));
  EXPECT_EQ(back, third);
  delete first;
  delete second;
  delete third;
}

TEST(Graph, ConnectionsAreKeptOnceAndRemovedWhole) {
  Harness h;
  auto* a = h.add<qvtest::ConstNode>(1, 0.25f);
  auto* g = static_cast<qv::GainNode*>(h.make(qv::NodeKind::Gain, 2));
  auto* dest = h.make(qv::NodeKind::Dest, 3);
  h.connect(a, g);
  h.connect(a, g);  // once only
  h.connect(g, dest);
  h.connectParam(a, g, g->gain);
  h.connectParam(a, g, g->gain);
  h.render(128);
  EXPECT_EQ(g->inputs.size(), 1u);
  EXPECT_EQ(g->gain->sources.size(), 1u);
  EXPECT_EQ(a->outputs.size(), 2u);
  EXPECT_EQ(h.L[0], 0.25f * (1.0f + 0.25f));  // the gain is 1 plus the audio-rate input

  qv::Cmd dp = cmd(CmdKind::DisconnectParam, a, g);
  dp.param = g->gain;
  h.send(dp);
  h.render(128);
  EXPECT_TRUE(g->gain->sources.empty());
  EXPECT_EQ(a->outputs.size(), 1u);
  EXPECT_EQ(h.L[0], 0.25f);

  h.send(cmd(CmdKind::Disconnect, a, g));
  h.render(128);
  EXPECT_TRUE(g->inputs.empty());
  EXPECT_TRUE(a->outputs.empty());
  EXPECT_EQ(h.L[0], 0.0f);
}

TEST(Graph, CycleWithoutADelayRendersFromThePreviousQuantum) {
  Harness h;
  auto* src = h.add<qvtest::ConstNode>(1, 0.125f);
  auto* a = h.make(qv::NodeKind::Gain, 2);
  auto* b = h.make(qv::NodeKind::Gain, 3);
  auto* dest = h.make(qv::NodeKind::Dest, 4);
  h.connect(src, a);
  h.connect(a, b);
  h.connect(b, a);  // a cycle with no delay
  h.connect(b, dest);
  h.render(128 * 3);
  EXPECT_EQ(h.L[0], 0.125f);   // b's output of the quantum before was silence
  EXPECT_EQ(h.L[128], 0.25f);  // then it feeds back once per quantum
  EXPECT_EQ(h.L[256], 0.375f);
}

TEST(Automation, CommandsDriveAParameterOnTheEngineClock) {
  Harness h;
  auto* src = h.add<qvtest::ConstNode>(1, 0.5f);
  auto* g = static_cast<qv::GainNode*>(h.make(qv::NodeKind::Gain, 2));
  auto* dest = h.make(qv::NodeKind::Dest, 3);
  h.connect(src, g);
  h.connect(g, dest);
  h.send(qvtest::schedule(g->gain, qv::EventKind::Set, 0.0, 0.0f));
  h.send(qvtest::schedule(g->gain, qv::EventKind::Linear, 1.0, 1.0f));
  h.render(4800);  // 0.1 s
  EXPECT_NEAR(h.L[2400], 0.5f * 0.05f, 1e-6f);
  h.send(qvtest::paramCmd(CmdKind::Cancel, g->gain, 0.0));  // cancel everything
  h.render(128);
  const float held = h.L[0];
  EXPECT_NEAR(held, 0.5f * 0.1f, 1e-4f);
  EXPECT_EQ(h.L[127], held);
  h.send(qvtest::paramCmd(CmdKind::SetValue, g->gain, 0.0, 1.5f));
  h.render(128);
  EXPECT_NEAR(h.L[0], 0.75f, 1e-6f);
  h.send(qvtest::schedule(g->gain, qv::EventKind::Target, -5.0, 0.0f, 0.01));  // negative time: now
  h.render(4800);
  EXPECT_LT(h.L[4799], 1e-4f);
}

}  // namespace
