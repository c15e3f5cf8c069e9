// Shared by the colour, resonance and dynamics effect tests (Hive Box, Grit
// Plate, Dial Drift, Concrete Flight, Steam Lid, Ivy Creep): the
// measurements their cases share (band
// levels in dB, a spectrum's strongest peaks, the decay of a band).
#ifndef QV_TESTS_EFFECTS_COLOUR_COLOUR_H
#define QV_TESTS_EFFECTS_COLOUR_COLOUR_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/effects/EffectRig.h"

namespace qvtest {

// Both channels summed.
inline std::vector<float> both(const Rig& rig) {
  std::vector<float> s(rig.outL.size());
  for (size_t i = 0; i < s.size(); i++) s[i] = rig.outL[i] + rig.outR[i];
  return s;
}

inline double dB(double a) { return 20 * std::log10(std::max(a, 1e-12)); }

// The amplitude at freq of a Hann-windowed stretch from t0 to t1 (a sine of
// amplitude A gives about A; leakage falls off fast beyond two bins).
inline double hannBand(const std::vector<float>& x, double sr, double freq, double t0, double t1) {
  size_t a = frameAt(sr, t0, x.size()), b = frameAt(sr, t1, x.size());
  if (b <= a + 1) return 0;
  double n = double(b - a), w = 2 * M_PI * freq / sr, c = 2 * std::cos(w), s1 = 0, s2 = 0;
  for (size_t i = a; i < b; i++) {
    double hann = 0.5 - 0.5 * std::cos(2 * M_PI * double(i - a) / (n - 1));
    double s0 = hann * x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 4 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / n;
}

// The rms over segments of seg seconds of hannBand: a smooth spectrum of
// noise-driven sound.
inline double bandAvg(const std::vector<float>& x, double sr, double freq, double t0, double t1, double seg) {
  double p = 0;
  int n = 0;
  for (double t = t0; t + seg <= t1 + 1e-9; t += seg / 2, n++) {
    double a = hannBand(x, sr, freq, t, t + seg);
    p += a * a;
  }
  return n ? std::sqrt(p / n) : 0;
}

// Band levels on a log grid of frequencies (an eighth of a semitone apart,
// from segments of 0.25 s); the local maxima that stand at least
// `prominence` times above the grid points a fifth away on both sides,
// strongest first, at most `count`, returned in rising order.
inline std::vector<double> peaks(const std::vector<float>& x, double sr, double t0, double t1, double lo, double hi,
                                 int count, double prominence = 2.0) {
  const double step = std::pow(2.0, 1.0 / 96);
  std::vector<double> f, a;
  for (double q = lo; q <= hi; q *= step) {
    f.push_back(q);
    a.push_back(bandAvg(x, sr, q, t0, t1, 0.25));
  }
  const int side = 56;  // 7 semitones
  std::vector<std::pair<double, double>> found;
  for (int i = 1; i + 1 < int(f.size()); i++) {
    bool top = true;  // the largest within a semitone either side
    for (int j = std::max(0, i - 8); j <= std::min(int(f.size()) - 1, i + 8) && top; j++)
      top = a[size_t(j)] <= a[size_t(i)];
    if (!top) continue;
    double l = a[size_t(std::max(0, i - side))], r = a[size_t(std::min(int(f.size()) - 1, i + side))];
    if (a[size_t(i)] < prominence * std::max(l, r)) continue;
    found.push_back({a[size_t(i)], f[size_t(i)]});
  }
  std::sort(found.begin(), found.end(), [](auto& p, auto& q) { return p.first > q.first; });
  std::vector<double> out;
  for (auto& p : found) {
    if (int(out.size()) >= count) break;
    out.push_back(p.second);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The strongest frequency within a semitone of freq (an eighth of a
// semitone apart, from segments of 64 periods), and how far it stands above
// the weakest point there (its prominence), for spectra full of harmonics.
struct NearPeak {
  double freq = 0, prominence = 0;
};
inline NearPeak peakNear(const std::vector<float>& x, double sr, double freq, double t0, double t1) {
  NearPeak p;
  double best = -1, least = 1e30;
  const double seg = std::min(t1 - t0, 64 / freq);
  for (int k = -8; k <= 8; k++) {
    double f = freq * std::pow(2.0, k / 96.0);
    double a = bandAvg(x, sr, f, t0, t1, seg);
    if (a > best) {
      best = a;
      p.freq = f;
    }
    least = std::min(least, a);
  }
  p.prominence = best / std::max(least, 1e-30);
  return p;
}

// The component at freq measured in windows of `win` seconds from t0 to t1.
inline std::vector<double> envelope(const std::vector<float>& x, double sr, double freq, double t0, double t1,
                                    double win) {
  std::vector<double> out;
  for (double t = t0; t + win <= t1 + 1e-9; t += win) out.push_back(band(x, sr, freq, t, t + win));
  return out;
}

// What an effect's screen last drew of a waveform: read (m.wave or
// m.outWave) is wrapped so that each read the effect makes also keeps the
// analyser's whole window of that moment (window samples). After a few
// frames: the read's samples and the window, both empty when the effect
// has not read.
struct WaveRead {
  std::vector<double> drawn, window;
};
inline void watchWave(Rig& rig, const std::string& read, int window) {
  rig.run("(function () { const m = __m; const read = m." + read + "; m." + read +
          " = function spyWave(a) { const r = read.call(m, a); globalThis.__wave = [Array.from(a),"
          " Array.from(read.call(m, new Float32Array(" +
          std::to_string(window) + ")))]; return r; }; return 1; })()");
}
inline WaveRead lastWave(Rig& rig) {
  WaveRead w;
  for (int k = 0; k < 2; k++) {
    std::string text = rig.run("(globalThis.__wave ? __wave[" + std::to_string(k) + "] : []).join(' ')");
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      (k ? w.window : w.drawn).push_back(std::stod(text.substr(start, end - start)));
      start = end + 1;
    }
  }
  return w;
}
// Where in the window the drawn samples start (-1 when nowhere).
inline long drawnFrom(const WaveRead& w) {
  if (w.drawn.empty() || w.window.size() < w.drawn.size()) return -1;
  for (size_t at = w.window.size() - w.drawn.size() + 1; at-- > 0;) {
    if (std::equal(w.drawn.begin(), w.drawn.end(), w.window.begin() + long(at))) return long(at);
  }
  return -1;
}

// Plays a second of noise through a booted (probed) effect that draws drawn
// samples of a window read by read, and returns where in the window the
// drawn samples start (-1 when they are not found there); prints it with
// how old the newest drawn sample is.
inline long drawnWaveStart(Rig& rig, const FxInfo& fx, const std::string& read, size_t window, size_t drawn) {
  watchWave(rig, read, int(window));
  rig.play(noise(rig.sr, 1, 0.3f), 1);
  WaveRead w = lastWave(rig);
  EXPECT_EQ(w.drawn.size(), drawn);
  EXPECT_EQ(w.window.size(), window);
  if (w.drawn.size() != drawn || w.window.size() != window) return -1;
  long from = drawnFrom(w);
  std::printf("[measured] %s waveform: window samples %ld..%ld of %zu, the newest %.1f ms old\n", fx.title, from,
              from + long(drawn) - 1, window, 1000.0 * double(long(window) - long(drawn) - from) / rig.sr);
  return from;
}

}  // namespace qvtest

#endif
