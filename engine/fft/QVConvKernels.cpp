// Compiled with the portable form of the convolution state only.
#include "QVConv.h"

#if !QV_CONV_VDSP

#include "QVConvKernels.h"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <utility>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QV_CONV_AVX2 1
#include <immintrin.h>
#else
#define QV_CONV_AVX2 0
#endif

namespace qv {

namespace {

constexpr int kFftSize = 1024;

// What qv::fft works out as it goes, worked out once: the swaps of its
// bit-reversal permutation, and for every stage (len = 2, 4, ... 1024) its
// len / 2 twiddle factors, made by the very same recurrence from the same
// cos and sin, so they are the same numbers. Stage len starts at complex
// index len / 2 - 1; dir -1 in table 0, +1 in table 1.
struct FftTables {
  double twiddles[2][2 * (kFftSize - 1)];
  uint16_t swapFrom[kFftSize / 2], swapTo[kFftSize / 2];
  int swaps = 0;

  FftTables() {
    for (int i = 1, j = 0; i < kFftSize; ++i) {
      int b = kFftSize >> 1;
      for (; j & b; b >>= 1) j ^= b;
      j |= b;
      if (i < j) {
        swapFrom[swaps] = static_cast<uint16_t>(i);
        swapTo[swaps] = static_cast<uint16_t>(j);
        ++swaps;
      }
    }
    for (int t = 0; t < 2; ++t) {
      const int dir = t == 0 ? -1 : 1;
      for (int len = 2; len <= kFftSize; len <<= 1) {
        const double theta = dir * 2.0 * std::numbers::pi / static_cast<double>(len);
        const double stepRe = std::cos(theta), stepIm = std::sin(theta);
        double* w = twiddles[t] + 2 * (len / 2 - 1);
        double wRe = 1.0, wIm = 0.0;
        for (int k = 0; k < len / 2; ++k) {
          w[2 * k] = wRe;
          w[2 * k + 1] = wIm;
          const double next = wRe * stepRe - wIm * stepIm;
          wIm = wRe * stepIm + wIm * stepRe;
          wRe = next;
        }
      }
    }
  }
};

const FftTables& fftTables() {
  static const FftTables tables;
  return tables;
}

void bitReverse(std::complex<double>* a, const FftTables& t) {
  for (int s = 0; s < t.swaps; ++s) std::swap(a[t.swapFrom[s]], a[t.swapTo[s]]);
}

// One butterfly of qv::fft, operand for operand.
inline void butterfly(std::complex<double>* a, int top, int half, const double* w) {
  const std::complex<double> u = a[top];
  const std::complex<double> b = a[top + half];
  const std::complex<double> v(b.real() * w[0] - b.imag() * w[1], b.real() * w[1] + b.imag() * w[0]);
  a[top] = u + v;
  a[top + half] = u - v;
}

void fftPlain(std::complex<double>* a, int dir) {
  const FftTables& t = fftTables();
  bitReverse(a, t);
  const double* table = t.twiddles[dir > 0 ? 1 : 0];
  for (int half = 1; half < kFftSize; half <<= 1) {
    const double* w = table + 2 * (half - 1);
    for (int s = 0; s < kFftSize; s += 2 * half)
      for (int k = 0; k < half; ++k) butterfly(a, s + k, half, w + 2 * k);
  }
}

// The arrays never overlap; saying so lets the compiler vectorise the plain
// loops without a run-time overlap check.
void multiplyAddPlain(float* __restrict aRe, float* __restrict aIm, const float* __restrict sRe,
                      const float* __restrict sIm, const float* __restrict hRe, const float* __restrict hIm, int n) {
  for (int k = 0; k < n; ++k) {
    aRe[k] += sRe[k] * hRe[k] - sIm[k] * hIm[k];
    aIm[k] += sRe[k] * hIm[k] + sIm[k] * hRe[k];
  }
}

void multiplyAdd2Plain(float* __restrict aRe, float* __restrict aIm, float* __restrict bRe, float* __restrict bIm,
                       const float* __restrict sRe, const float* __restrict sIm, const float* __restrict hRe,
                       const float* __restrict hIm, const float* __restrict gRe, const float* __restrict gIm, int n) {
  for (int k = 0; k < n; ++k) {
    const float re = sRe[k], im = sIm[k];
    aRe[k] += re * hRe[k] - im * hIm[k];
    aIm[k] += re * hIm[k] + im * hRe[k];
    bRe[k] += re * gRe[k] - im * gIm[k];
    bIm[k] += re * gIm[k] + im * gRe[k];
  }
}

#if QV_CONV_AVX2

// Eight elements at a time, then the plain loop for the rest. The target
// names AVX2 only, not FMA, so the compiler cannot fuse a multiply into an add.
__attribute__((target("avx2"))) void multiplyAddAvx2(float* aRe, float* aIm, const float* sRe, const float* sIm,
                                                     const float* hRe, const float* hIm, int n) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 re = _mm256_loadu_ps(sRe + k), im = _mm256_loadu_ps(sIm + k);
    const __m256 hr = _mm256_loadu_ps(hRe + k), hi = _mm256_loadu_ps(hIm + k);
    const __m256 pr = _mm256_sub_ps(_mm256_mul_ps(re, hr), _mm256_mul_ps(im, hi));
    const __m256 pi = _mm256_add_ps(_mm256_mul_ps(re, hi), _mm256_mul_ps(im, hr));
    _mm256_storeu_ps(aRe + k, _mm256_add_ps(_mm256_loadu_ps(aRe + k), pr));
    _mm256_storeu_ps(aIm + k, _mm256_add_ps(_mm256_loadu_ps(aIm + k), pi));
  }
  if (k < n) multiplyAddPlain(aRe + k, aIm + k, sRe + k, sIm + k, hRe + k, hIm + k, n - k);
}

