// The vDSP calls of our Accelerate stand-in, built on the portable FFT.
#include <Accelerate/Accelerate.h>

#include <complex>
#include <cstddef>
#include <new>
#include <vector>

#include "engine/fft/QVFft.h"

// The set-up owns the double-precision buffer the transforms run in.
struct QvAccelerateFftSetup {
  // Largest size the set-up accepts. vDSP_fft_zrip compares against it, since a bigger transform
  // would run past the end of work.
  vDSP_Length log2n;
  // Holds 2^log2n elements, one per real sample. Each transform overwrites it, which is why two
  // threads must not share a set-up.
  std::vector<std::complex<double>> work;
};

namespace {

// Beyond this a set-up's buffer alone would take more than 256 MB.
constexpr vDSP_Length kMaxLog2n = 24;

// Strides count split elements. n is the number of real samples.
void packedForward(std::complex<double>* w, vDSP_Stride n, float* re, float* im, vDSP_Stride s) {
  // The split arrays hold n/2 elements each: with n = 8, re[3] is sample 6 and im[3] is sample 7.
  // Only the first n elements of w are used, so a set-up also serves smaller transforms.
  const vDSP_Stride half = n / 2;
  for (vDSP_Stride m = 0; m < half; ++m) {
    w[2 * m] = re[m * s];
    w[2 * m + 1] = im[m * s];
  }
  qv::fft(w, static_cast<std::size_t>(n), -1);
  // For real input, bins 0 and n/2 have no imaginary part, so their real parts can share element
  // 0. The bins above n/2 mirror the lower ones and are not stored.
  re[0] = static_cast<float>(2.0 * w[0].real());
  im[0] = static_cast<float>(2.0 * w[half].real());
  for (vDSP_Stride k = 1; k < half; ++k) {
    re[k * s] = static_cast<float>(2.0 * w[k].real());
    im[k * s] = static_cast<float>(2.0 * w[k].imag());
  }
}

// Rebuilds the full spectrum of n bins from the packed half, transforms it and splits the real
// samples back into even and odd. All n elements of w are written first, so nothing from an
// earlier transform remains.
void packedInverse(std::complex<double>* w, vDSP_Stride n, float* re, float* im, vDSP_Stride s) {
  const vDSP_Stride half = n / 2;
  w[0] = re[0];
  w[half] = im[0];
  for (vDSP_Stride k = 1; k < half; ++k) {
    w[k] = {re[k * s], im[k * s]};
    // The spectrum of a real signal has conjugate pairs. With n = 8, k runs from 1 to 3 and fills
    // bins 7, 6 and 5, while bins 0 and 4 were set above. Without the mirrored half the output
    // would not be real, and taking real() below would lose part of it.
    w[n - k] = {re[k * s], -im[k * s]};
  }
  qv::fft(w, static_cast<std::size_t>(n), +1);
  for (vDSP_Stride m = 0; m < half; ++m) {
    re[m * s] = static_cast<float>(w[2 * m].real());
    im[m * s] = static_cast<float>(w[2 * m + 1].real());
  }
}

}  // namespace

extern "C" {

FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix) {
  // A log2n of 0 is accepted and gives a one-element buffer, although vDSP_fft_zrip does nothing
  // at that size.
  if (radix != kFFTRadix2 || log2n > kMaxLog2n) return nullptr;
  try {
    return new QvAccelerateFftSetup{log2n, std::vector<std::complex<double>>(std::size_t{1} << log2n)};
  } catch (const std::bad_alloc&) {
    // Turns a failed allocation into null, so no bad_alloc leaves this C interface.
    return nullptr;
  }
}

void vDSP_destroy_fftsetup(FFTSetup setup) { delete setup; }

void vDSP_ctoz(const DSPComplex* c, vDSP_Stride ic, const DSPSplitComplex* z, vDSP_Stride iz, vDSP_Length n) {
  // The interleaved stride counts floats, so the index is applied to a float pointer: with ic = 2,
  // element 3 is read from floats 6 and 7.
  const float* in = reinterpret_cast<const float*>(c);
  for (vDSP_Length i = 0; i < n; ++i) {
    const vDSP_Stride k = static_cast<vDSP_Stride>(i);
    z->realp[k * iz] = in[k * ic];
    z->imagp[k * iz] = in[k * ic + 1];
  }
}

