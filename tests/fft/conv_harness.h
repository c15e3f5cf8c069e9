// Drives one form of the convolution state the way the convolver node does,
// so the portable form and the vDSP form (each in its own translation unit,
// see conv_vdsp_side.cpp) can be run on the same data and compared.
#pragma once

#include <algorithm>
#include <vector>

namespace qv {
struct Buffer;
}

struct ConvRun {
  bool loaded = false;
  float scale = 0.0f;
  int parts = 0;
  std::vector<float> irRe, irIm;  // left channel's response spectra
  std::vector<float> outL, outR;
};

// Loads ir and runs the input through in chunks of `chunk` frames (the last
// one shorter); inR empty means a mono input feeding both channels.
template <class State>
ConvRun runConv(const qv::Buffer& ir, bool normalize, const std::vector<float>& inL, const std::vector<float>& inR,
                int chunk) {
  State state;
  ConvRun r;
  r.loaded = state.load(&ir, normalize);
  r.scale = state.scale;
  r.parts = state.left.parts;
  r.irRe = state.left.irRe;
  r.irIm = state.left.irIm;
  const std::vector<float>& right = inR.empty() ? inL : inR;
  const int n = static_cast<int>(inL.size());
  r.outL.assign(inL.size(), 0.0f);
  r.outR.assign(inL.size(), 0.0f);
  for (int at = 0; at < n; at += chunk) {
    const int m = std::min(chunk, n - at);
    state.run(inL.data() + at, right.data() + at, r.outL.data() + at, r.outR.data() + at, m);
  }
  return r;
}

// The same through the vDSP form of the state (conv_vdsp_side.cpp).
ConvRun runConvVdsp(const qv::Buffer& ir, bool normalize, const std::vector<float>& inL, const std::vector<float>& inR,
                    int chunk);
