// The FFT steps of the convolution state on the portable FFT (every build
// not made on Accelerate). Each step reproduces what the platform's calls do,
// with the same packed layout and scaling, so both builds compute the same
// numbers; the transforms themselves run in double precision.
#include "QVConv.h"

#if !QV_CONV_VDSP

#include "QVConvKernels.h"

namespace qv {

QV_CONV_OPEN

ConvState::ConvState()
    : setup(std::make_unique<FftPlan>(kLog2Size)),
      accRe(kBlock, 0.0f),
      accIm(kBlock, 0.0f),
      work(kSize, 0.0f),
      kernels(&convKernels()) {}

ConvState::~ConvState() = default;

// De-interleave into the target as the platform's split step does (even
// samples to re, odd to im), transform the samples in order, then pack:
// DC and Nyquist (both real) share element 0, everything doubled.
void ConvState::forward(const float* x, float* re, float* im) {
  for (int m = 0; m < kBlock; ++m) {
    re[m] = x[2 * m];
    im[m] = x[2 * m + 1];
  }
  std::complex<double>* w = setup->work.data();
  for (int m = 0; m < kBlock; ++m) {
    w[2 * m] = re[m];
    w[2 * m + 1] = im[m];
  }
  kernels->fft1024(w, -1);
  re[0] = static_cast<float>(2.0 * w[0].real());
  im[0] = static_cast<float>(2.0 * w[kBlock].real());
  for (int k = 1; k < kBlock; ++k) {
    re[k] = static_cast<float>(2.0 * w[k].real());
    im[k] = static_cast<float>(2.0 * w[k].imag());
  }
}

// Element 0 holds two real numbers (DC and Nyquist), so it is multiplied as
// two reals; the other 511 elements are complex. The kernel runs over all
// 512 (whole vectors, no scalar tail), then element 0 is put right.
void ConvState::multiplyAdd(const float* sRe, const float* sIm, const float* hRe, const float* hIm) {
  const float dc = accRe[0] + sRe[0] * hRe[0];
  const float nyquist = accIm[0] + sIm[0] * hIm[0];
  kernels->multiplyAdd(accRe.data(), accIm.data(), sRe, sIm, hRe, hIm, kBlock);
  accRe[0] = dc;
  accIm[0] = nyquist;
}

void ConvState::multiplyAddBoth(const float* sRe, const float* sIm, const float* hRe, const float* hIm,
                                const float* gRe, const float* gIm) {
  const float dcL = accRe[0] + sRe[0] * hRe[0];
  const float nyquistL = accIm[0] + sIm[0] * hIm[0];
  const float dcR = pairRe[0] + sRe[0] * gRe[0];
  const float nyquistR = pairIm[0] + sIm[0] * gIm[0];
  kernels->multiplyAdd2(accRe.data(), accIm.data(), pairRe.data(), pairIm.data(), sRe, sIm, hRe, hIm, gRe, gIm, kBlock);
  accRe[0] = dcL;
  accIm[0] = nyquistL;
  pairRe[0] = dcR;
  pairIm[0] = nyquistR;
}

// Rebuild the whole Hermitian spectrum, transform back unscaled (the packed
// spectrum of 2X gives 2 * 1024 * x), split the result into even and odd
// samples and interleave them again, as the platform's steps do; then keep
// the second half (overlap-save), scaled.
void ConvState::inverse(float* out) {
  std::complex<double>* w = setup->work.data();
  w[0] = accRe[0];
  w[kBlock] = accIm[0];
  for (int k = 1; k < kBlock; ++k) {
    w[k] = {accRe[k], accIm[k]};
    w[kSize - k] = {accRe[k], -accIm[k]};
  }
  kernels->fft1024(w, +1);
  for (int m = 0; m < kBlock; ++m) {
    accRe[m] = static_cast<float>(w[2 * m].real());
    accIm[m] = static_cast<float>(w[2 * m + 1].real());
  }
  for (int m = 0; m < kBlock; ++m) {
    work[2 * m] = accRe[m];
    work[2 * m + 1] = accIm[m];
  }
  for (int j = 0; j < kBlock; ++j) out[j] = work[kBlock + j] * scale;
}

QV_CONV_CLOSE

}  // namespace qv

#endif
