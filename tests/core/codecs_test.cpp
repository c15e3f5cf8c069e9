// Codecs: audio files decoded through __qv.decode, base64 and UTF-8. The
// audio files are made here: 16-bit WAV and 24-bit FLAC (verbatim frames)
// are written by hand, MP3 as silent MPEG-1 Layer III frames.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "native/core/codecs/Base64.h"
#include "tests/core/PageTest.h"

using qvtest::Files;
using qvtest::Page;

namespace {

using Bytes = std::string;

void le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b += char((v >> (8 * i)) & 0xFF);
}

// A PCM WAV file; sample(c, i) gives the 16-bit value of channel c, frame i.
template <typename F>
Bytes wav16(int channels, int rate, int frames, F sample) {
  Bytes data;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) le(data, uint16_t(int16_t(sample(c, i))), 2);
  Bytes b = "RIFF";
  le(b, uint32_t(36 + data.size()), 4);
  b += "WAVEfmt ";
  le(b, 16, 4);
  le(b, 1, 2);  // PCM
  le(b, channels, 2);
  le(b, rate, 4);
  le(b, rate * channels * 2, 4);
  le(b, channels * 2, 2);
  le(b, 16, 2);
  b += "data";
  le(b, uint32_t(data.size()), 4);
  return b + data;
}

// Writes bits most significant first, as FLAC wants them.
struct Bits {
  Bytes out;
  int used = 0;  // bits used in the last byte
  void put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) out += '\0';
      if ((v >> i) & 1) out.back() = char(uint8_t(out.back()) | (0x80 >> used));
      used = (used + 1) & 7;
    }
  }
};

