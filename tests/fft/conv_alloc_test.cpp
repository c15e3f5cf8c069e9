// Rendering convolvers, with mono and stereo input and states replaced on
// the way, neither allocates nor frees on the audio thread. operator new and
// delete are counted while the flag is up.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/engine/alloc_counter.h"

#include "engine/QVBuffer.h"
#include "engine/QVEngine.h"
#include "engine/QVNodes.h"
#include "engine/fft/QVConv.h"
#include "engine/fft/QVConvNode.h"

using qvtest::gAllocs;
using qvtest::gFrees;
using qvtest::tCounting;

namespace {

// Fills a stereo response with seeded noise and returns a loaded state on the heap. The caller
// holds a raw pointer: SetConv hands it to a node, and a state that is replaced later comes back
// through retiredConvs to be deleted.
qv::ConvState* loadedState(int frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  qv::Buffer ir;
  ir.channels = 2;
  ir.frames = frames;
  ir.sampleRate = 48000.0;
  for (int c = 0; c < 2; ++c) {
    ir.data[c].resize(static_cast<size_t>(frames));
    for (float& v : ir.data[c]) v = u(rng);
  }
  auto* s = new qv::ConvState;
  EXPECT_TRUE(s->load(&ir, true));
  return s;
}

// ASSERT_TRUE returns only from this helper, so a full queue marks the test failed while the
// caller carries on.
void push(qv::Engine& e, qv::CmdKind kind, qv::Node* node, qv::Node* dst = nullptr, void* object = nullptr) {
  qv::Cmd c;
  c.kind = kind;
  c.node = node;
  c.dst = dst;
  c.object = object;
  ASSERT_TRUE(e.commands.push(c));
}

TEST(ConvAllocation, RenderingMonoAndStereoInputNeitherAllocatesNorFrees) {
  qv::Engine engine;
  engine.effectMode = true;
  std::vector<std::unique_ptr<qv::Node>> nodes;
  auto make = [&](qv::NodeKind kind, const qv::NodeArgs& args = {}) {
    nodes.push_back(qv::makeNode(kind, args));
    // The id is the count after the push, so nodes are numbered from 1 in order of creation.
    nodes.back()->setId(static_cast<int32_t>(nodes.size()));
    push(engine, qv::CmdKind::Create, nodes.back().get());
    return nodes.back().get();
  };
  qv::Node* input = make(qv::NodeKind::Input);
  qv::Node* mono = make(qv::NodeKind::Chan, {.place = false, .index = 0});
  qv::Node* monoConv = make(qv::NodeKind::Conv);
  qv::Node* stereoConv = make(qv::NodeKind::Conv);
  qv::Node* dest = make(qv::NodeKind::Dest);
  push(engine, qv::CmdKind::Connect, input, mono);
  push(engine, qv::CmdKind::Connect, mono, monoConv);
  push(engine, qv::CmdKind::Connect, input, stereoConv);
  push(engine, qv::CmdKind::Connect, monoConv, dest);
  push(engine, qv::CmdKind::Connect, stereoConv, dest);
  // With 512-frame partitions the two responses take 10 and 6 partitions.
  push(engine, qv::CmdKind::SetConv, monoConv, nullptr, loadedState(5000, 1));
  push(engine, qv::CmdKind::SetConv, stereoConv, nullptr, loadedState(3000, 2));

  std::vector<float> inL(480), inR(480), L(480), R(480);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  engine.inputL = inL.data();
  engine.render(L.data(), R.data(), 480);  // builds the graph

  long allocs = 0, frees = 0;
  std::vector<qv::ConvState*> retired;
  for (int block = 0; block < 200; ++block) {
    // 480 is not a multiple of 512, so block boundaries fall at shifting places within the render
    // calls.
    for (size_t i = 0; i < inL.size(); ++i) {
      inL[i] = u(rng);
      inR[i] = u(rng);
    }
    // The stereo convolver's input turns mono (the right input repeats the
    // left) for a stretch now and then.
    engine.inputR = block % 40 < 25 ? inR.data() : nullptr;
    // Runs at blocks 30, 90 and 150. The new state is built before counting starts, so its own
    // allocations stay out of the totals.
    if (block % 60 == 30) push(engine, qv::CmdKind::SetConv, monoConv, nullptr, loadedState(2000 + block, 4));
    tCounting = true;
    engine.render(L.data(), R.data(), 480);
    tCounting = false;
    // exchange reads and zeroes the counter, so each render's count is added once.
    allocs += gAllocs.exchange(0);
    frees += gFrees.exchange(0);
    qv::ConvState* s = nullptr;
    while (engine.retiredConvs.pop(s)) retired.push_back(s);
  }
  EXPECT_EQ(allocs, 0);
  EXPECT_EQ(frees, 0);
  // Three replacements return the first state and the ones loaded at blocks 30 and 90; the one
  // from block 150 stays in the node.
  EXPECT_EQ(retired.size(), 3u);
  for (qv::ConvState* s : retired) delete s;
  // nodes is declared after engine and so is destroyed first; clearing these lists keeps the
  // engine from holding pointers to dead nodes.
  engine.nodes.clear();  // the test owns the nodes
  engine.dests.clear();
}

}  // namespace
