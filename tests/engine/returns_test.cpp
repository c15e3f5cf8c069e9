// Every object the audio thread lets go of comes back exactly once, however
// large the batch that makes it let go: a command whose return ring is full
// waits at the head of the queue until the control thread has drained it.
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fft/QVConv.h"
#include "harness.h"

namespace {

using qvtest::cmd;
using qvtest::Harness;

// The control thread's side, counting what comes back.
struct Returns {
  std::map<void*, int> objects;  // each object handed back, with how often
  std::map<int32_t, int> deleted;
  std::vector<uint32_t> ended;

  void drain(qv::Engine& e) {
    qv::Node* node = nullptr;
    while (e.deadNodes.pop(node)) ASSERT_TRUE(e.commands.push(cmd(qv::CmdKind::Free, node)));
    while (e.deleteNodes.pop(node)) {
      ++deleted[node->id];
      delete node;
    }
    float* curve = nullptr;
    while (e.retiredCurves.pop(curve)) {
      ++objects[curve];
      delete[] curve;
    }
    qv::ConvState* conv = nullptr;
    while (e.retiredConvs.pop(conv)) {
      ++objects[conv];
      delete conv;
    }
    qv::Owned* owned = nullptr;
    while (e.retiredOwned.pop(owned)) {
      ++objects[owned];
      delete owned;
    }
    qv::Buffer* b = nullptr;
    while (e.retiredBuffers.pop(b)) {
      ++objects[b];
      qvtest::releaseBuffer(b);
    }
    uint32_t id = 0;
    while (e.endedIds.pop(id)) ended.push_back(id);
  }

  // Renders and drains until the command queue is empty.
  void settle(Harness& h, int rounds = 16) {
    for (int i = 0; i < rounds && h.engine.commands.size() > 0; ++i) {
      h.render(128);
      drain(h.engine);
    }
    EXPECT_EQ(h.engine.commands.size(), 0u);
  }

  bool eachOnce() const {
    for (const auto& [p, count] : objects)
      if (count != 1) return false;
    return true;
  }
};

// A batch of replacements larger than the return ring: each replaced
// object comes back once, the last one stays with the node.
struct Batch {
  const char* name;
  qv::NodeKind kind;
  qv::CmdKind set;
  int count;
};

void PrintTo(const Batch& b, std::ostream* os) { *os << b.name; }

class ReplaceBatch : public ::testing::TestWithParam<Batch> {};

TEST_P(ReplaceBatch, EveryReplacedObjectComesBackOnce) {
  const Batch b = GetParam();
  Harness h;
  qv::Node* node = h.make(b.kind, 1);
  std::set<void*> sent;
  for (int i = 0; i < b.count; ++i) {
    qv::Cmd c = cmd(b.set, node);
    if (b.set == qv::CmdKind::SetCurve) {
      c.curve = new float[2]{-1.0f, 1.0f};
      c.curveLength = 2;
      sent.insert(c.curve);
    } else if (b.set == qv::CmdKind::SetConv) {
      c.object = new qv::ConvState;
      sent.insert(c.object);
    } else {
      auto* w = new qv::WaveTable;
      w->harmonics = {1};
      w->tables.assign(qv::WaveTable::kLevelLength, 0.0f);
      c.object = static_cast<qv::Owned*>(w);
      sent.insert(c.object);
    }
    h.send(c);
  }
  Returns r;
  h.render(128);
  r.drain(h.engine);
  r.settle(h);
  EXPECT_EQ(r.objects.size(), static_cast<size_t>(b.count - 1));
  EXPECT_TRUE(r.eachOnce());
  for (const auto& [p, count] : r.objects) EXPECT_TRUE(sent.count(p)) << "an object that was never sent came back";
}

INSTANTIATE_TEST_SUITE_P(Rings, ReplaceBatch,
                         ::testing::Values(Batch{"curves", qv::NodeKind::Shaper, qv::CmdKind::SetCurve, 1100},
                                           Batch{"convolutions", qv::NodeKind::Conv, qv::CmdKind::SetConv, 300},
                                           Batch{"waves", qv::NodeKind::Osc, qv::CmdKind::SetWave, 1100}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Returns, ResetOfMoreNodesThanTheDeadRingHoldsDeletesEachOnce) {
  Harness h;
  const int count = 17000;
  qv::Node* sink = h.make(qv::NodeKind::Gain, 1);
  Returns r;
  for (int i = 0; i < count - 1; ++i) {
    qv::Node* g = h.make(qv::NodeKind::Gain, 2 + i);
    h.connect(g, sink);
    if (i % 8000 == 7999) {  // two commands each: keep within the command ring
      h.render(128);
      r.drain(h.engine);
    }
  }
  h.render(128);
  r.drain(h.engine);
  ASSERT_EQ(h.engine.nodes.size(), static_cast<size_t>(count));
  h.send(qvtest::layerCmd(qv::CmdKind::ResetLayer, -1.0));
  h.render(128);
  r.drain(h.engine);
  r.settle(h);
  EXPECT_TRUE(h.engine.nodes.empty());
  ASSERT_EQ(r.deleted.size(), static_cast<size_t>(count));
  for (const auto& [id, times] : r.deleted) ASSERT_EQ(times, 1) << "node " << id;
}

TEST(Returns, CommandsBehindAStalledOneKeepTheirOrder) {
  // A full curve ring holds back the SetCurve and the property that follows
  // it; both arrive, in order, once the ring is drained.
  Harness h;
  qv::Node* shaper = h.make(qv::NodeKind::Shaper, 1);
  auto* rec = h.add<qvtest::RecorderNode>(2);
  const uint32_t cap = h.engine.retiredCurves.capacity;
  for (uint32_t i = 0; i < cap + 2; ++i) {
    qv::Cmd c = cmd(qv::CmdKind::SetCurve, shaper);
    c.curve = new float[2]{-1.0f, 1.0f};
    c.curveLength = 2;
    h.send(c);
  }
  qv::Cmd p = cmd(qv::CmdKind::SetProp, rec);
  p.name = "after";
  h.send(p);
  h.render(128);
  EXPECT_TRUE(rec->names.empty());  // still waiting behind the last SetCurve
  Returns r;
  r.drain(h.engine);
  r.settle(h);
  ASSERT_EQ(rec->names.size(), 1u);
  EXPECT_EQ(r.objects.size(), static_cast<size_t>(cap + 1));
  EXPECT_TRUE(r.eachOnce());
}

}  // namespace
