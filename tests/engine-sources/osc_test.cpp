// Oscillator waveforms measured from rendered audio.
#include <cmath>
#include <limits>
#include <string>

#include "engine/QVOsc.h"
#include "sources_harness.h"

namespace {

using namespace srctest;
constexpr double kRate = 48000.0;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Played {
  Rig rig{kRate};
  qv::OscNode* osc = nullptr;
  Capture* cap = nullptr;
};

// An oscillator of the given type at hz, started at 0, captured.
void playOsc(Played& p, const char* type, float hz) {
  p.osc = p.rig.make<qv::OscNode>(qv::NodeKind::Osc);
  if (type) p.rig.prop(p.osc, type);
  p.rig.setValue(p.osc->frequency, hz);
  p.cap = p.rig.capture(p.osc);
  p.rig.start(p.osc, 0.0);
}

// One period of each harmonic-count level, every sample of level L equal to
// L + 1, so the output names the level read.
qv::WaveTable* levelTable(std::initializer_list<int32_t> harmonics) {
  auto* w = new qv::WaveTable;
  w->harmonics = harmonics;
  w->tables.resize(w->harmonics.size() * qv::WaveTable::kLevelLength);
  for (size_t i = 0; i < w->tables.size(); ++i) w->tables[i] = static_cast<float>(i / qv::WaveTable::kLevelLength + 1);
  return w;
}

TEST(Oscillator, ZeroHertzHoldsTheValueAtPhaseZero) {
  struct Case {
    const char* type;
    float expected;
  } cases[] = {{"sine", 0.0f}, {"square", 1.0f}, {"sawtooth", -1.0f}, {"triangle", -1.0f}, {nullptr, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "custom");
    Played p;
    playOsc(p, c.type, 0.0f);
    if (!c.type)  // a custom wave whose level 1 (of 2) is all 2.0; 0 Hz reads level 0
      p.rig.setObject(qv::CmdKind::SetWave, p.osc, levelTable({1, 1}));
    p.rig.render(512);
    ASSERT_EQ(p.cap->left.size(), 512u);
    for (float v : p.cap->left) ASSERT_EQ(v, c.type ? c.expected : 1.0f);
  }
}

// At 375 Hz a period is exactly 128 frames, so frame i sits at phase i / 128
// and the band-limited steps touch only the frames on a jump: the sample on
// the jump becomes the jump's midpoint.
TEST(Oscillator, WaveformsAtExactPhases) {
  struct Case {
    const char* type;
    int frame;
    double expected;
  } cases[] = {
      {"sine", 0, 0.0},
      {"sine", 16, std::sqrt(0.5)},
      {"sine", 32, 1.0},
      {"sine", 96, -1.0},
      {"sine", 77, std::sin(2 * kPi * 77 / 128)},
      {"square", 0, 0.0},
      {"square", 1, 1.0},
      {"square", 63, 1.0},
      {"square", 64, 0.0},
      {"square", 65, -1.0},
      {"square", 127, -1.0},
      {"sawtooth", 0, 0.0},
      {"sawtooth", 1, 2.0 / 128 - 1},
      {"sawtooth", 64, 0.0},
      {"sawtooth", 127, 2.0 * 127 / 128 - 1},
      {"triangle", 0, -1.0},
      {"triangle", 32, 0.0},
      {"triangle", 64, 1.0},
      {"triangle", 96, 0.0},
      {"triangle", 100, 3.0 - 4.0 * 100 / 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " frame " + std::to_string(c.frame));
    Played p;
    playOsc(p, c.type, 375.0f);
    p.rig.render(128 * 4);
    for (int period = 0; period < 4; ++period)
      EXPECT_NEAR(p.cap->left[static_cast<size_t>(c.frame + 128 * period)], c.expected, 2e-7);
  }
}

// Running the phase backwards mirrors the wave: sine, square and sawtooth
// flip sign, the triangle is unchanged. A phase wrapped by dropping the
// integer part would go negative and leave the square and sawtooth range.
TEST(Oscillator, NegativeFrequencyRunsThePhaseBackwards) {
  struct Case {
    const char* type;
    double sign;
  } cases[] = {{"sine", -1.0}, {"square", -1.0}, {"sawtooth", -1.0}, {"triangle", 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Played up, down;
    playOsc(up, c.type, 1234.5f);
    playOsc(down, c.type, -1234.5f);
    up.rig.render(4800);
    down.rig.render(4800);
    for (size_t i = 0; i < 4800; ++i) {
      ASSERT_NEAR(down.cap->left[i], c.sign * up.cap->left[i], 1e-6) << "frame " << i;
      ASSERT_LE(std::fabs(down.cap->left[i]), 1.0f) << "frame " << i;
    }
  }
}

// The correction of the band-limited step takes most of the energy out of
// the partials folded back below half the rate. At 5000 Hz the 9th harmonic
// (45 kHz) folds to 3 kHz; a naive sawtooth carries it at 2 / (9π).
TEST(Oscillator, PolyBlepSawtoothAndSquareAliasLessThanNaive) {
  struct Case {
    const char* type;
    double alias;
    double naiveAmplitude;
  } cases[] = {
      {"sawtooth", 3000.0, 2.0 / (9.0 * kPi)},   // 9th harmonic, 45 kHz
      {"square", 3000.0, 4.0 / (9.0 * kPi)},     // 9th harmonic, 45 kHz
      {"sawtooth", 7000.0, 2.0 / (11.0 * kPi)},  // 11th harmonic, 55 kHz
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " alias at " + std::to_string(c.alias));
    Played p;
    playOsc(p, c.type, 5000.0f);
    p.rig.render(9600);
    const double fundamental = amplitudeAt(p.cap->left, 5000.0, kRate, 4800, 4800);
    const double alias = amplitudeAt(p.cap->left, c.alias, kRate, 4800, 4800);
    const double ideal = std::string(c.type) == "square" ? 4.0 / kPi : 2.0 / kPi;
    EXPECT_NEAR(fundamental, ideal, 0.15 * ideal);  // the wanted tone stays
    EXPECT_LT(alias, 0.1 * c.naiveAmplitude);       // the folded one is 20 dB down or more
  }
}

TEST(Oscillator, CustomWaveReadsTheRichestLevelBelowHalfTheRate) {
  struct Case {
    float hz;
    float level;  // 0-based level expected
  } cases[] = {
      {100.0f, 2.0f},    // h = 240: 511 and 255 are too rich, 127 fits
      {-100.0f, 2.0f},   // the sign does not matter
      {0.0f, 0.0f},      // h = 1e9: the richest
      {20.0f, 0.0f},     // h = 1200
      {60.0f, 1.0f},     // h = 400: 255 fits
      {96.0f, 2.0f},     // h = 250: 255 is just too rich
      {24000.0f, 8.0f},  // h = 1: the single harmonic
      {30000.0f, 8.0f},  // limited to half the rate first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    Played p;
    playOsc(p, nullptr, c.hz);
    p.rig.setObject(qv::CmdKind::SetWave, p.osc, levelTable({511, 255, 127, 63, 31, 15, 7, 3, 1}));
    p.rig.render(256);
    for (float v : p.cap->left) ASSERT_EQ(v, c.level + 1.0f);
  }
}

// One sine period in the table, read at a frequency that never lands on a
// table point: linear interpolation keeps it within 2e-6 of the true sine.
TEST(Oscillator, CustomWaveInterpolatesBetweenTablePoints) {
  Played custom, sine;
  playOsc(custom, nullptr, 441.3f);
  playOsc(sine, "sine", 441.3f);
  auto* w = new qv::WaveTable;
  w->harmonics = {1};
  w->tables.resize(qv::WaveTable::kLevelLength);
  for (int i = 0; i < qv::WaveTable::kLevelLength; ++i)
    w->tables[static_cast<size_t>(i)] = static_cast<float>(std::sin(2 * kPi * i / qv::WaveTable::kLevelLength));
  custom.rig.setObject(qv::CmdKind::SetWave, custom.osc, w);
  custom.rig.render(4800);
  sine.rig.render(4800);
  for (size_t i = 0; i < 4800; ++i) ASSERT_NEAR(custom.cap->left[i], sine.cap->left[i], 2e-6) << "frame " << i;
}

TEST(Oscillator, WaveTablesAreOwnedAndHandedBackWhenReplaced) {
  Played p;
  playOsc(p, nullptr, 0.0f);
  p.rig.setObject(qv::CmdKind::SetWave, p.osc, levelTable({1}));
  p.rig.render(128);
  EXPECT_EQ(p.cap->left.back(), 1.0f);
  p.rig.setObject(qv::CmdKind::SetWave, p.osc, levelTable({1, 1}));
  // A table claiming more levels than it holds is read only where it holds
  // whole periods.
  auto* shortTable = levelTable({1, 1});
  shortTable->harmonics = {4, 2, 1};
  p.rig.setObject(qv::CmdKind::SetWave, p.osc, shortTable);
  p.rig.setValue(p.osc->frequency, 20000.0f);  // wants the 1-harmonic level, which is missing
  p.rig.render(128);
  EXPECT_EQ(p.rig.ownedBack, 2);  // the two replaced tables came back
  for (size_t i = 128; i < 256; ++i) ASSERT_TRUE(p.cap->left[i] == 1.0f || p.cap->left[i] == 2.0f);
  // "custom" arrives as the empty name and changes nothing; "sine" leaves the table.
  p.rig.prop(p.osc, "");
  p.rig.render(128);
  EXPECT_GE(p.cap->left.back(), 1.0f);
  p.rig.prop(p.osc, "sine");
  p.rig.setValue(p.osc->frequency, 0.0f);
  p.rig.render(128);
  EXPECT_NEAR(p.cap->left.back(), std::sin(2 * kPi * p.osc->phase), 1e-6);
  // The node deletes the table it still holds (the leak checker sees it).
}

// A frequency or detune that is not finite counts as the last finite value,
// so the oscillator runs on as if it had never been sent; once the value is
// finite again it follows it. Compared frame by frame with an oscillator
// that only ever saw the finite values.
TEST(Oscillator, NonFiniteFrequencyOrDetuneHoldsTheLastFiniteValue) {
  struct Case {
    const char* what;
    bool onDetune;
    float bad;
  } cases[] = {
      {"frequency NaN", false, kNaN}, {"frequency +inf", false, kInf}, {"frequency -inf", false, -kInf},
      {"detune NaN", true, kNaN},     {"detune +inf", true, kInf},
  };
  for (const char* type : {"sine", "sawtooth", "square"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(type) + ", " + c.what);
      Played test, ref;
      playOsc(test, type, 1000.0f);
      playOsc(ref, type, 1000.0f);
      test.rig.render(1280);
      ref.rig.render(1280);
      test.rig.setValue(c.onDetune ? test.osc->detune : test.osc->frequency, c.bad);
      test.rig.render(1280);
      ref.rig.render(1280);
      for (Played* p : {&test, &ref})
        p->rig.setValue(c.onDetune ? p->osc->detune : p->osc->frequency, c.onDetune ? 700.0f : 1500.0f);
      test.rig.render(1280);
      ref.rig.render(1280);
      ASSERT_EQ(test.cap->left.size(), ref.cap->left.size());
      for (size_t i = 0; i < ref.cap->left.size(); ++i) ASSERT_EQ(test.cap->left[i], ref.cap->left[i]) << "frame " << i;
    }
  }
}

// An audio-rate input that is not a number, and a finite detune so large the
// frequency overflows (at 0 Hz that makes 0 · ∞): the output stays finite.
TEST(Oscillator, AudioRateNaNAndOverflowingDetuneStayFinite) {
  Played p;
  playOsc(p, "sawtooth", 0.0f);
  p.rig.setValue(p.osc->detune, 3e38f);
  auto* nan = p.rig.add<SignalNode>(SignalNode::Constant, 0.0, std::numeric_limits<double>::quiet_NaN());
  p.rig.render(256);
  p.rig.connectParam(nan, p.osc, p.osc->frequency);
  p.rig.render(256);
  p.rig.setValue(p.osc->detune, 0.0f);
  p.rig.render(256);
  for (float v : p.cap->left) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
}

}  // namespace
