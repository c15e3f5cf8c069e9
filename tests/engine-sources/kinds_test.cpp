// The source and filter kinds as makeNode builds them: class, kind and
// parameters in construction order with their defaults and ranges.
#include <string>

#include "engine/QVBiquad.h"
#include "engine/QVBufSource.h"
#include "engine/QVIIR.h"
#include "engine/QVOsc.h"
#include "engine/QVParam.h"
#include "sources_harness.h"

namespace {

// Used with both signs as an expected min and max, so a parameter without limits must carry
// exactly these bounds, not infinities or some other large number.
constexpr float kAny = qv::Param::kUnbounded;

// One expected parameter, compared exactly: {"frequency", 350, 0, 24000} means it starts at 350
// and its range is 0 to 24000. A row's place in its list is the index the parameter must have in
// the node.
struct ParamSpec {
  const char* name;
  float value, min, max;
};

TEST(SourceAndFilterKinds, ParametersInConstructionOrder) {
  struct Case {
    qv::NodeKind kind;
    std::vector<ParamSpec> params;
  } cases[] = {
      {qv::NodeKind::Osc, {{"frequency", 440, -kAny, kAny}, {"detune", 0, -kAny, kAny}}},
      {qv::NodeKind::Buf, {{"playbackRate", 1, -kAny, kAny}, {"detune", 0, -kAny, kAny}, {"gain", 1, -kAny, kAny}}},
      {qv::NodeKind::Biquad,
       {{"frequency", 350, 0, 24000}, {"Q", 1, -kAny, kAny}, {"gain", 0, -kAny, kAny}, {"detune", 0, -kAny, kAny}}},
      {qv::NodeKind::IIR, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    auto node = qv::makeNode(c.kind);
    EXPECT_EQ(node->kind, c.kind);
    // Stops the test on a mismatch, because the loop below indexes the node's list by the expected
    // count. For IIR the expected list is empty, so this is the whole parameter check.
    ASSERT_EQ(node->params.size(), c.params.size());
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(node->params[i]->name, c.params[i].name);
      EXPECT_EQ(node->params[i]->value, c.params[i].value);
      EXPECT_EQ(node->params[i]->min, c.params[i].min);
      EXPECT_EQ(node->params[i]->max, c.params[i].max);
    }
    // The two filter kinds must answer false here, not merely go unchecked.
    const bool source = c.kind == qv::NodeKind::Osc || c.kind == qv::NodeKind::Buf;
    EXPECT_EQ(node->isSource(), source);
  }
  // The kind tag alone does not prove which class was built, so the cast checks the dynamic type.
  // Each node lives only until its statement ends, so the pointer is compared and not kept.
  EXPECT_NE(dynamic_cast<qv::OscNode*>(qv::makeNode(qv::NodeKind::Osc).get()), nullptr);
  EXPECT_NE(dynamic_cast<qv::BufNode*>(qv::makeNode(qv::NodeKind::Buf).get()), nullptr);
  EXPECT_NE(dynamic_cast<qv::BiquadNode*>(qv::makeNode(qv::NodeKind::Biquad).get()), nullptr);
  EXPECT_NE(dynamic_cast<qv::IIRNode*>(qv::makeNode(qv::NodeKind::IIR).get()), nullptr);
}

}  // namespace
