#include "QVMaster.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "QVVec.h"

namespace qv {

namespace {

constexpr float kCeiling = 0.966f;
constexpr int kCombLengths[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int kAllPassLengths[4] = {556, 441, 341, 225};
constexpr int kStereoSpread = 23;  // the right channel's lines are this much longer

int scaled(int length, double rate) { return std::max(1, static_cast<int>(length * rate / 44100.0)); }

void approach(float& now, float target, float a) {
  now += a * (target - now);
  if (std::fabs(target - now) < 1e-4f) now = target;
}

}  // namespace

bool Master::prepare(double rate) {
  if (!std::isfinite(rate) || rate < kMinRate || rate > kMaxRate) return false;
  sampleRate = rate;
  const int echoLength = static_cast<int>(2.5 * rate) + 4;
  echoL.assign(echoLength, 0.0f);
  echoR.assign(echoLength, 0.0f);
  echoPos = 0;
  echoDampL = echoDampR = 0.0f;
  echoTail = 0;
  for (int c = 0; c < 2; ++c) {
    for (int i = 0; i < 8; ++i)
      combs[c][i] = Comb{std::vector<float>(scaled(kCombLengths[i] + c * kStereoSpread, rate), 0.0f), 0, 0.0f};
    for (int i = 0; i < 4; ++i)
      allPasses[c][i] = AllPass{std::vector<float>(scaled(kAllPassLengths[i] + c * kStereoSpread, rate), 0.0f), 0};
  }
  spaceTail = 0;
  prepared = true;
  return true;
}

void Master::process(float* L, float* R, int n, const float* busL, const float* busR) {
  if (!prepared) return;
  smooth(n);

  if (std::fabs(filterNow) > 0.01f)
    runFilter(L, R, n);
  else
    svf1[0] = svf1[1] = svf2[0] = svf2[1] = 0.0;
  if (driveNow > 0.001f) runDrive(L, R, n);
  if (echoNow > 0.001f || echoTail > 0) runEcho(L, R, n);
  if (spaceNow > 0.001f || spaceTail > 0) runSpace(L, R, n);
  if (compNow > 0.001f) runComp(L, R, n);

  if (n > 0 && busL && busR) {
    for (int i = 0; i < n; ++i) {
      L[i] += busL[i];
      R[i] += busR[i];
    }
  }
  // The limiter sees finite samples only: an infinite peak would drive its
  // gain to 0 and mute every other path for as long as it takes to recover.
  if (n > 0) {
    vfinite(L, L, n);
    vfinite(R, R, n);
    limit(L, R, n);
  }
}

// A 30 ms time constant, applied once per call.
void Master::smooth(int n) {
  const float a = static_cast<float>(1.0 - std::exp(n / (sampleRate * -0.03)));
  approach(filterNow, filter, a);
  approach(driveNow, drive, a);
  approach(echoNow, echo, a);
  approach(echoTimeNow, std::clamp(echoTime, 0.02f, 2.4f), a);
  approach(spaceNow, space, a);
  approach(compNow, comp, a);
}

// Low-pass below 0, high-pass above; damping 1.2.
void Master::runFilter(float* L, float* R, int n) {
  const double amount = filterNow;
  double cutoff = amount < 0.0 ? 20000.0 * std::pow(0.004, -amount) : 20.0 * std::pow(400.0, amount);
  cutoff = std::min(cutoff, 0.45 * sampleRate);
  const double g = std::tan(std::numbers::pi * cutoff / sampleRate);
  const double k = 1.2;
  const double a1 = 1.0 / (1.0 + g * (g + k));
  const double a2 = g * a1;
  const double a3 = g * a2;
  float* rows[2] = {L, R};
  for (int c = 0; c < 2; ++c) {
    double& s1 = svf1[c];
    double& s2 = svf2[c];
    float* x = rows[c];
    for (int i = 0; i < n; ++i) {
      const double v0 = x[i];
      const double v3 = v0 - s2;
      const double v1 = a1 * s1 + a2 * v3;
      const double v2 = s2 + a2 * s1 + a3 * v3;
      s1 = 2.0 * v1 - s1;
      s2 = 2.0 * v2 - s2;
      x[i] = static_cast<float>(amount < 0.0 ? v2 : v0 - k * v1 - v2);
    }
  }
}

void Master::runDrive(float* L, float* R, int n) {
  const double d = driveNow;
  const double e = 7.0 * d + 1.0;
  const double norm = d / std::tanh(0.7 * e) * 0.7;
  for (int i = 0; i < n; ++i) {
    L[i] = static_cast<float>((1.0 - d) * L[i] + std::tanh(e * L[i]) * norm);
    R[i] = static_cast<float>((1.0 - d) * R[i] + std::tanh(e * R[i]) * norm);
  }
}

// Ping-pong: the left line takes the input and the right line's return, the
// right line the left line's return.
void Master::runEcho(float* L, float* R, int n) {
  if (echoNow > 0.001f) echoTail = static_cast<int>(6.0 * sampleRate);
  const int length = static_cast<int>(echoL.size());
  const double delay = std::clamp(echoTimeNow * sampleRate, 1.0, length - 3.0);
  float peak = 0.0f;
  for (int i = 0; i < n; ++i) {
    double x = echoPos - delay;
    if (x < 0.0) x += length;
    const int k = static_cast<int>(x);
    const float f = static_cast<float>(x - k);
    const int k1 = (k + 1) % length;
    const float readL = echoL[k] + (echoL[k1] - echoL[k]) * f;
    const float readR = echoR[k] + (echoR[k1] - echoR[k]) * f;
    echoDampL += 0.65f * (readL - echoDampL);
    echoDampR += 0.65f * (readR - echoDampR);
    echoL[echoPos] = (L[i] + R[i]) * 0.5f * echoNow + 0.48f * echoDampR;
    echoR[echoPos] = 0.48f * echoDampL;
    echoPos = (echoPos + 1) % length;
    const float addL = 0.9f * echoDampL;
    const float addR = 0.9f * echoDampR;
    L[i] += addL;
    R[i] += addR;
    peak = std::max(peak, std::max(std::fabs(addL), std::fabs(addR)));
  }
  if (echoNow <= 0.001f) {
    echoTail -= n;
    if (peak < 1e-5f) echoTail = 0;
  }
}

void Master::runSpace(float* L, float* R, int n) {
  if (spaceNow > 0.001f) spaceTail = static_cast<int>(8.0 * sampleRate);
  const float mix = 0.42f * spaceNow;
  float* rows[2] = {L, R};
  for (int i = 0; i < n; ++i) {
    const float in = (L[i] + R[i]) * 0.015f;
    float wet[2];
    for (int c = 0; c < 2; ++c) {
      float sum = 0.0f;
      for (Comb& comb : combs[c]) {
        const float y = comb.line[comb.pos];
        comb.damp = y * (1.0f - 0.3f) + comb.damp * 0.3f;
        comb.line[comb.pos] = in + comb.damp * 0.86f;
        comb.pos = (comb.pos + 1) % static_cast<int>(comb.line.size());
        sum += y;
      }
      for (AllPass& ap : allPasses[c]) {
        const float b = ap.line[ap.pos];
        ap.line[ap.pos] = sum + b * 0.5f;
        ap.pos = (ap.pos + 1) % static_cast<int>(ap.line.size());
        sum = b - sum;
      }
      wet[c] = sum;
    }
    for (int c = 0; c < 2; ++c) rows[c][i] += wet[c] * mix;
  }
  if (spaceNow <= 0.001f) spaceTail -= n;
}

// 3:1 above a threshold of 10^-amount, 10 ms attack, 180 ms release.
void Master::runComp(float* L, float* R, int n) {
  const double attack = std::exp(-1.0 / (0.010 * sampleRate));
  const double release = std::exp(-1.0 / (0.180 * sampleRate));
  const double threshold = std::pow(10.0, -static_cast<double>(compNow));
  const double makeup = std::pow(10.0, 8.0 * compNow / 20.0);
  double env = compEnv;
  for (int i = 0; i < n; ++i) {
    const double x = std::max(std::fabs(L[i]), std::fabs(R[i]));
    const double c = x > env ? attack : release;
    env = env * c + (1.0 - c) * x;
    const double g = (env > threshold ? std::pow(env / threshold, -2.0 / 3.0) : 1.0) * makeup;
    L[i] = static_cast<float>(L[i] * g);
    R[i] = static_cast<float>(R[i] * g);
  }
  compEnv = static_cast<float>(env);
}

// Instant attack, 120 ms recovery toward 1; one gain for both channels. The
// recovery step is itself held to the ceiling, so a sample that sits right at
// it cannot be lifted past it by the step.
void Master::limit(float* L, float* R, int n) {
  // At rest (gain exactly 1) a block with no sample above the ceiling leaves
  // the gain at 1 and every sample as it is: nothing to do.
  if (limiterGain == 1.0f && vmaxmag(L, n) <= kCeiling && vmaxmag(R, n) <= kCeiling) return;
  const float j = static_cast<float>(std::exp(-1.0 / (sampleRate * 0.12)));
  float g = limiterGain;
  for (int i = 0; i < n; ++i) {
    const float p = std::max(std::fabs(L[i]), std::fabs(R[i]));
    float recovered = g + (1.0f - g) * (1.0f - j);
    // Within about 1.7e-4 of 1 the step rounds away in float arithmetic:
    // the gain would stall there for good, a little below unity, and the
    // limiter would never come to rest. Where it no longer moves it is home.
    if (recovered == g) recovered = 1.0f;
    g = recovered * p > kCeiling ? kCeiling / p : recovered;
    L[i] *= g;
    R[i] *= g;
  }
  limiterGain = g;
}

}  // namespace qv
