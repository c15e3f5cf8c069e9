// Biquad filters against the Audio EQ Cookbook, measured from rendered audio.
#include <complex>
#include <limits>
#include <string>

#include "engine/QVBiquad.h"
#include "sources_harness.h"

namespace {

using namespace srctest;
constexpr double kRate = 48000.0;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The Cookbook's coefficients, unnormalised, for a linear Q (the shelves use
// slope S = 1 and ignore Q).
struct Cook {
  double b0, b1, b2, a0, a1, a2;
};

Cook cookbook(const std::string& type, double fs, double f0, double q, double dbGain) {
  const double A = std::pow(10.0, dbGain / 40.0);
  const double w0 = 2.0 * kPi * f0 / fs;
  const double c = std::cos(w0), s = std::sin(w0);
  const double alpha = s / (2.0 * q);
  const double S = 1.0;
  const double shelfAlpha = s / 2.0 * std::sqrt((A + 1.0 / A) * (1.0 / S - 1.0) + 2.0);
  const double k = 2.0 * std::sqrt(A) * shelfAlpha;
  if (type == "lowpass") return {(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha};
  if (type == "highpass") return {(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha};
  if (type == "bandpass") return {alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha};
  if (type == "notch") return {1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha};
  if (type == "allpass") return {1 - alpha, -2 * c, 1 + alpha, 1 + alpha, -2 * c, 1 - alpha};
  if (type == "peaking") return {1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A};
  if (type == "lowshelf")
    return {A * ((A + 1) - (A - 1) * c + k), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - k),
            (A + 1) + (A - 1) * c + k,       -2 * ((A - 1) + (A + 1) * c),    (A + 1) + (A - 1) * c - k};
  // highshelf
  return {A * ((A + 1) + (A - 1) * c + k), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - k),
          (A + 1) - (A - 1) * c + k,       2 * ((A - 1) - (A + 1) * c),      (A + 1) - (A - 1) * c - k};
}

// Web Audio's Q: decibels for lowpass and highpass, linear for the rest.
double linearQ(const std::string& type, double q) {
  return type == "lowpass" || type == "highpass" ? std::pow(10.0, q / 20.0) : q;
}

double magnitudeDb(const Cook& k, double fs, double f) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
  const std::complex<double> num = k.b0 + k.b1 * z1 + k.b2 * z1 * z1;
  const std::complex<double> den = k.a0 + k.a1 * z1 + k.a2 * z1 * z1;
  return 20.0 * std::log10(std::abs(num / den));
}

void expectCoefficients(const qv::BiquadNode& node, const Cook& k, double tol) {
  EXPECT_NEAR(node.b0, k.b0 / k.a0, tol);
  EXPECT_NEAR(node.b1, k.b1 / k.a0, tol);
  EXPECT_NEAR(node.b2, k.b2 / k.a0, tol);
  EXPECT_NEAR(node.a1, k.a1 / k.a0, tol);
  EXPECT_NEAR(node.a2, k.a2 / k.a0, tol);
}

struct Filtered {
  Rig rig{kRate};
  qv::BiquadNode* biquad = nullptr;
  Capture* cap = nullptr;
};

void filter(Filtered& f, qv::Node* input, const char* type = nullptr) {
  f.biquad = f.rig.make<qv::BiquadNode>(qv::NodeKind::Biquad);
  if (type) f.rig.prop(f.biquad, type);
  f.rig.connect(input, f.biquad);
  f.cap = f.rig.capture(f.biquad);
}

// Defaults: lowpass, 350 Hz, Q 1 dB, computed on the first frame rendered.
// The impulse response is that of the Cookbook's difference equation.
TEST(Biquad, DefaultsAreTheCookbookLowpass) {
  Filtered f;
  filter(f, f.rig.add<SignalNode>(SignalNode::Impulse));
  f.rig.render(1);
  const Cook k = cookbook("lowpass", kRate, 350.0, std::pow(10.0, 1.0 / 20.0), 0.0);
  expectCoefficients(*f.biquad, k, 1e-12);
  f.rig.render(511);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t i = 0; i < 512; ++i) {
    const double x = i == 0 ? 1.0 : 0.0;
    const double y = (k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2) / k.a0;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    ASSERT_NEAR(f.cap->left[i], y, 1e-7) << "frame " << i;
  }
}