void vDSP_ztoc(const DSPSplitComplex* z, vDSP_Stride iz, DSPComplex* c, vDSP_Stride ic, vDSP_Length n) {
  float* out = reinterpret_cast<float*>(c);
  for (vDSP_Length i = 0; i < n; ++i) {
    const vDSP_Stride k = static_cast<vDSP_Stride>(i);
    out[k * ic] = z->realp[k * iz];
    out[k * ic + 1] = z->imagp[k * iz];
  }
}

void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* c, vDSP_Stride ic, vDSP_Length log2n,
                   FFTDirection direction) {
  if (!setup || log2n < 1 || log2n > setup->log2n) return;
  const vDSP_Stride n = vDSP_Stride{1} << log2n;
  // A direction that is neither of the two constants leaves the data untouched.
  if (direction == FFT_FORWARD)
    packedForward(setup->work.data(), n, c->realp, c->imagp, ic);
  else if (direction == FFT_INVERSE)
    packedInverse(setup->work.data(), n, c->realp, c->imagp, ic);
}

void vDSP_zvma(const DSPSplitComplex* a, vDSP_Stride ia, const DSPSplitComplex* b, vDSP_Stride ib,
               const DSPSplitComplex* c, vDSP_Stride ic, const DSPSplitComplex* d, vDSP_Stride id, vDSP_Length n) {
  const float *aRe = a->realp, *aIm = a->imagp, *bRe = b->realp, *bIm = b->imagp;
  const float *cRe = c->realp, *cIm = c->imagp;
  float *dRe = d->realp, *dIm = d->imagp;
  if (ia == 1 && ib == 1 && ic == 1 && id == 1) {
    // The contiguous case the convolver runs per partition: kept a plain
    // element-wise loop so it vectorises (d may be c, element for element).
    for (vDSP_Length k = 0; k < n; ++k) {
      // Both parts are computed before either is stored, so writing dRe cannot disturb im when d
      // shares its arrays with a or b. For example, (1 + 2i) * (3 + 4i) + (5 + 6i) gives re = 3 -
      // 8 + 5 = 0 and im = 4 + 6 + 6 = 16.
      const float re = aRe[k] * bRe[k] - aIm[k] * bIm[k] + cRe[k];
      const float im = aRe[k] * bIm[k] + aIm[k] * bRe[k] + cIm[k];
      dRe[k] = re;
      dIm[k] = im;
    }
    return;
  }
  for (vDSP_Length i = 0; i < n; ++i) {
    const vDSP_Stride k = static_cast<vDSP_Stride>(i);
    const float re = aRe[k * ia] * bRe[k * ib] - aIm[k * ia] * bIm[k * ib] + cRe[k * ic];
    const float im = aRe[k * ia] * bIm[k * ib] + aIm[k * ia] * bRe[k * ib] + cIm[k * ic];
    dRe[k * id] = re;
    dIm[k * id] = im;
  }
}

void vDSP_vsmul(const float* a, vDSP_Stride ia, const float* scalar, float* c, vDSP_Stride ic, vDSP_Length n) {
  // Read once before the loop, so the factor stays the same even if the output overwrites the
  // scalar.
  const float s = *scalar;
  for (vDSP_Length i = 0; i < n; ++i) {
    const vDSP_Stride k = static_cast<vDSP_Stride>(i);
    c[k * ic] = a[k * ia] * s;
  }
}

void vDSP_vadd(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length n) {
  for (vDSP_Length i = 0; i < n; ++i) {
    const vDSP_Stride k = static_cast<vDSP_Stride>(i);
    c[k * ic] = a[k * ia] + b[k * ib];
  }
}

void vDSP_vmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic,
               vDSP_Length n) {
  for (vDSP_Length i = 0; i < n; ++i) {
    const vDSP_Stride k = static_cast<vDSP_Stride>(i);
    c[k * ic] = a[k * ia] * b[k * ib];
  }
}

}  // extern "C"
