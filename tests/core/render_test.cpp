// The audio thread's entry: host blocks cut into chunks of the engine's bus.
#include <cmath>
#include <vector>

#include "native/core/audio/AudioState.h"
#include "tests/core/PageTest.h"

using qvtest::Files;

namespace {

// A quiet input (under the master limiter's threshold), different on every
// frame so that a misplaced chunk shows.
std::vector<float> hostInput(int n, float phase) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = 0.8f * std::sin(0.013f * i + phase) * (i % 7 == 0 ? 0.5f : 1.0f);
  return v;
}

}  // namespace

TEST(Render, ChunksHostBlocksAndLeavesNoInputPointerBehind) {
  Files files;
  qvcore::Core core("", 48000, files.reader(), 2);
  core.setEffect(true);  // no destination yet: the input passes through dry
  ASSERT_EQ(core.audioState->engine->busL.size(), 4096u);
  const float junk = 0;
  const struct {
    int n;
    bool left, right;
    uint64_t quanta;  // 4096-frame chunks of 32 quanta each, then the rest
  } cases[] = {
      {10000, true, true, 32 + 32 + 15},  // 4096 + 4096 + 1808
      {4096, true, false, 32},
      {300, true, true, 3},
      {5000, false, false, 32 + 8},
      {0, true, true, 0},
      {-5, true, true, 0},
  };
  for (const auto& c : cases) {
    int n = std::max(c.n, 0);
    std::vector<float> inL = hostInput(n, 0), inR = hostInput(n, 1.5f);
    std::vector<float> outL(n + 1, 9.0f), outR(n + 1, 9.0f);
    core.audioState->engine->inputL = core.audioState->engine->inputR = &junk;
    uint64_t before = core.audioState->engine->quantum;
    core.render(outL.data(), outR.data(), c.n, c.left ? inL.data() : nullptr, c.right ? inR.data() : nullptr);
    EXPECT_EQ(core.audioState->engine->quantum - before, c.quanta) << c.n;
    EXPECT_EQ(core.audioState->engine->inputL, nullptr) << c.n;
    EXPECT_EQ(core.audioState->engine->inputR, nullptr) << c.n;
    for (int i = 0; i < n; ++i) {
      float wantL = c.left ? inL[i] : 0.0f;
      float wantR = c.right ? inR[i] : wantL;  // a missing right input copies the left
      ASSERT_EQ(outL[i], wantL) << c.n << " frame " << i;
      ASSERT_EQ(outR[i], wantR) << c.n << " frame " << i;
    }
    EXPECT_EQ(outL[n], 9.0f) << c.n;  // nothing written past the block
  }
}

TEST(Render, WithoutInputRendersTheSameChunks) {
  Files files;
  qvcore::Core core("", 44100, files.reader(), 2);
  EXPECT_EQ(core.audioState->engine->sampleRate, 44100);
  std::vector<float> L(9000, 1.0f), R(9000, 1.0f);
  core.render(L.data(), R.data(), 9000);
  EXPECT_EQ(core.audioState->engine->quantum, 32u + 32u + 7u);  // 4096 + 4096 + 808
  for (int i = 0; i < 9000; ++i) ASSERT_EQ(L[i], 0.0f) << i;    // no page, no effect mode: silence
  EXPECT_EQ(core.liveNodes(), 0u);
  EXPECT_EQ(core.enginePeak(), 0.0f);
}
