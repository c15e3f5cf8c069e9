/*
 * Converts between WAV files and interleaved float samples, and synthesises a repeatable stereo
 * test signal. Reading passes the whole file to the decoder, then walks the RIFF chunks separately
 * to compare the frame count the file declares with the count decoded; a shortfall gives a warning
 * and the read still succeeds. Writing builds the complete header in memory before opening the
 * file, then appends the samples as little-endian floats. Failures are reported through the bool
 * result and, when the pointer is given, the error text.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "native/core/codecs/decoders.h"
#include "qvmax_audio.h"

namespace qvmax {

namespace {

// The frames a WAV file's data chunk declares (0 when it has none).
uint64_t declaredFrames(const std::string& b, unsigned bytesPerFrame) {
  // Chunks start after the 12 bytes of "RIFF", size and "WAVE"; the bound keeps the 8-byte chunk
  // header inside the file.
  for (size_t at = 12; at + 8 <= b.size();) {
    const uint32_t size = uint32_t(uint8_t(b[at + 4])) | uint32_t(uint8_t(b[at + 5])) << 8 |
                          uint32_t(uint8_t(b[at + 6])) << 16 | uint32_t(uint8_t(b[at + 7])) << 24;
    // The size is taken as written, even when it runs past the end of the file, since that is how
    // a cut shows. With 4-byte frames, 8000 bytes declare 2000 frames.
    if (b.compare(at, 4, "data") == 0) return bytesPerFrame ? size / bytesPerFrame : 0;
    // RIFF pads odd chunks to an even length: a size of 5 advances by 8 + 5 + 1 = 14.
    at += 8 + size_t(size) + (size & 1);
  }
  return 0;
}

// The bytes of one frame of a plain PCM or float WAV; 0 for other formats.
unsigned frameBytes(const std::string& b) {
  // 24 bytes are the chunk header plus the 16 bytes of basic format fields read below.
  for (size_t at = 12; at + 24 <= b.size();) {
    const uint32_t size = uint32_t(uint8_t(b[at + 4])) | uint32_t(uint8_t(b[at + 5])) << 8 |
                          uint32_t(uint8_t(b[at + 6])) << 16 | uint32_t(uint8_t(b[at + 7])) << 24;
    if (b.compare(at, 4, "fmt ") == 0) {
      const unsigned format = uint8_t(b[at + 8]) | uint8_t(b[at + 9]) << 8;
      const unsigned align = uint8_t(b[at + 20]) | uint8_t(b[at + 21]) << 8;
      // Only for PCM (1) and float (3) is the block size the size of one frame. The 0 for the rest
      // makes declaredFrames return 0, which turns the cut-short check off.
      return format == 1 || format == 3 ? align : 0;
    }
    at += 8 + size_t(size) + (size & 1);
  }
  return 0;
}

}  // namespace

bool readWav(const std::string& path, Signal& out, std::string* error, std::string* warning) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    if (error) *error = "-i " + path + " is a folder, not a file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  if (!in.good() && !in.eof()) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  if (bytes.empty()) {
    if (error) *error = path + " is empty";
    return false;
  }
  unsigned channels = 0, rate = 0;
  uint64_t frames = 0;
  float* data = qv_decode_wav(bytes.data(), bytes.size(), &channels, &rate, &frames);
  if (!data || channels == 0 || rate == 0) {
    qv_decode_free(data);
    if (error) *error = path + " is not a WAV file the decoder takes";
    return false;
  }
  // From here on nothing can be refused, so a failed read leaves the caller's signal untouched.
  // The samples are copied before the decoder's buffer is freed.
  out.channels = static_cast<int>(channels);
  out.sampleRate = rate;
  out.samples.assign(data, data + frames * channels);
  qv_decode_free(data);
  const uint64_t declared = declaredFrames(bytes, frameBytes(bytes));
  if (warning && declared > frames)
    *warning =
        path + " is cut short: " + std::to_string(frames) + " of its " + std::to_string(declared) + " frames are there";
  return true;
}

namespace {

void put16(std::string& s, uint16_t v) {
  s += char(v & 255);
  s += char(v >> 8);
}

// Lowest byte first, whatever the machine's own order.
void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; i++) s += char((v >> (8 * i)) & 255);
}

}  // namespace

bool writeWav(const std::string& path, const Signal& sig, std::string* error) {
  // Counted in 64 bits so that the limit below can catch sizes that the 32-bit header fields could
  // not hold.
  uint64_t dataBytes = static_cast<uint64_t>(sig.samples.size()) * 4;
  if (sig.channels <= 0 || sig.sampleRate <= 0 || dataBytes > 0xFFFFFF00u - 64) {
    if (error) *error = "nothing to write to " + path;
    return false;
  }
  std::string h;
  h += "RIFF";
  // The RIFF size covers all that follows it: "WAVE", the 8 + 18 byte format chunk, the 8 + 4 byte
  // fact chunk, the data header and the samples. 100 stereo frames are 800 data bytes and give
  // 850.
  put32(h, static_cast<uint32_t>(4 + 26 + 12 + 8 + dataBytes));
  h += "WAVE";
  h += "fmt ";
  // 18 bytes, not 16, because the format chunk ends with an extension length, written as 0 below.
  put32(h, 18);
  put16(h, 3);  // IEEE float
  put16(h, static_cast<uint16_t>(sig.channels));
  uint32_t rate = static_cast<uint32_t>(std::lround(sig.sampleRate));
  put32(h, rate);
  put32(h, rate * 4 * static_cast<uint32_t>(sig.channels));
  put16(h, static_cast<uint16_t>(4 * sig.channels));
  put16(h, 32);
  put16(h, 0);
  h += "fact";
  put32(h, 4);
  // Counts frames, not single samples: 100 for 100 stereo frames.
  put32(h, static_cast<uint32_t>(sig.frames()));
  h += "data";
  put32(h, static_cast<uint32_t>(dataBytes));
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  bool ok = fwrite(h.data(), 1, h.size(), f) == h.size();
  // samples in little-endian order, which is the machine's own here
  for (float v : sig.samples) {
    uint32_t u;
    memcpy(&u, &v, 4);
    unsigned char b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    // After the first failed write the remaining ones are skipped.
    ok = ok && fwrite(b, 1, 4, f) == 4;
  }
  // fclose stands first so that it runs even after a failure; it also flushes, so a full disk may
  // show only here.
  ok = fclose(f) == 0 && ok;
  if (!ok && error) *error = "cannot write " + path;
  return ok;
}

Signal defaultSignal(double sampleRate, double seconds) {
  Signal s;
  s.channels = 2;
  s.sampleRate = sampleRate;
  // Negative lengths give an empty signal; 4 s at 48000 Hz give 192000 frames.
  size_t frames = static_cast<size_t>(std::max(0.0, seconds) * sampleRate);
  s.samples.assign(frames * 2, 0.0f);
  const double beat = 0.5;  // 120 BPM
  const double chord[] = {220.0, 261.63, 329.63, 440.0};
  uint32_t noise = 22222;
  for (size_t i = 0; i < frames; i++) {
    double t = static_cast<double>(i) / sampleRate;
    // The fixed seed and the 32-bit wraparound make the noise identical on every run.
    noise = noise * 1664525u + 1013904223u;
    // The upper 24 bits, 0 to 16777215, map to -1 up to just below 1.
    double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;

    // kick on every beat: a falling sine with a fast decay
    double tb = std::fmod(t, beat);
    // The bracket is the integral of 50 + 70 * exp(-tb / 0.03), so the pitch falls smoothly from
    // 120 Hz towards 50 Hz.
    double kick = std::sin(2 * M_PI * (50 * tb + 70 * 0.03 * (1 - std::exp(-tb / 0.03)))) * std::exp(-tb / 0.12);
    // snare on the off-beats of each second: noise and a body tone
    double ts = std::fmod(t + 0.5, 1.0);
    // ts returns to 0 at 0.5 s, 1.5 s and so on, which is where the snare strikes.
    double snare = (0.6 * white + 0.4 * std::sin(2 * M_PI * 185 * ts)) * std::exp(-ts / 0.07);
    // hats on eighths between: short noise clicks
    double th = std::fmod(t + 0.125, 0.25);
    double hat = white * std::exp(-th / 0.012);
    // a held chord, fading in over the first half second
    double pad = 0;
    for (double f : chord) pad += std::sin(2 * M_PI * f * t + f);
    pad *= 0.05 * std::min(1.0, t / 0.5);

    double mid = 0.55 * kick + 0.3 * snare + pad;
    // The weights can add up to about 1.19, hence the clamp. Only the hat's share differs between
    // left and right.
    s.samples[2 * i] = static_cast<float>(std::clamp(mid + 0.14 * hat, -0.95, 0.95));
    s.samples[2 * i + 1] = static_cast<float>(std::clamp(mid + 0.08 * hat, -0.95, 0.95));
  }
  return s;
}

}  // namespace qvmax
