// The inner loops of the portable convolution state, the spectral
// multiply-add and the 1024-point FFT, in two widths: plain code any
// processor runs, and a form on 256-bit AVX vectors for processors that have
// AVX2, chosen when the program starts. Both do the same operations in the
// same order for every element (never a fused multiply-add), so they give
// the same numbers bit for bit; the FFTs give exactly what qv::fft gives.
#pragma once

#include <complex>

namespace qv {

struct ConvKernels {
  // a += s * h over n complex numbers in split form:
  // aRe += sRe hRe - sIm hIm, aIm += sRe hIm + sIm hRe.
  void (*multiplyAdd)(float* aRe, float* aIm, const float* sRe, const float* sIm, const float* hRe, const float* hIm,
                      int n);
  // The same for two responses h and g from one spectrum s, into a and b.
  void (*multiplyAdd2)(float* aRe, float* aIm, float* bRe, float* bIm, const float* sRe, const float* sIm,
                       const float* hRe, const float* hIm, const float* gRe, const float* gIm, int n);
  // qv::fft of 1024 points (dir -1 forward, +1 inverse, unscaled), with the
  // twiddle factors the recurrence of qv::fft produces read from a table
  // made once.
  void (*fft1024)(std::complex<double>* a, int dir);
};

// The kernels this processor runs best.
const ConvKernels& convKernels();
// The plain kernels, and the AVX2 ones (null when this processor or build has
// none); the tests compare the two.
const ConvKernels& convKernelsPlain();
const ConvKernels* convKernelsAvx2();

}  // namespace qv