__attribute__((target("avx2"))) void multiplyAdd2Avx2(float* aRe, float* aIm, float* bRe, float* bIm, const float* sRe,
                                                      const float* sIm, const float* hRe, const float* hIm,
                                                      const float* gRe, const float* gIm, int n) {
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    const __m256 re = _mm256_loadu_ps(sRe + k), im = _mm256_loadu_ps(sIm + k);
    const __m256 hr = _mm256_loadu_ps(hRe + k), hi = _mm256_loadu_ps(hIm + k);
    const __m256 gr = _mm256_loadu_ps(gRe + k), gi = _mm256_loadu_ps(gIm + k);
    const __m256 pr = _mm256_sub_ps(_mm256_mul_ps(re, hr), _mm256_mul_ps(im, hi));
    const __m256 pi = _mm256_add_ps(_mm256_mul_ps(re, hi), _mm256_mul_ps(im, hr));
    const __m256 qr = _mm256_sub_ps(_mm256_mul_ps(re, gr), _mm256_mul_ps(im, gi));
    const __m256 qi = _mm256_add_ps(_mm256_mul_ps(re, gi), _mm256_mul_ps(im, gr));
    _mm256_storeu_ps(aRe + k, _mm256_add_ps(_mm256_loadu_ps(aRe + k), pr));
    _mm256_storeu_ps(aIm + k, _mm256_add_ps(_mm256_loadu_ps(aIm + k), pi));
    _mm256_storeu_ps(bRe + k, _mm256_add_ps(_mm256_loadu_ps(bRe + k), qr));
    _mm256_storeu_ps(bIm + k, _mm256_add_ps(_mm256_loadu_ps(bIm + k), qi));
  }
  if (k < n)
    multiplyAdd2Plain(aRe + k, aIm + k, bRe + k, bIm + k, sRe + k, sIm + k, hRe + k, hIm + k, gRe + k, gIm + k, n - k);
}

// Two butterflies at a time on (re, im, re, im) vectors: with b = (br, bi)
// and w = (wr, wi), v = (br wr - bi wi, br wi + bi wr), the products and the
// sums in qv::fft's order. The first stage has one butterfly per block and
// runs as in fftPlain.
__attribute__((target("avx2"))) void fftAvx2(std::complex<double>* a, int dir) {
  const FftTables& t = fftTables();
  bitReverse(a, t);
  const double* table = t.twiddles[dir > 0 ? 1 : 0];
  for (int s = 0; s < kFftSize; s += 2) butterfly(a, s, 1, table);
  double* x = reinterpret_cast<double*>(a);
  for (int half = 2; half < kFftSize; half <<= 1) {
    const double* w = table + 2 * (half - 1);
    for (int s = 0; s < kFftSize; s += 2 * half) {
      for (int k = 0; k < half; k += 2) {
        double* top = x + 2 * (s + k);
        double* bottom = top + 2 * half;
        const __m256d u = _mm256_loadu_pd(top);
        const __m256d b = _mm256_loadu_pd(bottom);
        const __m256d wk = _mm256_loadu_pd(w + 2 * k);
        const __m256d re = _mm256_movedup_pd(b);             // br br
        const __m256d im = _mm256_permute_pd(b, 0xF);        // bi bi
        const __m256d swapped = _mm256_permute_pd(wk, 0x5);  // wi wr
        const __m256d v = _mm256_addsub_pd(_mm256_mul_pd(re, wk), _mm256_mul_pd(im, swapped));
        _mm256_storeu_pd(top, _mm256_add_pd(u, v));
        _mm256_storeu_pd(bottom, _mm256_sub_pd(u, v));
      }
    }
  }
}

const ConvKernels kAvx2{multiplyAddAvx2, multiplyAdd2Avx2, fftAvx2};

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif

const ConvKernels kPlain{multiplyAddPlain, multiplyAdd2Plain, fftPlain};

}  // namespace

const ConvKernels& convKernelsPlain() { return kPlain; }

const ConvKernels* convKernelsAvx2() {
#if QV_CONV_AVX2
  static const bool available = hasAvx2();
  return available ? &kAvx2 : nullptr;
#else
  return nullptr;
#endif
}

const ConvKernels& convKernels() {
  static const ConvKernels& chosen = convKernelsAvx2() ? *convKernelsAvx2() : kPlain;
  fftTables();  // made on the first call, which the state's constructor makes
  return chosen;
}

}  // namespace qv

#endif
