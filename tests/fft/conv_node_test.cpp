// The convolver node inside the engine: silence without a state, the delayed
// input with a unit response, and every replaced state handed back through
// retiredConvs exactly once, also while an audio thread renders.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engine/QVEngine.h"
#include "engine/QVRouting.h"
#include "engine/fft/QVConv.h"
#include "engine/fft/QVConvNode.h"

namespace {

void push(qv::Engine& e, qv::CmdKind kind, qv::Node* node, qv::Node* dst = nullptr, void* object = nullptr,
          double value = 0.0) {
  qv::Cmd c;
  c.kind = kind;
  c.node = node;
  c.dst = dst;
  c.object = object;
  c.value = value;
  ASSERT_TRUE(e.commands.push(c));
}

// A state loaded with a one-sample response of value 1, not normalised.
qv::ConvState* unitState() {
  qv::Buffer ir;
  ir.frames = 1;
  ir.data[0] = {1.0f};
  auto* s = new qv::ConvState;
  EXPECT_TRUE(s->load(&ir, false));
  return s;
}

// The host input feeds a convolver that feeds a destination.
struct Graph {
  qv::Engine engine;
  std::unique_ptr<qv::InputNode> input = std::make_unique<qv::InputNode>();
  std::unique_ptr<qv::ConvNode> conv = std::make_unique<qv::ConvNode>();
  std::unique_ptr<qv::DestNode> dest = std::make_unique<qv::DestNode>();

  Graph() {
    engine.effectMode = true;
    for (qv::Node* n :
         {static_cast<qv::Node*>(input.get()), static_cast<qv::Node*>(conv.get()), static_cast<qv::Node*>(dest.get())})
      push(engine, qv::CmdKind::Create, n);
    push(engine, qv::CmdKind::Connect, input.get(), conv.get());
    push(engine, qv::CmdKind::Connect, conv.get(), dest.get());
  }

  // Renders in against the host input (left only: it feeds both channels).
  void render(const std::vector<float>& in, std::vector<float>& L, std::vector<float>& R) {
    L.assign(in.size(), 1.0f);
    R.assign(in.size(), 1.0f);
    for (size_t at = 0; at < in.size(); at += 128) {
      engine.inputL = in.data() + at;
      engine.inputR = nullptr;
      engine.render(L.data() + at, R.data() + at, static_cast<int>(std::min<size_t>(128, in.size() - at)));
    }
    engine.inputL = nullptr;
  }

  std::vector<qv::ConvState*> retired() {
    std::vector<qv::ConvState*> out;
    qv::ConvState* s = nullptr;
    while (engine.retiredConvs.pop(s)) out.push_back(s);
    return out;
  }
};

std::vector<float> noise(size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

TEST(ConvNode, WithoutAStateItOutputsStereoSilence) {
  Graph g;
  std::vector<float> L, R;
  g.render(noise(1024), L, R);
  EXPECT_EQ(g.conv->channels, 2);
  EXPECT_EQ(L, std::vector<float>(L.size(), 0.0f));
  EXPECT_EQ(R, std::vector<float>(R.size(), 0.0f));
}

TEST(ConvNode, AUnitResponseDelaysTheInputBy512FramesOnBothChannels) {
  Graph g;
  push(g.engine, qv::CmdKind::SetConv, g.conv.get(), nullptr, unitState());
  const std::vector<float> in = noise(4096);
  std::vector<float> L, R;
  g.render(in, L, R);
  for (size_t i = 0; i < in.size(); ++i) {
    const float want = i < 512 ? 0.0f : in[i - 512];
    ASSERT_NEAR(L[i], want, 1e-6) << i;
    ASSERT_NEAR(R[i], want, 1e-6) << i;
  }
}

TEST(ConvNode, ReplacedStatesAndStatesForADeadNodeComeBackOnce) {
  Graph g;
  qv::ConvState* first = unitState();
  qv::ConvState* second = unitState();
  std::vector<float> L, R;
  push(g.engine, qv::CmdKind::SetConv, g.conv.get(), nullptr, first);
  g.render(noise(512), L, R);
  EXPECT_TRUE(g.retired().empty());

  push(g.engine, qv::CmdKind::SetConv, g.conv.get(), nullptr, second);
  g.render(noise(128), L, R);
  EXPECT_EQ(g.retired(), std::vector<qv::ConvState*>{first});
  delete first;
  EXPECT_EQ(g.conv->conv, second);

  // Kill every node, then send the dead convolver a state: it comes straight
  // back, and the node keeps (and finally destroys) the one it holds.
  push(g.engine, qv::CmdKind::ResetLayer, nullptr, nullptr, nullptr, -1.0);
  g.render(noise(128), L, R);
  ASSERT_TRUE(g.conv->dead);
  qv::ConvState* late = unitState();
  push(g.engine, qv::CmdKind::SetConv, g.conv.get(), nullptr, late);
  g.render(noise(128), L, R);
  EXPECT_EQ(g.retired(), std::vector<qv::ConvState*>{late});
  delete late;
  EXPECT_EQ(g.conv->conv, second);
}

TEST(ConvNode, StatesReplacedWhileAnAudioThreadRendersAreFreedOnce) {
  Graph g;
  constexpr int kStates = 48;
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<float> L(128), R(128);
    const std::vector<float> in = noise(128);
    while (!stop.load(std::memory_order_acquire)) {
      g.engine.inputL = in.data();
      g.engine.render(L.data(), R.data(), 128);
    }
  });

  int freed = 0;
  for (int i = 0; i < kStates; ++i) {
    push(g.engine, qv::CmdKind::SetConv, g.conv.get(), nullptr, unitState());
    for (qv::ConvState* s : g.retired()) {
      delete s;
      ++freed;
    }
  }
  // Wait until the audio thread has applied every command, then stop it.
  while (g.engine.commands.size() != 0) std::this_thread::yield();
  stop.store(true, std::memory_order_release);
  audio.join();
  for (qv::ConvState* s : g.retired()) {
    delete s;
    ++freed;
  }
  // Every state but the last came back; the node destroys the last one.
  EXPECT_EQ(freed, kStates - 1);
  EXPECT_NE(g.conv->conv, nullptr);
}

}  // namespace
