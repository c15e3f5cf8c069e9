// The biquad recursion (transposed direct form II, double precision) over a
// run of frames with fixed coefficients.
//
// One channel's recursion is bound by the latency of its feedback: each
// sample waits for the one before. The fast forms therefore run independent
// recursions side by side in one loop (the left and right channel, and two
// filters in series: the first filter's next sample never waits for the
// second filter) so the processor overlaps them. Each recursion still does exactly the arithmetic of
// biquadChecked, in the same order, and the second filter reads the first
// one's output rounded to float, as it would from the first node's block; so
// the samples are the same, bit for bit.
//
// The fast forms leave out the per-sample reset of a diverging channel. The
// caller checks their output instead: when every sample written is finite,
// no sample of the checked form could have diverged either (a non-finite
// double stays non-finite as a float), so nothing was skipped; otherwise it
// runs the frames again with biquadChecked from the saved state and input.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qv {

struct BiquadCoefs {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// Frames [from, to) of x in place; state (s1, s2) carried in and out. A
// sample that is not finite resets the state and comes out as 0.
inline void biquadChecked(const BiquadCoefs& k, double& s1, double& s2, float* x, int from, int to) {
  double z1 = s1, z2 = s2;
  for (int i = from; i < to; ++i) {
    const double in = x[i];
    double y = k.b0 * in + z1;
    z1 = k.b1 * in - k.a1 * y + z2;
    z2 = k.b2 * in - k.a2 * y;
    if (!std::isfinite(y)) {
      z1 = z2 = 0.0;
      y = 0.0;
    }
    x[i] = static_cast<float>(y);
  }
  s1 = z1;
  s2 = z2;
}

// Whether frames [from, to) of x are all finite.
inline bool biquadFinite(const float* x, int from, int to) {
  uint32_t bad = 0;
  for (int i = from; i < to; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &x[i], sizeof bits);
    bad |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
  }
  return bad == 0;
}

// C channels (1 or 2) of one filter, rows x[0..C), in place, unchecked.
template <int C>
inline void biquadFast(const BiquadCoefs& k, double* s1, double* s2, float* const* x, int from, int to) {
  double z1[C], z2[C];
  for (int c = 0; c < C; ++c) {
    z1[c] = s1[c];
    z2[c] = s2[c];
  }
  for (int i = from; i < to; ++i) {
    for (int c = 0; c < C; ++c) {
      const double in = x[c][i];
      const double y = k.b0 * in + z1[c];
      z1[c] = k.b1 * in - k.a1 * y + z2[c];
      z2[c] = k.b2 * in - k.a2 * y;
      x[c][i] = static_cast<float>(y);
    }
  }
  for (int c = 0; c < C; ++c) {
    s1[c] = z1[c];
    s2[c] = z2[c];
  }
}

// C channels of filter a in place on rows xa, feeding filter b, whose output
// goes to rows xb; unchecked. (sa1, sa2) and (sb1, sb2) are the two states.
template <int C>
inline void biquadPairFast(const BiquadCoefs& ka, double* sa1, double* sa2, const BiquadCoefs& kb, double* sb1,
                           double* sb2, float* const* xa, float* const* xb, int from, int to) {
  double za1[C], za2[C], zb1[C], zb2[C];
  for (int c = 0; c < C; ++c) {
    za1[c] = sa1[c];
    za2[c] = sa2[c];
    zb1[c] = sb1[c];
    zb2[c] = sb2[c];
  }
  for (int i = from; i < to; ++i) {
    for (int c = 0; c < C; ++c) {
      const double in = xa[c][i];
      const double y = ka.b0 * in + za1[c];
      za1[c] = ka.b1 * in - ka.a1 * y + za2[c];
      za2[c] = ka.b2 * in - ka.a2 * y;
      const float mid = static_cast<float>(y);
      xa[c][i] = mid;
      const double in2 = mid;
      const double y2 = kb.b0 * in2 + zb1[c];
      zb1[c] = kb.b1 * in2 - kb.a1 * y2 + zb2[c];
      zb2[c] = kb.b2 * in2 - kb.a2 * y2;
      xb[c][i] = static_cast<float>(y2);
    }
  }
  for (int c = 0; c < C; ++c) {
    sa1[c] = za1[c];
    sa2[c] = za2[c];
    sb1[c] = zb1[c];
    sb2[c] = zb2[c];
  }
}

} // namespace qv
