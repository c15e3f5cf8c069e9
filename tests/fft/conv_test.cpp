// The convolution state driven directly, without an engine: latency, accuracy
// against direct convolution, normalisation, the 10-second cut, and the same
// numbers from the portable form and the vDSP form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/QVBuffer.h"
#include "engine/fft/QVConv.h"

#include "conv_harness.h"

namespace {

// 2^-12 undoes the gain of the transforms: the input and response spectra are each doubled, and
// the unscaled 1024-point inverse multiplies by 1024, so 2 * 2 * 1024 = 4096.
constexpr float kFftScale = 1.0f / 4096.0f;

using Runner = ConvRun (*)(const qv::Buffer&, bool, const std::vector<float>&, const std::vector<float>&, int);

// Gives the template instance the plain signature that Runner needs, so both forms can sit in one
// table.
ConvRun runConvPortable(const qv::Buffer& ir, bool normalize, const std::vector<float>& inL,
                        const std::vector<float>& inR, int chunk) {
  return runConv<qv::ConvState>(ir, normalize, inL, inR, chunk);
}

struct Form {
  const char* name;
  Runner run;
};
const Form kForms[] = {{"portable", runConvPortable}, {"vdsp", runConvVdsp}};

// An empty right channel makes a mono buffer. The frame count comes from left alone and must be
// read before left is moved away; a right channel of another length is not padded here.
qv::Buffer makeBuffer(std::vector<float> left, std::vector<float> right, double rate) {
  qv::Buffer b;
  b.channels = right.empty() ? 1 : 2;
  b.frames = static_cast<int>(left.size());
  b.sampleRate = rate;
  b.data[0] = std::move(left);
  b.data[1] = std::move(right);
  b.refcount = 1;
  return b;
}

// The same seed gives the same samples on each run; callers use different seeds to get unrelated
// signals.
std::vector<float> randomSignal(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

// y[n] = sum over k of h[k] x[n - 512 - k], in double: the convolver's output
// with its 512 frames of latency.
std::vector<double> directConvolution(const std::vector<float>& x, const std::vector<float>& h) {
  std::vector<double> y(x.size(), 0.0);
  // Starting at 512 keeps the unsigned n - 512 from wrapping, and the inner bound keeps the index
  // into x from going below zero. For n = 514 the sum is h[0]x[2] + h[1]x[1] + h[2]x[0].
  for (size_t n = 512; n < x.size(); ++n)
    for (size_t k = 0; k < h.size() && k <= n - 512; ++k) y[n] += double(h[k]) * x[n - 512 - k];
  return y;
}

// Largest difference relative to the largest reference value.
double relativeError(const std::vector<float>& got, const std::vector<double>& want) {
  // Both maxima run over the whole signal, so samples near zero don't inflate the error. The
  // reference must not be all zeros, or the division has no meaningful result.
  double err = 0.0, peak = 0.0;
  for (size_t i = 0; i < want.size(); ++i) {
    err = std::max(err, std::abs(got[i] - want[i]));
    peak = std::max(peak, std::abs(want[i]));
  }
  return err / peak;
}

// The chunk sizes cover calls that divide a 512-frame block evenly (128), calls that straddle its
// end (100), single frames, and calls longer than a block (700).
TEST(ConvState, UnitResponseDelaysTheInputByExactly512Frames) {
  const qv::Buffer ir = makeBuffer({1.0f}, {}, 48000);
  const std::vector<float> inL = randomSignal(3000, 1), inR = randomSignal(3000, 2);
  for (const Form& form : kForms)
    for (int chunk : {128, 100, 1, 700}) {
      SCOPED_TRACE(std::string(form.name) + " chunk " + std::to_string(chunk));
      const ConvRun r = form.run(ir, false, inL, inR, chunk);
      ASSERT_TRUE(r.loaded);
      EXPECT_EQ(r.scale, kFftScale);
      EXPECT_EQ(r.parts, 1);
      // Exact equality holds here because no block has been transformed yet and the output is
      // still its initial zeros.
      for (size_t i = 0; i < 512; ++i) {
        ASSERT_EQ(r.outL[i], 0.0f) << i;
        ASSERT_EQ(r.outR[i], 0.0f) << i;
      }
      for (size_t i = 512; i < inL.size(); ++i) {
        ASSERT_NEAR(r.outL[i], inL[i - 512], 1e-6) << i;
        ASSERT_NEAR(r.outR[i], inR[i - 512], 1e-6) << i;
      }
    }
}

TEST(ConvState, MatchesDirectConvolution) {
  const std::vector<float> hL = randomSignal(3000, 3), hR = randomSignal(1700, 4);
  const std::vector<float> inL = randomSignal(9000, 5), inR = randomSignal(9000, 6);
  struct Case {
    const char* name;
    bool stereoResponse, stereoInput;
  };
  // Right response shorter than the left one: zero-padded to the buffer's length.
  std::vector<float> hRPadded = hR;
  // makeBuffer takes 3000 frames from the left channel, so the right one must be as long. The
  // reference below can still use the unpadded hR, since trailing zeros add nothing to the sum.
  hRPadded.resize(hL.size(), 0.0f);
  for (const Case& c :
       {Case{"stereo", true, true}, Case{"mono response", false, true}, Case{"mono input", true, false}})
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::string(form.name) + " " + c.name);
      const qv::Buffer ir = makeBuffer(hL, c.stereoResponse ? hRPadded : std::vector<float>{}, 48000);
      const std::vector<float>& right = c.stereoInput ? inR : inL;
      // An empty right input makes runConv feed inL to both channels, which is why the reference
      // for the right output then starts from inL.
      const ConvRun r = form.run(ir, false, inL, c.stereoInput ? inR : std::vector<float>{}, 128);
      // 3000 / 512 is 5.86, rounded up to 6 partitions.
      EXPECT_EQ(r.parts, 6);
      EXPECT_LT(relativeError(r.outL, directConvolution(inL, hL)), 1e-5);
      // With a mono response the left channel's response also serves the right output, so the
      // reference uses hL.
      EXPECT_LT(relativeError(r.outR, directConvolution(right, c.stereoResponse ? hR : hL)), 1e-5);
    }
}

