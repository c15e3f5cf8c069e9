// What the bridge builds for the engine before it hands anything over: the
// interned names, 16-bit channel decoding, wave tables, IIR coefficient sets,
// buffers and the noise impulse. The expensive work happens here, on the
// worker thread, so the audio thread only ever swaps pointers.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "native/core/audio/AudioBridge.h"
#include "native/core/codecs/Base64.h"

namespace qvcore {

const char* staticName(const std::string& name) {
  static const char* const kNames[] = {"sine",     "square",    "sawtooth", "triangle", "lowpass",  "highpass",
                                       "bandpass", "notch",     "allpass",  "peaking",  "lowshelf", "highshelf",
                                       "loop",     "loopStart", "loopEnd",  "fftSize",  "normalize"};
  for (const char* known : kNames)
    if (name == known) return known;
  return "";
}

std::vector<float> decode16(const std::string& text, double scale, int n) {
  const std::vector<uint8_t> bytes = unbase64(text);
  const size_t m = bytes.size() / 2;  // an odd last byte is ignored
  const size_t a = (n > 0 && size_t(n) < m) ? size_t(n) : m;
  std::vector<float> out(std::max<size_t>(a, 1), 0.0f);
  for (size_t i = 0; i < a; ++i) {
    const int16_t v = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    out[i] = floatOf(double(v) / 32767.0 * scale);
  }
  return out;
}

namespace {

constexpr int kLevel = qv::WaveTable::kLevelLength;  // 2048, a power of two

// cos and sin of 2πi/2048, filled once.
struct Trig {
  std::array<double, kLevel> cos, sin;
  Trig() {
    for (int i = 0; i < kLevel; ++i) {
      const double x = 2.0 * 3.14159265358979323846 * i / kLevel;
      cos[size_t(i)] = std::cos(x);
      sin[size_t(i)] = std::sin(x);
    }
  }
};

}  // namespace

std::unique_ptr<qv::WaveTable> buildWave(const std::vector<double>& re, const std::vector<double>& im, bool normalize) {
  const size_t n = std::max(re.size(), im.size());
  if (n < 2) return nullptr;
  const int N = int(std::min<size_t>(n, size_t(kMaxHarmonics)));
  auto coef = [](const std::vector<double>& v, int k) {
    return size_t(k) < v.size() && std::isfinite(v[size_t(k)]) ? v[size_t(k)] : 0.0;
  };

  auto wave = std::make_unique<qv::WaveTable>();
  // Richest level first, halving down to one harmonic.
  int h = N - 1;
  wave->harmonics.push_back(h);
  while (h > 1) {
    h = h > 512 ? 512 : h / 2;
    wave->harmonics.push_back(h);
  }
  wave->tables.assign(wave->harmonics.size() * size_t(kLevel), 0.0f);

  static const Trig trig;
  for (size_t level = 0; level < wave->harmonics.size(); ++level) {
    float* t = wave->tables.data() + level * size_t(kLevel);
    for (int k = 1; k <= wave->harmonics[level]; ++k) {
      const double a = coef(re, k), b = coef(im, k);
      if (a == 0.0 && b == 0.0) continue;
      for (int i = 0; i < kLevel; ++i) {
        const size_t j = size_t(k * i) & size_t(kLevel - 1);
        t[i] += float(a * trig.cos[j] + b * trig.sin[j]);
      }
    }
  }

  float peak = 0.0f;
  for (int i = 0; i < kLevel; ++i) peak = std::max(peak, std::fabs(wave->tables[size_t(i)]));
  if (normalize && peak > 0.0f) {
    const float gain = float(1.0 / peak);
    for (float& s : wave->tables) s *= gain;
  }
  return wave;
}

std::unique_ptr<qv::IIRCoefs> buildIIR(const std::vector<double>& ff, const std::vector<double>& fb) {
  if (ff.empty() || fb.empty() || ff.size() > kMaxIIRCoefs || fb.size() > kMaxIIRCoefs) return nullptr;
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  const double a0 = finite(fb[0]);
  if (a0 == 0.0) return nullptr;
  auto coefs = std::make_unique<qv::IIRCoefs>();
  for (double v : ff) coefs->feedforward.push_back(finite(v) / a0);
  for (double v : fb) coefs->feedback.push_back(finite(v) / a0);
  return coefs;
}

std::unique_ptr<qv::Buffer> newBuffer(int channels, int32_t frames, double sampleRate) {
  auto b = std::make_unique<qv::Buffer>();
  b->channels = channels == 2 ? 2 : 1;
  b->frames = std::clamp(frames, 1, kMaxFrames);
  b->sampleRate = sampleRate;
  for (int c = 0; c < b->channels; ++c) b->data[size_t(c)].assign(size_t(b->frames), 0.0f);
  b->refcount = 1;
  return b;
}

std::unique_ptr<qv::Buffer> buildImpulse(int32_t id, int32_t frames, double sampleRate, double decay) {
  auto b = newBuffer(2, frames, sampleRate);
  // A xorshift generator stuck at 0 would give a constant instead of
  // noise; the one id whose seed mixes to 0 starts from the mixing constant.
  uint32_t x = (uint32_t(id) * 0x9E3779B1u) ^ 0x92D68CA2u;
  if (x == 0) x = 0x92D68CA2u;
  // A negative decay would make the tail grow towards infinity at its end.
  const float d = float(std::max(decay, 0.0));
  const float n = float(b->frames);
  for (int c = 0; c < 2; ++c) {
    float* s = b->data[size_t(c)].data();
    for (int32_t i = 0; i < b->frames; ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const float noise = float(x) * (1.0f / 2147483648.0f) - 1.0f;
      // With frames at most 2^24, i and n are exact floats and 1 - i/n stays
      // above 0, so the envelope lies in 0..1.
      const float envelope = powf(1.0f - float(i) / n, d);
      s[i] = envelope * noise;
    }
  }
  return b;
}

void releaseBuffer(qv::Buffer* buffer) {
  if (!buffer) return;
  if (buffer->refcount-- <= 1) delete buffer;
}

}  // namespace qvcore
