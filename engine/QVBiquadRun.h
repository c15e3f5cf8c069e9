// The biquad recursion (transposed direct form II, double precision) over a
// run of frames with fixed coefficients.
//
// One channel's recursion is bound by the latency of its feedback: each
// sample waits for the one before. The fast forms therefore run independent
// recursions side by side in one loop (the left and right channel, and two
// filters in series: the first filter's next sample never waits for the
// second filter) so the processor overlaps them. Each recursion still does
// exactly the arithmetic of biquadChecked, in the same order, and the second
// filter reads the first one's output rounded to float, as it would from the
// first node's block; so the samples are the same, bit for bit.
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

#if defined(__SSE2__) || defined(_M_X64)
#define QV_BIQUAD_SSE2 1
#include <emmintrin.h>
#else
#define QV_BIQUAD_SSE2 0
#endif

namespace qv {

struct BiquadCoefs {
  double b0, b1, b2, a1, a2;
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

#if QV_BIQUAD_SSE2

// Stereo with the left and right channel in the two lanes of one vector of
// doubles (SSE2, which every x86-64 processor has): the same operations, two
// at a time, four frames per step and then one at a time.
struct BiquadLanes {
  __m128d b0, b1, b2, a1, a2;
  explicit BiquadLanes(const BiquadCoefs& k)
      : b0(_mm_set1_pd(k.b0)),
        b1(_mm_set1_pd(k.b1)),
        b2(_mm_set1_pd(k.b2)),
        a1(_mm_set1_pd(k.a1)),
        a2(_mm_set1_pd(k.a2)) {}
  // One frame: y = b0 x + z1; z1 = (b1 x - a1 y) + z2; z2 = b2 x - a2 y.
  __m128d step(__m128d x, __m128d& z1, __m128d& z2) const {
    const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), z1);
    z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), z2);
    z2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
    return y;
  }
};

// Frames i..i+3 of two rows as four (left, right) pairs of doubles.
inline void biquadLoad4(const float* l, const float* r, int i, __m128d in[4]) {
  const __m128 lo = _mm_unpacklo_ps(_mm_loadu_ps(l + i), _mm_loadu_ps(r + i));  // l0 r0 l1 r1
  const __m128 hi = _mm_unpackhi_ps(_mm_loadu_ps(l + i), _mm_loadu_ps(r + i));  // l2 r2 l3 r3
  in[0] = _mm_cvtps_pd(lo);
  in[1] = _mm_cvtps_pd(_mm_movehl_ps(lo, lo));
  in[2] = _mm_cvtps_pd(hi);
  in[3] = _mm_cvtps_pd(_mm_movehl_ps(hi, hi));
}

// Four (left, right) pairs of floats back into frames i..i+3 of two rows.
inline void biquadStore4(float* l, float* r, int i, const __m128 f[4]) {
  const __m128 p01 = _mm_movelh_ps(f[0], f[1]);  // l0 r0 l1 r1
  const __m128 p23 = _mm_movelh_ps(f[2], f[3]);  // l2 r2 l3 r3
  _mm_storeu_ps(l + i, _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
  _mm_storeu_ps(r + i, _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
}

// Frame i of two rows as a (left, right) pair of doubles, and back.
inline __m128d biquadLoad1(const float* l, const float* r, int i) {
  return _mm_cvtps_pd(_mm_unpacklo_ps(_mm_load_ss(l + i), _mm_load_ss(r + i)));
}

inline void biquadStore1(float* l, float* r, int i, __m128 f) {
  _mm_store_ss(l + i, f);
  _mm_store_ss(r + i, _mm_shuffle_ps(f, f, _MM_SHUFFLE(1, 1, 1, 1)));
}

inline void biquadStoreState(__m128d z1, __m128d z2, double* s1, double* s2) {
  double z[4];
  _mm_storeu_pd(z, z1);
  _mm_storeu_pd(z + 2, z2);
  s1[0] = z[0];
  s1[1] = z[1];
  s2[0] = z[2];
  s2[1] = z[3];
}

template <>
inline void biquadFast<2>(const BiquadCoefs& k, double* s1, double* s2, float* const* x, int from, int to) {
  const BiquadLanes f(k);
  __m128d z1 = _mm_set_pd(s1[1], s1[0]), z2 = _mm_set_pd(s2[1], s2[0]);
  int i = from;
  for (; i + 4 <= to; i += 4) {
    __m128d in[4];
    biquadLoad4(x[0], x[1], i, in);
    __m128 y[4];
    for (int j = 0; j < 4; ++j) y[j] = _mm_cvtpd_ps(f.step(in[j], z1, z2));
    biquadStore4(x[0], x[1], i, y);
  }
  for (; i < to; ++i) biquadStore1(x[0], x[1], i, _mm_cvtpd_ps(f.step(biquadLoad1(x[0], x[1], i), z1, z2)));
  biquadStoreState(z1, z2, s1, s2);
}

template <>
inline void biquadPairFast<2>(const BiquadCoefs& ka, double* sa1, double* sa2, const BiquadCoefs& kb, double* sb1,
                              double* sb2, float* const* xa, float* const* xb, int from, int to) {
  const BiquadLanes fa(ka), fb(kb);
  __m128d za1 = _mm_set_pd(sa1[1], sa1[0]), za2 = _mm_set_pd(sa2[1], sa2[0]);
  __m128d zb1 = _mm_set_pd(sb1[1], sb1[0]), zb2 = _mm_set_pd(sb2[1], sb2[0]);
  int i = from;
  for (; i + 4 <= to; i += 4) {
    __m128d in[4];
    biquadLoad4(xa[0], xa[1], i, in);
    __m128 mid[4], y[4];
    for (int j = 0; j < 4; ++j) {
      mid[j] = _mm_cvtpd_ps(fa.step(in[j], za1, za2));
      y[j] = _mm_cvtpd_ps(fb.step(_mm_cvtps_pd(mid[j]), zb1, zb2));
    }
    biquadStore4(xa[0], xa[1], i, mid);
    biquadStore4(xb[0], xb[1], i, y);
  }
  for (; i < to; ++i) {
    const __m128 mid = _mm_cvtpd_ps(fa.step(biquadLoad1(xa[0], xa[1], i), za1, za2));
    biquadStore1(xa[0], xa[1], i, mid);
    biquadStore1(xb[0], xb[1], i, _mm_cvtpd_ps(fb.step(_mm_cvtps_pd(mid), zb1, zb2)));
  }
  biquadStoreState(za1, za2, sa1, sa2);
  biquadStoreState(zb1, zb2, sb1, sb2);
}

#endif

}  // namespace qv