uint8_t crc8(const Bytes& b, size_t from) {
  uint8_t crc = 0;
  for (size_t i = from; i < b.size(); ++i) {
    crc ^= uint8_t(b[i]);
    for (int k = 0; k < 8; ++k) crc = uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

uint16_t crc16(const Bytes& b, size_t from) {
  uint16_t crc = 0;
  for (size_t i = from; i < b.size(); ++i) {
    crc ^= uint16_t(uint8_t(b[i]) << 8);
    for (int k = 0; k < 8; ++k) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

// A stereo 24-bit, 48 kHz FLAC file of verbatim frames of `block` frames.
template <typename F>
Bytes flac24(int frames, int block, F sample) {
  Bits b;
  b.out = "fLaC";
  b.put(1, 1);  // last metadata block
  b.put(0, 7);  // STREAMINFO
  b.put(34, 24);
  b.put(block, 16);
  b.put(block, 16);
  b.put(0, 24);
  b.put(0, 24);
  b.put(48000, 20);
  b.put(2 - 1, 3);
  b.put(24 - 1, 5);
  b.put(uint64_t(frames), 36);
  b.put(0, 64);
  b.put(0, 64);  // no MD5
  for (int start = 0, index = 0; start < frames; start += block, ++index) {
    int n = std::min(block, frames - start);
    size_t head = b.out.size();
    b.put(0xFFF8, 16);  // sync, fixed block size
    b.put(0x7, 4);      // block size: 16 bits at the end of the header
    b.put(0xA, 4);      // 48 kHz
    b.put(0x1, 4);      // left, right
    b.put(0x6, 3);      // 24 bits per sample
    b.put(0, 1);
    b.put(uint64_t(index), 8);  // frame number (below 128: one byte)
    b.put(uint64_t(n - 1), 16);
    b.put(crc8(b.out, head), 8);
    for (int c = 0; c < 2; ++c) {
      b.put(0x02, 8);  // verbatim subframe, no wasted bits
      for (int i = 0; i < n; ++i) b.put(uint32_t(sample(c, start + i)) & 0xFFFFFF, 24);
    }
    b.put(crc16(b.out, head), 16);
  }
  return b.out;
}

// Silent MPEG-1 Layer III frames at 128 kbit/s and 44.1 kHz: a header and
// all-zero side information, which decodes to silence.
Bytes silentMp3(int frames, bool stereo) {
  Bytes frame(417, '\0');
  frame[0] = char(0xFF);
  frame[1] = char(0xFB);  // MPEG-1, Layer III, no CRC
  frame[2] = char(0x90);  // 128 kbit/s, 44.1 kHz, no padding
  frame[3] = char(stereo ? 0x00 : 0xC0);
  Bytes b;
  for (int i = 0; i < frames; ++i) b += frame;
  return b;
}

// A page global holding the bytes as an ArrayBuffer.
void putBytes(qvcore::Core& core, const char* name, const Bytes& bytes) {
  JSValue global = JS_GetGlobalObject(core.ctx);
  JS_SetPropertyStr(core.ctx, global, name,
                    JS_NewArrayBufferCopy(core.ctx, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  JS_FreeValue(core.ctx, global);
}

// The decoded samples as a JSON array of channel arrays, rounded to the
// given scale so they compare as integers.
const char* kShape = "(r => r === null ? 'null' : [r.ch, r.len, r.sr, r.pcm.byteLength].join(','))";

}  // namespace

PAGE_TEST(Decode, Wav16MonoStereoAndSixChannels) {
  Files files;
  Page page(files);
  putBytes(*page.core, "mono", wav16(1, 22050, 100, [](int, int i) { return i * 300 - 15000; }));
  putBytes(*page.core, "six", wav16(6, 48000, 50, [](int c, int i) { return c * 1000 + i; }));
  EXPECT_EQ(page.run(std::string(kShape) + "(__qv.decode(mono))"), "1,100,22050,400");
  EXPECT_EQ(page.run("Object.keys(__qv.decode(mono)).join(',')"), "pcm,ch,len,sr");
  EXPECT_EQ(page.run("const m = new Float32Array(__qv.decode(mono).pcm);"
                     "[m[0] * 32768, m[1] * 32768, m[99] * 32768].join(',')"),
            "-15000,-14700,14700");
  // Six channels keep the first two, planar.
  EXPECT_EQ(page.run(std::string(kShape) + "(__qv.decode(six))"), "2,50,48000,400");
  EXPECT_EQ(page.run("const s = new Float32Array(__qv.decode(six).pcm);"
                     "[s[0], s[49], s[50], s[99]].map(v => Math.round(v * 32768)).join(',')"),
            "0,49,1000,1049");
}

PAGE_TEST(Decode, Flac24Stereo) {
  Files files;
  Page page(files);
  auto sample = [](int c, int i) { return (c ? -1 : 1) * ((i * 40503) % 8000000) + c * 7; };
  putBytes(*page.core, "flac", flac24(5000, 1152, sample));
  ASSERT_EQ(page.run(std::string(kShape) + "(__qv.decode(flac))"), "2,5000,48000,40000");
  page.run("globalThis.f = new Float32Array(__qv.decode(flac).pcm);");
  for (int i : {0, 1, 1151, 1152, 4999}) {
    for (int c = 0; c < 2; ++c) {
      double got = std::stod(page.run("f[" + std::to_string(c * 5000 + i) + "]"));
      EXPECT_NEAR(got * 8388608.0, sample(c, i), 1e-3) << c << " " << i;
    }
  }
}

PAGE_TEST(Decode, SilentMp3Frames) {
  Files files;
  Page page(files);
  for (bool stereo : {false, true}) {
    putBytes(*page.core, "mp3", silentMp3(30, stereo));
    std::string shape = page.run(
        "(r => [r.ch, r.sr, r.len % 1152, r.len > 0,"
        " new Float32Array(r.pcm).every(v => v === 0)].join(','))(__qv.decode(mp3))");
    EXPECT_EQ(shape, stereo ? "2,44100,0,true,true" : "1,44100,0,true,true");
  }
}

PAGE_TEST(Decode, Mp3OfATone) {
  // Needs an encoder on the machine; the silent frames above always run.
  if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "no MP3 encoder (lame) here";
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qv-core-mp3-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    Bytes tone = wav16(2, 44100, 44100, [](int, int i) { return int(12000 * std::sin(i * 2 * M_PI * 440 / 44100)); });
    std::FILE* f = std::fopen((dir / "tone.wav").c_str(), "wb");
    std::fwrite(tone.data(), 1, tone.size(), f);
    std::fclose(f);
  }
  std::string cmd = "lame --quiet -b 128 '" + (dir / "tone.wav").string() + "' '" + (dir / "tone.mp3").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Bytes mp3 = qvtest::slurp((dir / "tone.mp3").string());
  fs::remove_all(dir);
  Files files;
  Page page(files);
  putBytes(*page.core, "mp3", mp3);
  EXPECT_EQ(page.run("const r = __qv.decode(mp3); const s = new Float32Array(r.pcm);"
                     "let e = 0; for (const v of s) e += v * v;"
                     "[r.ch, r.sr, r.len >= 44100, Math.sqrt(e / s.length) > 0.2].join(',')"),
            "2,44100,true,true");
}

PAGE_TEST(Decode, ShortUnknownAndWrongArgumentsGiveNull) {
  Files files;
  Page page(files);
  Bytes wav = wav16(1, 8000, 10, [](int, int i) { return i; });
  Bytes rifx = wav;
  rifx[3] = 'X';  // big-endian WAV: goes to the MP3 decoder, which refuses it
  putBytes(*page.core, "short", Bytes(15, 'R'));
  putBytes(*page.core, "junk", Bytes("0123456789abcdef"));
  putBytes(*page.core, "rifx", rifx);
  putBytes(*page.core, "cut", wav.substr(0, 20));
  putBytes(*page.core, "empty", wav16(2, 8000, 0, [](int, int) { return 0; }));
  putBytes(*page.core, "wav", wav);
  const char* cases[] = {
      "__qv.decode(short)",
      "__qv.decode(junk)",
      "__qv.decode(rifx)",
      "__qv.decode(cut)",
      "__qv.decode(empty)",
      "__qv.decode()",
      "__qv.decode('RIFF....WAVEfmt ')",
      "__qv.decode(new Uint8Array(wav))",
      "(b => (b.transfer(), __qv.decode(b)))(wav.slice(0))",  // detached
  };
  for (const char* c : cases) EXPECT_EQ(page.run(c), "null") << c;
  EXPECT_TRUE(page.lines.empty());
}

TEST(Base64, EncodeAndLenientDecode) {
  const struct {
    Bytes raw, text;
  } cases[] = {
      {"", ""},
      {"a", "YQ=="},
      {"ab", "YWI="},
      {"abc", "YWJj"},
      {"abcd", "YWJjZA=="},
      {Bytes("\0\xff\xfe", 3), "AP/+"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qvcore::base64(reinterpret_cast<const uint8_t*>(c.raw.data()), c.raw.size()), c.text) << c.text;
    std::vector<uint8_t> back = qvcore::unbase64(c.text);
    EXPECT_EQ(Bytes(back.begin(), back.end()), c.raw) << c.text;
  }
  const struct {
    const char* text;
    Bytes raw;
  } lenient[] = {{"YW Jj", "abc"}, {"YQ", "a"}, {"Y", ""}, {"YWI", "ab"}, {"Y=Q=", "a"}, {"Y\nW\tJ*j", "abc"}};
  for (const auto& c : lenient) {
    std::vector<uint8_t> back = qvcore::unbase64(c.text);
    EXPECT_EQ(Bytes(back.begin(), back.end()), c.raw) << c.text;
  }
  // Every byte value survives a round trip.
  Bytes all;
  for (int i = 0; i < 256; ++i) all += char(i);
  std::string text = qvcore::base64(reinterpret_cast<const uint8_t*>(all.data()), all.size());
  std::vector<uint8_t> back = qvcore::unbase64(text);
  EXPECT_EQ(Bytes(back.begin(), back.end()), all);
}

PAGE_TEST(Base64, PageNativesBtoaAtobUtf8) {
  Files files;
  Page page(files);
  const struct {
    const char* src;
    const char* result;
  } cases[] = {
      {"__qv.btoa('abc')", "YWJj"},
      {"__qv.btoa('\\u00e9')", "6Q=="},
      {"__qv.btoa('\\u20ac')", ""},
      {"__qv.btoa('a\\u0100b')", "YQBi"},  // U+0100 folds to its low eight bits
      {"__qv.btoa()", ""},
      {"__qv.btoa(12)", "MTI="},
      {"__qv.atob('YW Jj')", "abc"},
      {"__qv.atob('YQ')", "a"},
      {"__qv.atob('Y')", ""},
      {"__qv.atob('6Q==') === '\\u00e9'", "true"},
      {"__qv.atob('AP8=').split('').map(c => c.charCodeAt(0)).join(',')", "0,255"},
      {"let s = ''; for (let i = 0; i < 256; i++) s += String.fromCharCode(i);"
       "__qv.atob(__qv.btoa(s)) === s",
       "true"},
      {"Array.from(new Uint8Array(__qv.utf8('\\u00e9'))).join(',')", "195,169"},
      {"Array.from(new Uint8Array(__qv.utf8('a\\u20ac\\u{1F3B5}'))).join(',')", "97,226,130,172,240,159,142,181"},
      {"__qv.utf8().byteLength", "0"},
      {"__qv.utf8('x') instanceof ArrayBuffer", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(page.run(c.src), c.result) << c.src;
  // A text whose conversion throws is reported and read as "".
  EXPECT_EQ(page.run("__qv.btoa({ toString() { throw new Error('x') } })"), "");
  ASSERT_EQ(page.lines.size(), 1u);
  EXPECT_EQ(page.lines[0].rfind("btoa: Error: x", 0), 0u);
}
