// The builders behind the bridge, without a page: interned names, 16-bit
// decoding, wave tables, IIR coefficient sets and the noise impulse.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "native/core/audio/AudioBridge.h"
#include "tests/bridge/BridgeTest.h"

namespace {

TEST(BridgeBuild, StaticNamesAreInternedOrEmpty) {
  const char* names[] = {"sine",     "square",    "sawtooth", "triangle", "lowpass",  "highpass",
                         "bandpass", "notch",     "allpass",  "peaking",  "lowshelf", "highshelf",
                         "loop",     "loopStart", "loopEnd",  "fftSize",  "normalize"};
  for (const char* n : names) {
    const char* interned = qvcore::staticName(std::string(n));
    EXPECT_STREQ(interned, n);
    EXPECT_EQ(interned, qvcore::staticName(std::string(n)));  // one string per name
  }
  for (const char* other : {"custom", "Sine", "sine ", "", "gain"}) EXPECT_STREQ(qvcore::staticName(other), "");
}

TEST(BridgeBuild, Decode16) {
  const std::string text = qvtest::pack16({32767, -16384, 2});
  struct Case {
    std::string text;
    double scale;
    int n;
    std::vector<float> want;
  } cases[] = {
      {text, 1, 0, {1.0f, float(-16384.0 / 32767), float(2.0 / 32767)}},  {text, 2, 2, {2.0f, float(-32768.0 / 32767)}},
      {text, 1, 10, {1.0f, float(-16384.0 / 32767), float(2.0 / 32767)}},                      // n beyond the data
      {text, 1, -3, {1.0f, float(-16384.0 / 32767), float(2.0 / 32767)}}, {"", 1, 5, {0.0f}},  // empty: one sample, 0
      {qvcore::base64((const uint8_t*)"\xff\x7f\x01", 3), 1, 0, {1.0f}},  // an odd last byte is ignored
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(qvcore::decode16(c.text, c.scale, c.n), c.want);
  }
}

TEST(BridgeBuild, WaveLevelsHalveDownToOneHarmonic) {
  struct Case {
    size_t entries;
    std::vector<int32_t> levels;
  } cases[] = {
      {1024, {1023, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1}},
      {2000, {1023, 512, 256, 128, 64, 32, 16, 8, 4, 2, 1}},
      {2, {1}},
      {8, {7, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    auto wave = qvcore::buildWave(std::vector<double>(c.entries, 0.25), {}, true);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->harmonics, c.levels);
    EXPECT_EQ(wave->tables.size(), c.levels.size() * 2048);
  }
  EXPECT_EQ(qvcore::buildWave({0}, {0}, true), nullptr);
  EXPECT_EQ(qvcore::buildWave({}, {}, true), nullptr);
}

TEST(BridgeBuild, WaveOfOneSineHarmonicIsAUnitSine) {
  // sin at amplitude 3, then normalised to 1; cosines of NaN count as 0.
  auto wave = qvcore::buildWave({0, NAN}, {0, 3}, true);
  ASSERT_NE(wave, nullptr);
  ASSERT_EQ(wave->harmonics, std::vector<int32_t>{1});
  for (int i = 0; i < 2048; i += 37) EXPECT_NEAR(wave->tables[size_t(i)], std::sin(2 * M_PI * i / 2048), 1e-6) << i;
  // Without normalising the amplitude stays; a second harmonic folds in at 2i.
  wave = qvcore::buildWave({0, 0, 0.5}, {0, 3}, false);
  ASSERT_EQ(wave->harmonics, (std::vector<int32_t>{2, 1}));
  EXPECT_NEAR(wave->tables[512], 3 * 1 + 0.5 * std::cos(M_PI), 1e-5);  // level 0 at a quarter period
  EXPECT_NEAR(wave->tables[2048 + 512], 3, 1e-5);                      // level 1: the first harmonic only
}

TEST(BridgeBuild, IIRCoefficientsAreDividedByTheFirstFeedback) {
  auto c = qvcore::buildIIR({1, 2, INFINITY}, {4, -2, 1});
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->feedforward, (std::vector<double>{0.25, 0.5, 0}));
  EXPECT_EQ(c->feedback, (std::vector<double>{1, -0.5, 0.25}));
  EXPECT_EQ(qvcore::buildIIR({1}, {0, 1}), nullptr);
  EXPECT_EQ(qvcore::buildIIR({1}, {NAN}), nullptr);
  EXPECT_EQ(qvcore::buildIIR({}, {1}), nullptr);
  EXPECT_EQ(qvcore::buildIIR(std::vector<double>(21, 1), {1}), nullptr);
  EXPECT_NE(qvcore::buildIIR(std::vector<double>(20, 1), std::vector<double>(20, 1)), nullptr);
}

// The one id whose seed mixes to 0: id × 0x9E3779B1 = 0x92D68CA2 (mod 2^32).
int32_t zeroSeedId() {
  uint32_t inv = 0x9E3779B1u;
  for (int i = 0; i < 5; ++i) inv *= 2u - 0x9E3779B1u * inv;  // Newton: the inverse mod 2^32
  return int32_t(0x92D68CA2u * inv);
}

TEST(BridgeBuild, ImpulseStaysFiniteAndNoisy) {
  struct Case {
    int32_t id;
    double decay;
    bool noisy;  // a huge decay leaves only the first sample
  } cases[] = {{1, 2.4, true}, {1, -3, true}, {1, 0, true}, {1, 1e30, false}, {zeroSeedId(), 2.4, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decay);
    auto b = qvcore::buildImpulse(c.id, 4800, 48000, c.decay);
    ASSERT_EQ(b->channels, 2);
    ASSERT_EQ(b->frames, 4800);
    float lo = 0, hi = 0;
    for (int ch = 0; ch < 2; ++ch)
      for (float s : b->data[size_t(ch)]) {
        ASSERT_TRUE(std::isfinite(s));
        ASSERT_LE(std::fabs(s), 1.0f);
        lo = std::min(lo, s);
        hi = std::max(hi, s);
      }
    if (!c.noisy) continue;
    EXPECT_LT(lo, -0.5f);  // noise of both signs, not a constant
    EXPECT_GT(hi, 0.5f);
  }
  // The tail decays: the last tenth is far quieter than the first.
  auto b = qvcore::buildImpulse(3, 4800, 48000, 2.4);
  double head = 0, tail = 0;
  for (int i = 0; i < 480; ++i) {
    head += std::fabs(b->data[0][size_t(i)]);
    tail += std::fabs(b->data[0][size_t(4320 + i)]);
  }
  EXPECT_LT(tail * 100, head);
}

}  // namespace
