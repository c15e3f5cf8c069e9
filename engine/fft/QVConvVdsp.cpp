// The FFT steps of the convolution state on Accelerate vDSP (the macOS build;
// elsewhere our stand-in under platform/accelerate/ provides the same calls).
#include "QVConv.h"

#if QV_CONV_VDSP

#include <utility>

namespace qv {

QV_CONV_OPEN

ConvState::ConvState()
    : setup(vDSP_create_fftsetup(kLog2Size, kFFTRadix2)), accRe(kBlock, 0.0f), accIm(kBlock, 0.0f), work(kSize, 0.0f) {}

ConvState::~ConvState() {
  if (setup) vDSP_destroy_fftsetup(setup);
}

// ctoz splits the samples into even (real) and odd (imaginary) halves, which
// is the input zrip expects; zrip leaves the packed spectrum in place.
void ConvState::forward(const float* x, float* re, float* im) {
  const DSPSplitComplex z{re, im};
  vDSP_ctoz(reinterpret_cast<const DSPComplex*>(x), 2, &z, 1, kBlock);
  vDSP_fft_zrip(setup, &z, 1, kLog2Size, FFT_FORWARD);
}

// Element 0 holds two real numbers (DC and Nyquist), so it is multiplied as
// two reals; the other 511 elements are complex.
void ConvState::multiplyAdd(const float* sRe, const float* sIm, const float* hRe, const float* hIm) {
  accRe[0] += sRe[0] * hRe[0];
  accIm[0] += sIm[0] * hIm[0];
  const DSPSplitComplex s{const_cast<float*>(sRe) + 1, const_cast<float*>(sIm) + 1};
  const DSPSplitComplex h{const_cast<float*>(hRe) + 1, const_cast<float*>(hIm) + 1};
  const DSPSplitComplex acc{accRe.data() + 1, accIm.data() + 1};
  vDSP_zvma(&s, 1, &h, 1, &acc, 1, &acc, 1, kBlock - 1);
}

// Two passes of vDSP_zvma, the right one on the pair accumulator.
void ConvState::multiplyAddBoth(const float* sRe, const float* sIm, const float* hRe, const float* hIm,
                                const float* gRe, const float* gIm) {
  multiplyAdd(sRe, sIm, hRe, hIm);
  std::swap(accRe, pairRe);
  std::swap(accIm, pairIm);
  multiplyAdd(sRe, sIm, gRe, gIm);
  std::swap(accRe, pairRe);
  std::swap(accIm, pairIm);
}

// Overlap-save keeps the second half of the inverse transform.
void ConvState::inverse(float* out) {
  const DSPSplitComplex acc{accRe.data(), accIm.data()};
  vDSP_fft_zrip(setup, &acc, 1, kLog2Size, FFT_INVERSE);
  vDSP_ztoc(&acc, 1, reinterpret_cast<DSPComplex*>(work.data()), 2, kBlock);
  vDSP_vsmul(work.data() + kBlock, 1, &scale, out, 1, kBlock);
}

QV_CONV_CLOSE

}  // namespace qv

#endif
