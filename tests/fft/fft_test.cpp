// The portable FFT and the Accelerate calls the convolver relies on. On macOS
// the second group runs against the real framework, which checks that our
// stand-in has the platform's layout and scaling.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include <Accelerate/Accelerate.h>

#include "engine/fft/QVFft.h"

namespace {

using Complex = std::complex<double>;

// Reference transform that sums the definition term by term in double and scales nothing. dir is
// the sign of the exponent: -1 forward, +1 inverse. The product k * t is reduced mod n before it
// becomes an angle, so large indices lose no precision: for n = 64, k = t = 63 gives 3969 % 64 =
// 1, a small angle instead of 62 extra turns.
std::vector<Complex> naiveDft(const std::vector<Complex>& x, int dir) {
  const size_t n = x.size();
  std::vector<Complex> y(n);
  for (size_t k = 0; k < n; ++k)
    for (size_t t = 0; t < n; ++t)
      y[k] += x[t] * std::polar(1.0, dir * 2.0 * std::numbers::pi * double(k * t % n) / double(n));
  return y;
}

// The fixed seed makes each run repeatable with one standard library. The distribution's exact
// values may differ between libraries, so the tests compare against results computed from the same
// samples, not against stored numbers.
std::vector<float> randomSignal(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

// --- qv::fft -----------------------------------------------------------------

TEST(Fft, ImpulseGivesAllOnesInBothDirections) {
  for (int dir : {-1, +1}) {
    std::vector<Complex> a(1024);
    // With sample 0 as the sole non-zero term, each bin is 1 * e^0 = 1, whichever sign the kernel
    // has.
    a[0] = 1.0;
    qv::fft(a, dir);
    for (size_t k = 0; k < a.size(); ++k) {
      ASSERT_NEAR(a[k].real(), 1.0, 1e-12) << "bin " << k << " dir " << dir;
      ASSERT_NEAR(a[k].imag(), 0.0, 1e-12) << "bin " << k << " dir " << dir;
    }
  }
}

TEST(Fft, ConstantGivesNAtBinZero) {
  for (size_t n : {2u, 8u, 1024u}) {
    std::vector<Complex> a(n, 1.0);
    qv::fft(a, -1);
    EXPECT_NEAR(a[0].real(), double(n), 1e-9);
    // Away from bin 0 the sum runs over evenly spaced points on the unit circle, which cancel. For
    // n = 2 that is 1 - 1 = 0.
    for (size_t k = 1; k < n; ++k) ASSERT_NEAR(std::abs(a[k]), 0.0, 1e-9) << "n " << n << " bin " << k;
  }
}

TEST(Fft, ForwardThenInverseScalesByN) {
  std::vector<float> re = randomSignal(1024, 1), im = randomSignal(1024, 2);
  std::vector<Complex> a(1024);
  for (size_t i = 0; i < a.size(); ++i) a[i] = {re[i], im[i]};
  // fft overwrites its argument, so the input is kept for the comparison after both passes.
  const std::vector<Complex> x = a;
  qv::fft(a, -1);
  qv::fft(a, +1);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(std::abs(a[i] - 1024.0 * x[i]), 0.0, 1e-9) << "sample " << i;
}

TEST(Fft, MatchesTheDefinitionWithTheRightKernelSign) {
  // Impulse, constant and round-trip data look the same with the two signs swapped. Random complex
  // input does not: a wrong sign moves the value of bin k to bin 64 - k.
  std::vector<float> re = randomSignal(64, 3), im = randomSignal(64, 4);
  std::vector<Complex> x(64);
  for (size_t i = 0; i < x.size(); ++i) x[i] = {re[i], im[i]};
  for (int dir : {-1, +1}) {
    std::vector<Complex> a = x;
    qv::fft(a, dir);
    const std::vector<Complex> want = naiveDft(x, dir);
    for (size_t k = 0; k < a.size(); ++k)
      ASSERT_NEAR(std::abs(a[k] - want[k]), 0.0, 1e-9) << "bin " << k << " dir " << dir;
  }
}

TEST(Fft, SizesThatAreNotAPowerOfTwoAreLeftAlone) {
  // Size 1 is a power of two, but its transform is the identity, so it belongs here too. For size
  // 0 the loop compares nothing and the case just shows that the call returns.
  for (size_t n : {0u, 1u, 3u, 6u, 1000u}) {
    std::vector<Complex> a(n, Complex(0.5, -0.25));
    qv::fft(a, -1);
    for (const Complex& v : a) ASSERT_EQ(v, Complex(0.5, -0.25)) << "n " << n;
  }
}

// --- Accelerate calls ----------------------------------------------------------

struct FftSetupHolder {
  // 10 is log2 of the largest real length used here, 1024.
  FFTSetup s = vDSP_create_fftsetup(10, kFFTRadix2);
  // Runs on an early return from a failed ASSERT as well, so a failing test still releases its
  // setup.
  ~FftSetupHolder() { vDSP_destroy_fftsetup(s); }
};

// ctoz then zrip forward over 1024 real samples, as the convolver does.
void packedForward(FFTSetup s, const std::vector<float>& x, std::vector<float>& re, std::vector<float>& im) {
  // Both vectors get their size before z takes their pointers; resizing them later would leave z
  // pointing at freed memory.
  re.assign(512, 0.0f);
  im.assign(512, 0.0f);
  const DSPSplitComplex z{re.data(), im.data()};
  // The 1024 reals are read as 512 pairs, even samples into re and odd ones into im. The stride 2
  // counts floats, so it means adjacent pairs. x must hold at least 1024 samples.
  vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &z, 1, 512);
  // The 10 is log2 of the real length 1024, not of the 512 pairs. The result replaces the input in
  // re and im.
  vDSP_fft_zrip(s, &z, 1, 10, FFT_FORWARD);
}

TEST(Accelerate, PackedLayoutOfAHalfOnesBlock) {
  FftSetupHolder setup;
  ASSERT_NE(setup.s, nullptr);
  std::vector<float> x(1024, 0.0f), re, im;
  std::fill(x.begin(), x.begin() + 512, 1.0f);
  packedForward(setup.s, x, re, im);
  EXPECT_FLOAT_EQ(re[0], 1024.0f);  // 2 * DC
  EXPECT_NEAR(im[0], 0.0f, 1e-4);   // 2 * Nyquist
  // Even bins of a half-ones block vanish; odd bin k is 2 / (1 - e^(-2 pi i k / 1024)).
  for (int k = 1; k < 512; ++k) {
    // The geometric sum over 512 ones is (1 - w^512) / (1 - w), where w^512 is +1 for even k and
    // -1 for odd k. The first 2.0 is the factor zrip adds. Bin 1 comes to about 2 - 651.9i.
    const Complex want =
        k % 2 ? 2.0 * 2.0 / (1.0 - std::polar(1.0, -2.0 * std::numbers::pi * k / 1024.0)) : Complex(0.0);
    ASSERT_NEAR(re[k], want.real(), 2e-3) << "bin " << k;
    ASSERT_NEAR(im[k], want.imag(), 2e-3) << "bin " << k;
  }
}

TEST(Accelerate, PackedForwardIsTwiceTheDftWithNyquistInElementZero) {
  FftSetupHolder setup;
  const std::vector<float> x = randomSignal(1024, 5);
  std::vector<float> re, im;
  packedForward(setup.s, x, re, im);
  const std::vector<Complex> X = naiveDft(std::vector<Complex>(x.begin(), x.end()), -1);
  EXPECT_NEAR(re[0], 2.0 * X[0].real(), 1e-3);
  // Bins 0 and 512 of a real signal have no imaginary part, so both fit in element zero. That is
  // why the loop below starts at 1; bins above 512 are conjugates of lower ones and are not
  // stored.
  EXPECT_NEAR(im[0], 2.0 * X[512].real(), 1e-3);
  for (int k = 1; k < 512; ++k) {
    ASSERT_NEAR(re[k], 2.0 * X[k].real(), 1e-3) << "bin " << k;
    ASSERT_NEAR(im[k], 2.0 * X[k].imag(), 1e-3) << "bin " << k;
  }
}

TEST(Accelerate, InverseIsUnscaledSoARoundTripGivesTwoNTimesTheSignal) {
  FftSetupHolder setup;
  const std::vector<float> x = randomSignal(1024, 6);
  std::vector<float> re, im, y(1024);
  packedForward(setup.s, x, re, im);
  const DSPSplitComplex z{re.data(), im.data()};
  vDSP_fft_zrip(setup.s, &z, 1, 10, FFT_INVERSE);
  vDSP_ztoc(&z, 1, reinterpret_cast<DSPComplex*>(y.data()), 2, 512);
  // Forward contributes 2 and the undivided inverse contributes 1024, so a sample of 0.5 returns
  // as 1024. The tolerance is absolute, on values up to 2048.
  for (size_t i = 0; i < y.size(); ++i) ASSERT_NEAR(y[i], 2048.0f * x[i], 5e-3) << "sample " << i;
}

TEST(Accelerate, SmallerTransformsWithASetupForLargerOnes) {
  // A set-up serves every size up to its own: 16 real samples here.
  FftSetupHolder setup;
  const std::vector<float> x = randomSignal(16, 7);
  std::vector<float> re(8), im(8);
  const DSPSplitComplex z{re.data(), im.data()};
  vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x.data()), 2, &z, 1, 8);
  // 4 is log2 of 16, although the setup was made for 10. The Nyquist bin is now 8.
  vDSP_fft_zrip(setup.s, &z, 1, 4, FFT_FORWARD);
  const std::vector<Complex> X = naiveDft(std::vector<Complex>(x.begin(), x.end()), -1);
  EXPECT_NEAR(re[0], 2.0 * X[0].real(), 1e-5);
  EXPECT_NEAR(im[0], 2.0 * X[8].real(), 1e-5);
  for (int k = 1; k < 8; ++k) {
    EXPECT_NEAR(re[k], 2.0 * X[k].real(), 1e-5) << "bin " << k;
    EXPECT_NEAR(im[k], 2.0 * X[k].imag(), 1e-5) << "bin " << k;
  }
}

