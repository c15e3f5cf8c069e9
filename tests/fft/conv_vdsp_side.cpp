// The vDSP form of the convolution state, compiled into the test binary next
// to the portable one (QV_CONV_VDSP=1, QV_CONV_NAMESPACE=vdsp for this file).
#include "engine/QVBuffer.h"
#include "engine/fft/QVConv.h"

#include "conv_harness.h"

ConvRun runConvVdsp(const qv::Buffer& ir, bool normalize, const std::vector<float>& inL, const std::vector<float>& inR,
                    int chunk) {
  return runConv<qv::vdsp::ConvState>(ir, normalize, inL, inR, chunk);
}
