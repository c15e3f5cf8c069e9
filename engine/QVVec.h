// The engine's vector arithmetic: every vector add and multiply of mixing and
// gain goes through these few functions. On Apple builds (QV_ENGINE_VDSP) they
// are the Accelerate vDSP calls; elsewhere plain loops the compiler
// vectorises. Both compute the same sums and products.
#pragma once

#if defined(QV_ENGINE_VDSP)
#include <Accelerate/Accelerate.h>
#endif

#include <cmath>
#include <limits>

namespace qv {

// out[i] = a[i] + b[i]. out may be a or b.
inline void vadd(const float* a, const float* b, float* out, int n) {
#if defined(QV_ENGINE_VDSP)
  vDSP_vadd(a, 1, b, 1, out, 1, static_cast<vDSP_Length>(n));
#else
  for (int i = 0; i < n; ++i) out[i] = a[i] + b[i];
#endif
}

// out[i] = a[i] * b[i]. out may be a or b.
inline void vmul(const float* a, const float* b, float* out, int n) {
#if defined(QV_ENGINE_VDSP)
  vDSP_vmul(a, 1, b, 1, out, 1, static_cast<vDSP_Length>(n));
#else
  for (int i = 0; i < n; ++i) out[i] = a[i] * b[i];
#endif
}

// out[i] = a[i] * s. out may be a.
inline void vsmul(const float* a, float s, float* out, int n) {
#if defined(QV_ENGINE_VDSP)
  vDSP_vsmul(a, 1, &s, out, 1, static_cast<vDSP_Length>(n));
#else
  for (int i = 0; i < n; ++i) out[i] = a[i] * s;
#endif
}

// out[i] = 0.
inline void vclear(float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = 0.0f;
}

// a[i], or 0 where a[i] is infinite or NaN.
inline float finiteOr0(float a) { return std::fabs(a) <= std::numeric_limits<float>::max() ? a : 0.0f; }

// out[i] = finiteOr0(a[i]). out may be a.
inline void vfinite(const float* a, float* out, int n) {
  for (int i = 0; i < n; ++i) out[i] = finiteOr0(a[i]);
}

// The largest |a[i]| (NaNs are passed over); 0 for n <= 0. Eight running
// maxima side by side let the loop vectorise.
inline float vmaxmag(const float* a, int n) {
  float m[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) {
      const float v = std::fabs(a[i + j]);
      m[j] = m[j] < v ? v : m[j];
    }
  for (; i < n; ++i) {
    const float v = std::fabs(a[i]);
    m[0] = m[0] < v ? v : m[0];
  }
  float r = m[0];
  for (int j = 1; j < 8; ++j) r = r < m[j] ? m[j] : r;
  return r;
}

}  // namespace qv
