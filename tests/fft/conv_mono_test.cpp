// The portable convolution state against a plain reference of the same
// algorithm (every channel on its own: its own input spectra, its own forward
// transform, one multiply-add loop per partition), bit for bit, with mono,
// stereo and changing inputs; and the two widths of the multiply-add kernel
// against each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/QVBuffer.h"
#include "engine/fft/QVConv.h"
#include "engine/fft/QVConvKernels.h"
#include "engine/fft/QVFft.h"

namespace {

constexpr int kBlock = 512;
constexpr int kSize = 1024;

struct Spectrum {
  std::vector<float> re = std::vector<float>(kBlock), im = std::vector<float>(kBlock);
};

// The packed forward transform: the samples in order through the double
// precision FFT, DC and Nyquist in element 0, everything doubled.
Spectrum forward(const float* x) {
  std::vector<std::complex<double>> a(kSize);
  for (int n = 0; n < kSize; ++n) a[n] = x[n];
  qv::fft(a, -1);
  Spectrum s;
  s.re[0] = static_cast<float>(2.0 * a[0].real());
  s.im[0] = static_cast<float>(2.0 * a[kBlock].real());
  for (int k = 1; k < kBlock; ++k) {
    s.re[k] = static_cast<float>(2.0 * a[k].real());
    s.im[k] = static_cast<float>(2.0 * a[k].imag());
  }
  return s;
}

// One channel of uniformly partitioned overlap-save convolution, as plain as
// it gets: a list of input spectra, newest first, that starts as zeros.
struct RefChannel {
  std::vector<Spectrum> response, inputs;
  std::vector<float> window = std::vector<float>(kSize), out = std::vector<float>(kBlock);

  RefChannel(const std::vector<float>& h, int length) {
    const int parts = (length + kBlock - 1) / kBlock;
    for (int p = 0; p < parts; ++p) {
      std::vector<float> x(kSize, 0.0f);
      for (int j = 0; j < kBlock; ++j) {
        const int i = p * kBlock + j;
        x[j] = i < length && i < static_cast<int>(h.size()) ? h[i] : 0.0f;
      }
      response.push_back(forward(x.data()));
    }
    inputs.assign(response.size(), Spectrum{});
  }

  void step(float scale) {
    inputs.insert(inputs.begin(), forward(window.data()));
    inputs.pop_back();
    std::vector<float> accRe(kBlock, 0.0f), accIm(kBlock, 0.0f);
    for (size_t i = 0; i < response.size(); ++i) {
      const Spectrum& s = inputs[i];
      const Spectrum& h = response[i];
      accRe[0] += s.re[0] * h.re[0];
      accIm[0] += s.im[0] * h.im[0];
      for (int k = 1; k < kBlock; ++k) {
        accRe[k] += s.re[k] * h.re[k] - s.im[k] * h.im[k];
        accIm[k] += s.re[k] * h.im[k] + s.im[k] * h.re[k];
      }
    }
    std::vector<std::complex<double>> a(kSize);
    a[0] = accRe[0];
    a[kBlock] = accIm[0];
    for (int k = 1; k < kBlock; ++k) {
      a[k] = {accRe[k], accIm[k]};
      a[kSize - k] = {accRe[k], -accIm[k]};
    }
    qv::fft(a, +1);
    for (int j = 0; j < kBlock; ++j) out[j] = static_cast<float>(a[kBlock + j].real()) * scale;
    std::copy(window.begin() + kBlock, window.end(), window.begin());
  }
};

struct Output {
  std::vector<float> left, right;
};

// The reference over the whole input; right null means a mono input.
Output reference(const qv::Buffer& ir, float scale, const std::vector<float>& inL, const std::vector<float>* inR) {
  const int length = ir.frames;
  RefChannel l(ir.data[0], length), r(ir.data[ir.channels > 1 ? 1 : 0], length);
  Output o{std::vector<float>(inL.size()), std::vector<float>(inL.size())};
  int count = 0;
  for (size_t i = 0; i < inL.size(); ++i) {
    o.left[i] = l.out[count];
    o.right[i] = r.out[count];
    l.window[kBlock + count] = inL[i];
    r.window[kBlock + count] = inR ? (*inR)[i] : inL[i];
    if (++count == kBlock) {
      l.step(scale);
      r.step(scale);
      count = 0;
    }
  }
  return o;
}

std::vector<float> noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = u(rng);
  return x;
}

// How the input's right channel relates to its left, block by block.
enum class Input { Mono, Stereo, EqualStereo, Alternating };

struct Case {
  std::string name;
  int irChannels;
  Input input;
  int chunk;
};

