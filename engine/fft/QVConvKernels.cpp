// Compiled with the portable form of the convolution state only.
#include "../QVConv.h"

#if !QV_CONV_VDSP

#include "QVConvKernels.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QV_CONV_AVX2 1
#include <immintrin.h>
#else
#define QV_CONV_AVX2 0
#endif

namespace qv {

namespace {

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
                       const float* __restrict hIm, const float* __restrict gRe, const float* __restrict gIm,
                       int n) {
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
  multiplyAddPlain(aRe + k, aIm + k, sRe + k, sIm + k, hRe + k, hIm + k, n - k);
}

__attribute__((target("avx2"))) void multiplyAdd2Avx2(float* aRe, float* aIm, float* bRe, float* bIm,
                                                       const float* sRe, const float* sIm, const float* hRe,
                                                       const float* hIm, const float* gRe, const float* gIm, int n) {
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
  multiplyAdd2Plain(aRe + k, aIm + k, bRe + k, bIm + k, sRe + k, sIm + k, hRe + k, hIm + k, gRe + k, gIm + k,
                    n - k);
}

const ConvKernels kAvx2{multiplyAddAvx2, multiplyAdd2Avx2};

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif

const ConvKernels kPlain{multiplyAddPlain, multiplyAdd2Plain};

} // namespace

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
  return chosen;
}

} // namespace qv

#endif
