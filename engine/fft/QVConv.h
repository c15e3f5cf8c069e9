// The convolution state of a convolver node: uniformly partitioned overlap-save
// convolution with 512-sample partitions and 1024-point real FFTs, stereo, with
// exactly 512 samples of latency.
//
// Two forms of the FFT steps exist, with the same packed spectrum layout and
// scaling: Accelerate vDSP (QVConvVdsp.cpp) where the engine is built on it
// (QV_ENGINE_VDSP, the Apple build) and our portable FFT everywhere else
// (fft/QVConvPortable.cpp). QV_CONV_VDSP set to 0 or 1 overrides the choice.
#pragma once

#include <cstdint>
#include <vector>

#ifndef QV_CONV_VDSP
#if defined(QV_ENGINE_VDSP)
#define QV_CONV_VDSP 1
#else
#define QV_CONV_VDSP 0
#endif
#endif

#if QV_CONV_VDSP
#include <Accelerate/Accelerate.h>
#else
#include <memory>

#include "QVFft.h"
#endif

// A build that links both forms into one binary (the tests compare them) puts
// the second one in a namespace of its own by defining QV_CONV_NAMESPACE.
#ifdef QV_CONV_NAMESPACE
#define QV_CONV_OPEN namespace QV_CONV_NAMESPACE {
#define QV_CONV_CLOSE }
#else
#define QV_CONV_OPEN
#define QV_CONV_CLOSE
#endif

namespace qv {

struct Buffer;
struct ConvKernels;

QV_CONV_OPEN

struct ConvState {
  static constexpr int kBlock = 512;  // partition length and latency
  static constexpr int kSize = 1024;  // FFT size
  static constexpr int kLog2Size = 10;
  static constexpr int kMaxSeconds = 10;  // longer responses are cut

  // One channel. Every spectrum is packed: for 1024 real samples with DFT X,
  // re[0] = 2 Re X[0] (DC), im[0] = 2 Re X[512] (Nyquist), and
  // re[k] + i im[k] = 2 X[k] for k = 1..511.
  struct Chan {
    std::vector<float> irRe, irIm;      // parts x 512: the response's partitions
    std::vector<float> specRe, specIm;  // parts x 512: ring of input spectra
    std::vector<float> window;          // 1024: previous block, block being gathered
    std::vector<float> out;             // 512: the output block being played
    int32_t parts = 0;
    int32_t pos = 0;  // ring slot of the newest input spectrum
  };

  ConvState();
  ~ConvState();
  ConvState(const ConvState&) = delete;
  ConvState& operator=(const ConvState&) = delete;

  // Control thread, once, before the state is handed to a node. Left takes the
  // buffer's channel 0, right its channel 1 (a mono buffer feeds both). With
  // normalize the Web Audio normalisation of the response is applied. False
  // (and the state stays silent) when there is no buffer or no FFT set-up.
  bool load(const Buffer* ir, bool normalize);

  // Audio thread: n frames through both channels; inR may equal inL. Output
  // lags input by exactly 512 frames. An unloaded state outputs silence.
  void run(const float* inL, const float* inR, float* outL, float* outR, int n);

  // Audio thread: one 512-sample step of a channel (called by run when a
  // block of input is complete).
  void partition(Chan& c);
  // Audio thread: the step of both channels when their windows are the same
  // (a mono input): one forward transform, and one pass over the input
  // spectra that feeds both responses. The numbers are those of partition.
  void partitionBoth();

  bool loaded() const { return left.parts > 0; }

#if QV_CONV_VDSP
  FFTSetup setup = nullptr;
#else
  std::unique_ptr<FftPlan> setup;
#endif
  Chan left, right;
  std::vector<float> accRe, accIm;  // 512 each: the spectral accumulator
  std::vector<float> work;          // 1024: time-domain result of one inverse transform
  int32_t count = 0;                // samples gathered in the current block
  float scale = 1.0f;               // output scale, including the FFT's 2^-12
  // The right channel's accumulator while partitionBoth runs (swapped with
  // accRe, accIm for its inverse transform).
  std::vector<float> pairRe = std::vector<float>(kBlock), pairIm = std::vector<float>(kBlock);
  // How many of the newest input spectra are the same in both channels (up to
  // parts): the spectra partitionBoth may read once for both responses.
  int32_t sharedSpectra = 0;

private:
  // The three FFT steps, one form per platform. forward stores the packed
  // transform of 1024 samples; multiplyAdd adds S * H into the accumulator;
  // inverse turns the accumulator into 512 output samples times scale.
  void forward(const float* x, float* re, float* im);
  void multiplyAdd(const float* sRe, const float* sIm, const float* hRe, const float* hIm);
  // multiplyAdd of one spectrum s with two responses: h into accRe, accIm
  // and g into pairRe, pairIm.
  void multiplyAddBoth(const float* sRe, const float* sIm, const float* hRe, const float* hIm, const float* gRe,
                       const float* gIm);
  void inverse(float* out);

  void loadChan(Chan& c, const std::vector<float>& x, int length);

#if !QV_CONV_VDSP
  const ConvKernels* kernels;  // the multiply-add and FFT for this processor
#endif
};

QV_CONV_CLOSE

}  // namespace qv