TEST(ConvState, NormalisationOfASilentResponseUsesTheMinimumPower) {
  const std::vector<float> in = randomSignal(2048, 7);
  for (double rate : {48000.0, 44100.0})
    for (const Form& form : kForms) {
      SCOPED_TRACE(std::string(form.name) + " at " + std::to_string(rate));
      const qv::Buffer ir = makeBuffer(std::vector<float>(1000, 0.0f), std::vector<float>(1000, 0.0f), rate);
      const ConvRun r = form.run(ir, true, in, {}, 128);
      // A power of zero is raised to a floor of 0.000125 before dividing: 0.00125 * 44100 /
      // 0.000125 = 441000.
      EXPECT_FLOAT_EQ(r.scale, static_cast<float>(441000.0 / rate) * kFftScale);
      for (size_t i = 0; i < in.size(); ++i) ASSERT_TRUE(r.outL[i] == 0.0f && r.outR[i] == 0.0f) << i;
    }
  // The values themselves: 9.1875 and 10, times 2^-12.
  EXPECT_FLOAT_EQ(static_cast<float>(441000.0 / 48000.0), 9.1875f);
  EXPECT_FLOAT_EQ(static_cast<float>(441000.0 / 44100.0), 10.0f);
}

TEST(ConvState, NormalisationTakesThePowerOverAllChannels) {
  // Left 0.5 throughout, right silent: power = sqrt(0.25 L / 2L).
  const qv::Buffer ir = makeBuffer(std::vector<float>(800, 0.5f), std::vector<float>(800, 0.0f), 48000);
  // 800 samples of 0.25 over 1600 samples in both channels give a mean square of 0.125. Averaging
  // the left channel alone would give a power of 0.5 and a smaller scale.
  const double power = std::sqrt(0.125);
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    // The empty input means no frames are run; only the loading results are checked.
    const ConvRun r = form.run(ir, true, {}, {}, 128);
    EXPECT_FLOAT_EQ(r.scale, static_cast<float>(0.00125 * 44100.0 / power / 48000.0) * kFftScale);
  }
}

TEST(ConvState, ResponsesAreCutToTenSeconds) {
  struct Case {
    double rate;
    int frames, parts;
  };
  // 463050 frames at 44100 Hz last 10.5 seconds and are cut to 441000, which is 861.3 blocks, so
  // 862 partitions; uncut they would need 905. The second case is exactly 10 seconds and keeps all
  // its frames: 937.5 blocks, so 938.
  for (const Case& c : {Case{44100, 463050, 862}, Case{48000, 480000, 938}, Case{48000, 1, 1}}) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames at " + std::to_string(c.rate));
    // Ones up to the cut, loud beyond it: normalisation sees only the ones.
    std::vector<float> h(static_cast<size_t>(c.frames), 1.0f);
    for (size_t i = static_cast<size_t>(10 * c.rate); i < h.size(); ++i) h[i] = 100.0f;
    const qv::Buffer ir = makeBuffer(h, {}, c.rate);
    qv::ConvState state;
    ASSERT_TRUE(state.load(&ir, true));
    EXPECT_EQ(state.left.parts, c.parts);
    EXPECT_EQ(state.right.parts, c.parts);
    // The ones have a power of 1, so it drops out of the formula. Counting the loud tail would
    // raise the power to about 21.8 and shrink the scale.
    EXPECT_FLOAT_EQ(state.scale, static_cast<float>(0.00125 * 44100.0 / c.rate) * kFftScale);
  }
}