TEST(ConvShared, MatchesThePlainPerChannelAlgorithmBitForBit) {
  const Case cases[] = {
      {"mono input, stereo response", 2, Input::Mono, 128},
      {"mono input, mono response, odd calls", 1, Input::Mono, 100},
      {"stereo input", 2, Input::Stereo, 128},
      {"stereo input with equal channels", 2, Input::EqualStereo, 128},
      {"mono and stereo stretches in turn", 2, Input::Alternating, 128},
      {"mono and stereo stretches, long calls", 2, Input::Alternating, 549},
  };
  const int irFrames = 20 * kBlock + 77;  // 21 partitions
  const size_t frames = 64 * kBlock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv::Buffer ir;
    ir.channels = c.irChannels;
    ir.frames = irFrames;
    ir.sampleRate = 48000.0;
    ir.data[0] = noise(irFrames, 3);
    if (c.irChannels == 2) ir.data[1] = noise(irFrames, 4);
    ir.refcount = 1;

    const std::vector<float> inL = noise(frames, 5);
    std::vector<float> inR = noise(frames, 6);
    if (c.input == Input::EqualStereo) inR = inL;
    // Alternating: 5 blocks mono, 9 stereo, 30 mono (more than the response
    // is long), then stereo to the end; the switches fall inside blocks.
    auto monoAt = [&](size_t i) {
      const size_t b = (i + 200) / kBlock;
      return b < 5 || (b >= 14 && b < 44);
    };
    std::vector<float> right = inR;
    if (c.input == Input::Alternating)
      for (size_t i = 0; i < frames; ++i)
        if (monoAt(i)) right[i] = inL[i];

    qv::ConvState state;
    ASSERT_TRUE(state.load(&ir, true));
    Output got{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t at = 0; at < frames; at += static_cast<size_t>(c.chunk)) {
      const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(c.chunk), frames - at));
      // Mono calls pass the same pointer twice, as the node does.
      const bool mono = c.input == Input::Mono || (c.input == Input::Alternating && monoAt(at) && monoAt(at + n - 1));
      const float* r = mono ? inL.data() + at : right.data() + at;
      state.run(inL.data() + at, r, got.left.data() + at, got.right.data() + at, n);
    }

    const bool monoRef = c.input == Input::Mono;
    const Output want = reference(ir, state.scale, inL, monoRef ? nullptr : &right);
    EXPECT_EQ(std::memcmp(got.left.data(), want.left.data(), frames * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(got.right.data(), want.right.data(), frames * sizeof(float)), 0);
    EXPECT_NE(got.left, std::vector<float>(frames, 0.0f));
    if (c.irChannels == 2 && c.input != Input::Mono) {
      EXPECT_NE(got.left, got.right);
    }
  }
}

// Arrays of n with a few awkward values: tiny, huge, signed zeros.
struct KernelData {
  std::vector<std::vector<float>> v;
  explicit KernelData(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    for (int a = 0; a < 10; ++a) {
      std::vector<float> x(static_cast<size_t>(n));
      for (float& f : x) f = u(rng);
      if (n > 5) {
        x[1] = 1e-41f;  // denormal
        x[2] = -0.0f;
        x[3] = 3e38f;
        x[5] = std::numeric_limits<float>::infinity();
      }
      v.push_back(std::move(x));
    }
  }
  float* operator[](int i) { return v[static_cast<size_t>(i)].data(); }
};

TEST(ConvShared, WideKernelsGiveThePlainKernelsNumbers) {
  const qv::ConvKernels* wide = qv::convKernelsAvx2();
  if (!wide) GTEST_SKIP() << "no AVX2 on this processor";
  const qv::ConvKernels& plain = qv::convKernelsPlain();
  for (int n : {0, 1, 7, 8, 9, 31, 511, 512}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    KernelData p(n, 11), w(n, 11);
    plain.multiplyAdd(p[0], p[1], p[2], p[3], p[4], p[5], n);
    wide->multiplyAdd(w[0], w[1], w[2], w[3], w[4], w[5], n);
    plain.multiplyAdd2(p[6], p[7], p[8], p[9], p[2], p[3], p[4], p[5], p[0], p[1], n);
    wide->multiplyAdd2(w[6], w[7], w[8], w[9], w[2], w[3], w[4], w[5], w[0], w[1], n);
    for (int a = 0; a < 10 && n > 0; ++a)
      EXPECT_EQ(std::memcmp(p[a], w[a], sizeof(float) * static_cast<size_t>(n)), 0) << "array " << a;
  }
}

TEST(ConvShared, TableFftsGiveTheRecurrenceFftsNumbers) {
  std::vector<const qv::ConvKernels*> kernels = {&qv::convKernelsPlain()};
  if (qv::convKernelsAvx2()) kernels.push_back(qv::convKernelsAvx2());
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  for (int dir : {-1, +1}) {
    std::vector<std::complex<double>> x(kSize);
    for (auto& v : x) v = {u(rng), dir < 0 ? 0.0 : u(rng)};  // real input forward, as the convolver has it
    x[3] = {-0.0, -0.0};
    x[700] = {1e-310, -1e300};
    std::vector<std::complex<double>> want = x;
    qv::fft(want, dir);
    for (const qv::ConvKernels* k : kernels) {
      std::vector<std::complex<double>> got = x;
      k->fft1024(got.data(), dir);
      EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof(std::complex<double>) * kSize), 0)
          << "dir " << dir << (k == &qv::convKernelsPlain() ? ", plain" : ", AVX2");
    }
  }
}

}  // namespace