TEST(Biquad, CoefficientsAtTheEdges) {
  struct Case {
    const char* what;
    const char* type;
    float frequency, q, gain, detune;
    double cookFrequency, cookQ, cookGain;  // what the Cookbook is given
  } cases[] = {
      {"lowpass Q 0 dB is linear 1", "lowpass", 1000, 0, 0, 0, 1000, 1, 0},
      {"lowpass Q 20 dB is linear 10", "lowpass", 1000, 20, 0, 0, 1000, 10, 0},
      {"highpass Q -6 dB", "highpass", 5000, -6, 0, 0, 5000, std::pow(10.0, -6.0 / 20.0), 0},
      {"30 kHz: 24 kHz by range, then 0.4999 of the rate", "lowpass", 30000, 1, 0, 0, 23995.2,
       std::pow(10.0, 1.0 / 20.0), 0},
      {"0 Hz counts as 1 Hz", "highpass", 0, 1, 0, 0, 1, std::pow(10.0, 1.0 / 20.0), 0},
      {"bandpass Q 0 counts as 1e-4", "bandpass", 800, 0, 0, 0, 800, 1e-4, 0},
      {"notch negative Q counts as 1e-4", "notch", 800, -3, 0, 0, 800, 1e-4, 0},
      {"allpass", "allpass", 2500, 0.5, 0, 0, 2500, 0.5, 0},
      {"peaking cut", "peaking", 300, 0.7f, -12, 0, 300, 0.7f, -12},
      {"lowshelf ignores Q", "lowshelf", 200, 30, 6, 0, 200, 1, 6},
      {"highshelf cut", "highshelf", 6000, 1, -9, 0, 6000, 1, -9},
      {"detune an octave up", "peaking", 1000, 2, 3, 1200, 2000, 2, 3},
      {"detune an octave down", "lowpass", 1000, 0, 0, -1200, 500, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Filtered f;
    filter(f, f.rig.add<SignalNode>(SignalNode::Impulse), c.type);
    f.rig.setValue(f.biquad->frequency, c.frequency);
    f.rig.setValue(f.biquad->Q, c.q);
    f.rig.setValue(f.biquad->gain, c.gain);
    f.rig.setValue(f.biquad->detune, c.detune);
    f.rig.render(128);
    expectCoefficients(*f.biquad, cookbook(c.type, kRate, c.cookFrequency, c.cookQ, c.cookGain), 1e-9);
  }
}

// Sines through each type: the steady-state gain matches |H| of the
// Cookbook's transfer function within 0.1 dB. The right channel carries the
// same sine at -0.5 and is filtered on its own.
TEST(Biquad, MagnitudeResponseMatchesTheCookbook) {
  struct Setting {
    const char* type;
    float q, gain;
  } settings[] = {
      {"lowpass", 3, 0}, {"highpass", -2, 0}, {"bandpass", 2, 0},   {"notch", 1.5f, 0},    {"allpass", 0.8f, 0},
      {"peaking", 2, 6}, {"lowshelf", 1, 6},  {"highshelf", 1, -9}, {"peaking", 0.5f, -9},
  };
  const double f0 = 1000.0;
  for (const Setting& s : settings) {
    const Cook k = cookbook(s.type, kRate, f0, linearQ(s.type, s.q), s.gain);
    for (double hz : {60.0, 400.0, 900.0, 1500.0, 4000.0, 15000.0}) {
      SCOPED_TRACE(std::string(s.type) + " at " + std::to_string(hz) + " Hz");
      Filtered f;
      filter(f, f.rig.add<SignalNode>(SignalNode::Sine, hz, 0.5, 2, -0.5), s.type);
      f.rig.setValue(f.biquad->frequency, static_cast<float>(f0));
      f.rig.setValue(f.biquad->Q, s.q);
      f.rig.setValue(f.biquad->gain, s.gain);
      f.rig.render(9600);
      const double measured = 20.0 * std::log10(amplitudeAt(f.cap->left, hz, kRate, 4800, 4800) / 0.5);
      EXPECT_NEAR(measured, magnitudeDb(k, kRate, hz), 0.1);
      for (size_t i = 0; i < 9600; ++i) ASSERT_NEAR(f.cap->right[i], -0.5f * f.cap->left[i], 1e-6) << "frame " << i;
    }
  }
}

// A constant input settles at the DC gain: 1 for a lowpass, 0 for a highpass.
TEST(Biquad, TypeChangesApplyAtOnceAndUnknownNamesKeepTheType) {
  Filtered f;
  filter(f, f.rig.add<SignalNode>(SignalNode::Constant, 0.0, 1.0));
  f.rig.render(4800);
  EXPECT_NEAR(f.cap->left.back(), 1.0, 1e-5);
  f.rig.prop(f.biquad, "highpass");
  f.rig.render(4800);
  EXPECT_EQ(f.biquad->type, qv::BiquadNode::Highpass);
  EXPECT_NEAR(f.cap->left.back(), 0.0, 1e-5);
  for (const char* unknown : {"", "custom", "Lowpass"}) {
    f.rig.prop(f.biquad, unknown);
    f.rig.render(128);
    EXPECT_EQ(f.biquad->type, qv::BiquadNode::Highpass) << unknown;
  }
  f.rig.prop(f.biquad, "bandpass");
  f.rig.render(128);
  expectCoefficients(*f.biquad, cookbook("bandpass", kRate, 350.0, 1.0, 0.0), 1e-12);
}

// An audio-rate input adds to the frequency: 350 + 650 is 1000 Hz.
TEST(Biquad, AudioRateFrequencyInput) {
  Filtered f;
  filter(f, f.rig.add<SignalNode>(SignalNode::Impulse), "notch");
  f.rig.connectParam(f.rig.add<SignalNode>(SignalNode::Constant, 0.0, 650.0), f.biquad, f.biquad->frequency);
  f.rig.render(128);
  expectCoefficients(*f.biquad, cookbook("notch", kRate, 1000.0, 1.0, 0.0), 1e-9);
}

// A detune that is not finite counts as the last finite detune: the output is
// the same as that of a filter that never saw it.
TEST(Biquad, NonFiniteDetuneHoldsTheLastFiniteValue) {
  for (float bad : {kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(bad);
    Filtered test, ref;
    for (Filtered* f : {&test, &ref}) {
      filter(*f, f->rig.add<PlayNode>(noise(6000)), "peaking");
      f->rig.setValue(f->biquad->gain, 6.0f);
      f->rig.setValue(f->biquad->detune, 300.0f);
      f->rig.render(1280);
    }
    test.rig.setValue(test.biquad->detune, bad);
    for (Filtered* f : {&test, &ref}) f->rig.render(1280);
    for (Filtered* f : {&test, &ref}) {
      f->rig.setValue(f->biquad->detune, -500.0f);
      f->rig.render(1280);
    }
    for (size_t i = 0; i < ref.cap->left.size(); ++i) ASSERT_EQ(test.cap->left[i], ref.cap->left[i]) << "frame " << i;
  }
}

// An infinite input sample makes the output not finite: that channel starts
// again from rest, outputs 0 there, and from the next frame on sounds like a
// fresh filter that heard only what came after.
TEST(Biquad, DivergingChannelRestartsFromRest) {
  std::vector<float> in = noise(3000);
  in[1000] = std::numeric_limits<float>::infinity();
  std::vector<float> after = in;
  std::fill(after.begin(), after.begin() + 1001, 0.0f);
  Filtered test, ref;
  filter(test, test.rig.add<PlayNode>(in), "lowshelf");
  filter(ref, ref.rig.add<PlayNode>(after), "lowshelf");
  for (Filtered* f : {&test, &ref}) {
    f->rig.setValue(f->biquad->gain, 12.0f);
    f->rig.render(3000);
  }
  EXPECT_EQ(test.cap->left[1000], 0.0f);
  for (size_t i = 1001; i < 3000; ++i) ASSERT_EQ(test.cap->left[i], ref.cap->left[i]) << "frame " << i;
  // A Q that is not a number silences the filter while it lasts, no longer.
  Filtered q;
  filter(q, q.rig.add<SignalNode>(SignalNode::Sine, 440.0, 0.5), "bandpass");
  q.rig.setValue(q.biquad->Q, kNaN);
  q.rig.render(1280);
  q.rig.setValue(q.biquad->Q, 1.0f);
  q.rig.render(4800);
  for (size_t i = 0; i < 1280; ++i) ASSERT_EQ(q.cap->left[i], 0.0f);
  EXPECT_GT(amplitudeAt(q.cap->left, 440.0, kRate, 3000, 3000), 0.1);
}

}  // namespace