TEST(ConvState, PackedLayoutOfAHalfOnesPartition) {
  // A 512-sample response of ones is one partition: 512 ones, then 512 zeros.
  const qv::Buffer ir = makeBuffer(std::vector<float>(512, 1.0f), {}, 48000);
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    const ConvRun r = form.run(ir, false, {}, {}, 128);
    ASSERT_EQ(r.irRe.size(), 512u);
    // Element 0 packs two real values: DC in the real part, the 512 ones doubled to 1024, and
    // Nyquist in the imaginary part, where the alternating signs cancel to 0.
    EXPECT_FLOAT_EQ(r.irRe[0], 1024.0f);
    EXPECT_NEAR(r.irIm[0], 0.0f, 1e-4);
    // Bin 2 of 1024 completes one full cycle over the 512 ones, so its sum is zero.
    EXPECT_NEAR(r.irRe[2], 0.0f, 1e-4);  // even bins vanish
    EXPECT_NEAR(r.irIm[2], 0.0f, 1e-4);
  }
}

TEST(ConvState, BothFormsGiveTheSameNumbers) {
  // A kit-style reverb tail (decaying noise), a short random response and a
  // unit impulse, normalised and not.
  std::vector<float> tailL = randomSignal(48000, 8), tailR = randomSignal(48000, 9);
  // The envelope falls from 1 towards 0, so the 94 partitions get steadily quieter.
  for (size_t i = 0; i < tailL.size(); ++i) {
    const float env = std::pow(1.0f - float(i) / float(tailL.size()), 2.4f);
    tailL[i] *= env;
    tailR[i] *= env;
  }
  const qv::Buffer irs[] = {makeBuffer(tailL, tailR, 48000), makeBuffer(randomSignal(777, 10), {}, 44100),
                            makeBuffer({1.0f}, {}, 48000)};
  const std::vector<float> inL = randomSignal(12000, 11), inR = randomSignal(12000, 12);
  for (const qv::Buffer& ir : irs)
    for (bool normalize : {false, true}) {
      SCOPED_TRACE(std::to_string(ir.frames) + (normalize ? " normalised" : ""));
      const ConvRun a = runConvPortable(ir, normalize, inL, inR, 128);
      const ConvRun b = runConvVdsp(ir, normalize, inL, inR, 128);
      // Scale and response spectra must agree exactly, while the outputs further down may differ
      // by a millionth of the peak.
      EXPECT_EQ(a.scale, b.scale);
      EXPECT_EQ(a.parts, b.parts);
      EXPECT_EQ(a.irRe, b.irRe);
      EXPECT_EQ(a.irIm, b.irIm);
      float peak = 0.0f, diff = 0.0f;
      for (size_t i = 0; i < inL.size(); ++i) {
        peak = std::max({peak, std::abs(a.outL[i]), std::abs(a.outR[i])});
        diff = std::max({diff, std::abs(a.outL[i] - b.outL[i]), std::abs(a.outR[i] - b.outR[i])});
      }
      // Without this check two silent outputs would pass the comparison below, as 0 <= 0.
      EXPECT_GT(peak, 0.0f);
      EXPECT_LE(diff, 1e-6f * peak);
    }
}

TEST(ConvState, WithoutAResponseItIsSilent) {
  qv::ConvState state;
  EXPECT_FALSE(state.load(nullptr, true));
  EXPECT_FALSE(state.loaded());
  const std::vector<float> in = randomSignal(1024, 13);
  // The outputs start as ones, so the zeros expected below must have been written by run itself.
  std::vector<float> outL(in.size(), 1.0f), outR(in.size(), 1.0f);
  state.run(in.data(), in.data(), outL.data(), outR.data(), 1024);
  EXPECT_EQ(outL, std::vector<float>(in.size(), 0.0f));
  EXPECT_EQ(outR, std::vector<float>(in.size(), 0.0f));
}

}  // namespace
