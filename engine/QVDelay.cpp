#include "QVDelay.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "QVConvert.h"
#include "QVEngine.h"
#include "QVParamMend.h"
#include "QVVec.h"

namespace qv {

namespace {

// Room beyond the longest delay: a quantum's read span plus a guard frame.
constexpr int kSlack = 260;
// The longest line, in seconds: the Web Audio limit for a delay's maximum.
constexpr double kLongest = 180.0;

double finiteOr(double v, double fallback) { return std::isfinite(v) && v > 0.0 ? v : fallback; }

}  // namespace

DelayNode::DelayNode(double sampleRate, double maxDelay) : Node(NodeKind::Delay) {
  const double rate = finiteOr(sampleRate, 48000.0);
  const double seconds = std::min(finiteOr(maxDelay, 0.0), kLongest);
  delayTime = addParam("delayTime", 0.0f, 0.0f, static_cast<float>(seconds));
  // Clamped before the slack is added, so the sum stays an int32.
  lineLength = std::clamp(toInt32(rate * seconds), 0, INT32_MAX - kSlack) + kSlack;
  lineL.assign(lineLength, 0.0f);
  lineR.assign(lineLength, 0.0f);
}

// The delay in frames for a delay time: at least one quantum, at most the
// line less two frames (the interpolation reads one frame further). NaN reads
// as the shortest delay.
//
// The time arrives as a float, so its product with the rate misses a whole
// number of frames by up to the float's rounding (0.01 s gives 479.99999 at
// 48 kHz). A delay within that rounding of a whole frame count is that count,
// so a whole-frame delay comes out as a clean copy, not an interpolation.
double DelayNode::framesBack(float seconds, double sr) const {
  double d = static_cast<double>(seconds) * sr;
  const double whole = std::nearbyint(d);
  if (std::fabs(d - whole) <= whole * 0x1p-23) d = whole;
  const double longest = static_cast<double>(lineLength - 2);
  d = d > static_cast<double>(kQuantum) ? d : static_cast<double>(kQuantum);
  return d < longest ? d : longest;
}

void DelayNode::process(Engine& engine, int n) {
  mendAutomation(*delayTime, lastTime);
  const float* t = engine.paramBuffer(delayTime, n);
  if (std::isfinite(delayTime->value)) lastTime = delayTime->value;
  channels = lineChannels;
  if (delayTime->blockConstant)
    readConstant(framesBack(t[0], engine.sampleRate), n);
  else if (delayTime->blockFlat)
    readVarying<true>(t, engine.sampleRate, n);
  else
    readVarying<false>(t, engine.sampleRate, n);
}

// One delay for the whole quantum: a plain copy when it is a whole number of
// frames, else one interpolation weight for every frame.
void DelayNode::readConstant(double d, int n) {
  const int L = lineLength;
  const double whole = std::floor(d);
  int k = writePos - static_cast<int>(whole);
  if (k < 0) k += L;
  if (d == whole) {
    const int first = std::min(n, L - k);
    std::memcpy(out[0], &lineL[k], sizeof(float) * first);
    std::memcpy(out[1], &lineR[k], sizeof(float) * first);
    if (first < n) {
      std::memcpy(out[0] + first, lineL.data(), sizeof(float) * (n - first));
      std::memcpy(out[1] + first, lineR.data(), sizeof(float) * (n - first));
    }
    return;
  }
  // x = writePos + i - d lies between k - 1 and k: read from k - 1 towards k.
  const float frac = static_cast<float>(1.0 - (d - whole));
  int a = k == 0 ? L - 1 : k - 1;
  for (int i = 0; i < n; ++i) {
    const int b = a + 1 == L ? 0 : a + 1;
    out[0][i] = lineL[a] + (lineL[b] - lineL[a]) * frac;
    out[1][i] = lineR[a] + (lineR[b] - lineR[a]) * frac;
    a = b;
  }
}

// Flat: every entry of t is the same (an automation that has arrived), so
// the delay in frames is worked out once; the reads are those of the
// per-frame path, which is kept for such a block rather than readConstant's
// (whose interpolation weight is rounded differently).
template <bool Flat>
void DelayNode::readVarying(const float* t, double sr, int n) {
  const int L = lineLength;
  const double d0 = Flat ? framesBack(t[0], sr) : 0.0;
  if (Flat && n > 0) {
    // The read position only grows over the quantum. When it starts at or
    // above 0 and ends with its next frame still inside the line, no frame
    // wraps: the same reads without the checks for it.
    const double x0 = static_cast<double>(writePos) - d0;
    const double xn = static_cast<double>(writePos + n - 1) - d0;
    if (x0 >= 0.0 && static_cast<int>(xn) + 1 < L) {
      const float* lineLeft = lineL.data();
      const float* lineRight = lineR.data();
      for (int i = 0; i < n; ++i) {
        const double x = static_cast<double>(writePos + i) - d0;
        const int a = static_cast<int>(x);
        const float frac = static_cast<float>(x - a);
        out[0][i] = lineLeft[a] + (lineLeft[a + 1] - lineLeft[a]) * frac;
        out[1][i] = lineRight[a] + (lineRight[a + 1] - lineRight[a]) * frac;
      }
      return;
    }
  }
  for (int i = 0; i < n; ++i) {
    double x = static_cast<double>(writePos + i) - (Flat ? d0 : framesBack(t[i], sr));
    if (x < 0.0) x += L;
    int a = static_cast<int>(x);
    const float frac = static_cast<float>(x - a);
    if (a >= L)  // a guard: framesBack keeps x at least 1e-5 below L
      a -= L;
    const int b = a + 1 == L ? 0 : a + 1;
    out[0][i] = lineL[a] + (lineL[b] - lineL[a]) * frac;
    out[1][i] = lineR[a] + (lineR[b] - lineR[a]) * frac;
  }
}

// The lines never store a sample that is not finite (0 instead): one NaN
// in a feedback loop would otherwise circulate for as long as the page runs.
void DelayNode::writeBack(const float block[2][128], int ch, int n) {
  const int L = lineLength;
  const float* right = block[ch == 2 ? 1 : 0];
  const int first = std::min(n, L - writePos);
  vfinite(block[0], &lineL[writePos], first);
  vfinite(right, &lineR[writePos], first);
  if (first < n) {
    vfinite(block[0] + first, lineL.data(), n - first);
    vfinite(right + first, lineR.data(), n - first);
  }
  lineChannels = ch == 2 ? 2 : 1;
  writePos = (writePos + n) % L;
}

}  // namespace qv