TEST(Accelerate, StridesOfInterleavedDataCountFloats) {
  // Interleaved stride 4 takes every other pair; split stride 2 fills every
  // other element.
  const std::vector<float> c = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The zeros show that the skipped elements are not written.
  std::vector<float> re(6, 0.0f), im(6, 0.0f);
  const DSPSplitComplex z{re.data(), im.data()};
  vDSP_ctoz(reinterpret_cast<const DSPComplex*>(c.data()), 4, &z, 2, 3);
  EXPECT_EQ(re, (std::vector<float>{1, 0, 5, 0, 9, 0}));
  EXPECT_EQ(im, (std::vector<float>{2, 0, 6, 0, 10, 0}));
  std::vector<float> back(12, 0.0f);
  vDSP_ztoc(&z, 2, reinterpret_cast<DSPComplex*>(back.data()), 4, 3);
  EXPECT_EQ(back, (std::vector<float>{1, 2, 0, 0, 5, 6, 0, 0, 9, 10, 0, 0}));
}

TEST(Accelerate, VectorArithmetic) {
  std::vector<float> aRe = {1, 2, 3}, aIm = {0, 1, -1}, bRe = {2, 0, 1}, bIm = {1, 1, 0};
  std::vector<float> accRe = {10, 20, 30}, accIm = {1, 1, 1};
  const DSPSplitComplex a{aRe.data(), aIm.data()}, b{bRe.data(), bIm.data()}, acc{accRe.data(), accIm.data()};
  // acc is both the addend and the output: the real parts become 10 + 2, 20 - 1 and 30 + 3.
  vDSP_zvma(&a, 1, &b, 1, &acc, 1, &acc, 1, 3);  // in place, as the convolver uses it
  // (1)(2+i) = 2+i; (2+i)(i) = -1+2i; (3-i)(1) = 3-i
  EXPECT_EQ(accRe, (std::vector<float>{12, 19, 33}));
  EXPECT_EQ(accIm, (std::vector<float>{2, 3, 0}));

  // These values and their results are exact in binary floating point, so plain equality holds.
  // Each call below overwrites all four elements of out.
  const std::vector<float> x = {1, -2, 4, 8}, y = {0.5f, 2, -1, 0};
  const float k = 0.25f;
  std::vector<float> out(4);
  vDSP_vsmul(x.data(), 1, &k, out.data(), 1, 4);
  EXPECT_EQ(out, (std::vector<float>{0.25f, -0.5f, 1, 2}));
  vDSP_vadd(x.data(), 1, y.data(), 1, out.data(), 1, 4);
  EXPECT_EQ(out, (std::vector<float>{1.5f, 0, 3, 8}));
  vDSP_vmul(x.data(), 1, y.data(), 1, out.data(), 1, 4);
  EXPECT_EQ(out, (std::vector<float>{0.5f, -4, -4, 0}));
}

}  // namespace
