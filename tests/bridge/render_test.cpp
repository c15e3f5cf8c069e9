// What the bridge builds, heard through the engine: a custom oscillator wave
// and an IIR filter, rendered quantum by quantum and read off the nodes.
#include <cmath>

#include "tests/bridge/BridgeTest.h"

using qvtest::Bridge;

namespace {

// Renders quanta of 128 frames (the host input, when given, in effect mode)
// and returns row 0 of the node's output, quantum after quantum.
std::vector<float> renderNode(Bridge& b, qv::Node* node, int quanta, const std::vector<float>* in = nullptr) {
  std::vector<float> out;
  for (int q = 0; q < quanta; ++q) {
    b.render(128, in ? in->data() + q * 128 : nullptr);
    out.insert(out.end(), node->out[0], node->out[0] + 128);
  }
  return out;
}

}  // namespace

PAGE_TEST(BridgeRender, PeriodicWaveOfOneSineHarmonicPlaysAUnitSine) {
  Bridge b;
  b.audio(
      "[['c', 1, 'osc'], ['c', 2, 'dest'], ['pw', 1, [0, 0], [0, 1], true], ['v', 1, 'frequency', 375],"
      " ['k', 1, 2, 0, 0], ['st', 1, 0, 0, -1]]");
  qv::Node* osc = b.node(1);
  ASSERT_EQ(osc->kind, qv::NodeKind::Osc);
  const std::vector<float> out = renderNode(b, osc, 8);
  float peak = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_NEAR(out[i], std::sin(2 * M_PI * 375.0 * double(i) / 48000.0), 1e-4) << i;
    peak = std::max(peak, std::fabs(out[i]));
  }
  EXPECT_NEAR(peak, 1.0f, 1e-4);
}

PAGE_TEST(BridgeRender, IIRImpulseResponseFollowsTheDifferenceEquation) {
  Bridge b;
  b.core.setEffect(true);
  // Unnormalised on purpose: every coefficient is divided by the first feedback one.
  const double ff[3] = {0.4, 0.8, 0.4}, fb[3] = {2, -0.6, 0.2};
  b.audio(
      "[['c', 1, 'in'], ['c', 2, 'iir'], ['c', 3, 'dest'], ['iir', 2, [0.4, 0.8, 0.4], [2, -0.6, 0.2]],"
      " ['k', 1, 2, 0, 0], ['k', 2, 3, 0, 0]]");
  std::vector<float> impulse(512, 0.0f);
  impulse[0] = 1.0f;
  const std::vector<float> out = renderNode(b, b.node(2), 4, &impulse);

  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t n = 0; n < out.size(); ++n) {
    const double x = impulse[n];
    const double y = (ff[0] * x + ff[1] * x1 + ff[2] * x2 - fb[1] * y1 - fb[2] * y2) / fb[0];
    ASSERT_NEAR(out[n], y, 1e-6 + 1e-5 * std::fabs(y)) << n;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
  }
  EXPECT_NEAR(out[0], 0.2, 1e-7);
}
