// The portable FFT: an in-place iterative radix-2 complex transform in double
// precision. The convolver uses it where the platform offers no FFT; the
// Accelerate stand-in under platform/accelerate/ is built on it too, which is
// why it lives in a header of its own with no library behind it.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <utility>
#include <vector>

namespace qv {

// What a transform needs beyond its input: the size, and a work buffer that is
// allocated once, so the audio thread can transform without allocating.
struct FftPlan {
  int32_t log2n = 10;
  std::vector<std::complex<double>> work;

  explicit FftPlan(int32_t log2Size = 10) : log2n(log2Size), work(std::size_t{1} << log2Size) {}
};

// Transforms a[0..n) in place. dir -1 is the forward transform (kernel
// e^(-2*pi*i*k*n/N)), +1 the inverse (kernel e^(+2*pi*i*k*n/N)); neither
// direction scales. Nothing happens unless n is a power of two of at least 2.
inline void fft(std::complex<double>* a, std::size_t n, int dir) {
  if (n < 2 || (n & (n - 1)) != 0) return;

  // Bit-reversal permutation: j walks the bit-reversed counterpart of i.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t b = n >> 1;
    for (; j & b; b >>= 1) j ^= b;
    j |= b;
    if (i < j) std::swap(a[i], a[j]);
  }

  // Butterflies. The twiddle is advanced by one complex multiplication per
  // step rather than looked up; the products are written out by hand so the
  // compiler does not add the NaN-recovery path of std::complex's operator*.
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double theta = dir * 2.0 * std::numbers::pi / static_cast<double>(len);
    const double stepRe = std::cos(theta), stepIm = std::sin(theta);
    const std::size_t half = len >> 1;
    for (std::size_t s = 0; s < n; s += len) {
      double wRe = 1.0, wIm = 0.0;
      for (std::size_t k = 0; k < half; ++k) {
        const std::complex<double> u = a[s + k];
        const std::complex<double> b = a[s + k + half];
        const std::complex<double> v(b.real() * wRe - b.imag() * wIm, b.real() * wIm + b.imag() * wRe);
        a[s + k] = u + v;
        a[s + k + half] = u - v;
        const double t = wRe * stepRe - wIm * stepIm;
        wIm = wRe * stepIm + wIm * stepRe;
        wRe = t;
      }
    }
  }
}

inline void fft(std::vector<std::complex<double>>& a, int dir) { fft(a.data(), a.size(), dir); }

}  // namespace qv
