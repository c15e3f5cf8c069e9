/* Our stand-in for the few Accelerate vDSP calls the engine makes on macOS,
 * so the macOS form of the engine builds and runs on every other platform.
 * Only what the engine relies on is provided, with these semantics:
 *
 * - Interleaved complex data (DSPComplex) is addressed with a stride counted
 *   in floats, so stride 2 is contiguous; split data (DSPSplitComplex) and
 *   real vectors use strides counted in elements.
 * - vDSP_fft_zrip transforms 2^log2n real samples held as a split array of
 *   2^(log2n-1) elements (even samples in realp, odd samples in imagp, as
 *   vDSP_ctoz leaves them). Forward, it leaves the packed spectrum of 2*X:
 *   realp[0] = 2*Re X[0], imagp[0] = 2*Re X[N/2], and realp[k] + i*imagp[k] =
 *   2*X[k] for 0 < k < N/2. Inverse, it takes such a packed spectrum and
 *   leaves the unscaled inverse (N * the true inverse), so forward then
 *   inverse multiplies the signal by 2N.
 * - A set-up holds scratch memory: use one set-up from one thread at a time.
 */
#ifndef QV_ACCELERATE_H
#define QV_ACCELERATE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned long vDSP_Length;
typedef long vDSP_Stride;

typedef struct DSPComplex {
  float real;
  float imag;
} DSPComplex;

typedef struct DSPSplitComplex {
  float* realp;
  float* imagp;
} DSPSplitComplex;

typedef int FFTDirection;
typedef int FFTRadix;
enum { FFT_FORWARD = 1, FFT_INVERSE = -1 };
enum { kFFTRadix2 = 0 };

typedef struct QvAccelerateFftSetup* FFTSetup;

/* A set-up for real transforms of up to 2^log2n samples; null when the radix
 * is not kFFTRadix2, log2n is out of range or memory runs out. */
FFTSetup vDSP_create_fftsetup(vDSP_Length log2n, FFTRadix radix);
void vDSP_destroy_fftsetup(FFTSetup setup);

/* Interleaved to split (ctoz) and back (ztoc), n complex elements. */
void vDSP_ctoz(const DSPComplex* c, vDSP_Stride ic, const DSPSplitComplex* z, vDSP_Stride iz, vDSP_Length n);
void vDSP_ztoc(const DSPSplitComplex* z, vDSP_Stride iz, DSPComplex* c, vDSP_Stride ic, vDSP_Length n);

/* In-place packed real transform of 2^log2n samples (see above). Nothing
 * happens when log2n is 0 or larger than the set-up's. */
void vDSP_fft_zrip(FFTSetup setup, const DSPSplitComplex* c, vDSP_Stride ic, vDSP_Length log2n, FFTDirection direction);

/* Complex multiply-add over n split elements: d = a * b + c (d may be c). */
void vDSP_zvma(const DSPSplitComplex* a, vDSP_Stride ia, const DSPSplitComplex* b, vDSP_Stride ib,
               const DSPSplitComplex* c, vDSP_Stride ic, const DSPSplitComplex* d, vDSP_Stride id, vDSP_Length n);

/* Real vectors over n elements: c = a * scalar, c = a + b, c = a * b. */
void vDSP_vsmul(const float* a, vDSP_Stride ia, const float* scalar, float* c, vDSP_Stride ic, vDSP_Length n);
void vDSP_vadd(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic, vDSP_Length n);
void vDSP_vmul(const float* a, vDSP_Stride ia, const float* b, vDSP_Stride ib, float* c, vDSP_Stride ic, vDSP_Length n);

#ifdef __cplusplus
}
#endif

#endif
