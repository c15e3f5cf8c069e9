// One small proof per third-party library that our build really links it
// and that it behaves the way the rest of the code relies on.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <plutovg.h>
#include <quickjs.h>

#include "native/core/codecs/decoders.h"

namespace {

// Reads the whole file unchanged, with binary mode preventing newline translation. A file that
// cannot be opened gives an empty string, so callers check the size.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --- QuickJS-ng ------------------------------------------------------------

std::string evalToString(JSContext* ctx, JSValue v) {
  // Takes over v and frees it, so callers must not use it afterwards. The text is copied before
  // JS_FreeCString releases it; a failed conversion returns an empty string.
  const char* s = JS_ToCString(ctx, v);
  std::string out = s ? s : "";
  JS_FreeCString(ctx, s);
  JS_FreeValue(ctx, v);
  return out;
}

TEST(QuickJs, EvaluatesWithEightMiBStackLimit) {
  JSRuntime* rt = JS_NewRuntime();
  JS_SetMaxStackSize(rt, 8u << 20);
  JSContext* ctx = JS_NewContext(rt);
  const char src[] = "[1, 2, 3].map(x => x * 2).join(',')";
  // The length leaves out the closing zero, but QuickJS needs that zero to be present right after
  // the source.
  JSValue v = JS_Eval(ctx, src, sizeof src - 1, "<smoke>", JS_EVAL_TYPE_GLOBAL);
  ASSERT_FALSE(JS_IsException(v));
  EXPECT_EQ(evalToString(ctx, v), "2,4,6");
  JS_FreeContext(ctx);
  JS_FreeRuntime(rt);
}

TEST(QuickJs, BytecodeWrittenInOneRuntimeRunsInAnother) {
  JSRuntime* rt1 = JS_NewRuntime();
  JSContext* c1 = JS_NewContext(rt1);
  const char src[] = "globalThis.answer = (function f(n) { return n < 2 ? n : f(n-1) + f(n-2); })(10);";
  // COMPILE_ONLY returns the compiled script without running it, so answer is not set in the first
  // runtime.
  JSValue fn = JS_Eval(c1, src, sizeof src - 1, "fib.js", JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
  ASSERT_FALSE(JS_IsException(fn));
  size_t len = 0;
  uint8_t* buf = JS_WriteObject(c1, &len, fn, JS_WRITE_OBJ_BYTECODE);
  ASSERT_NE(buf, nullptr);
  // The bytes are copied out because buf comes from the first context's allocator and must go back
  // to it before that context and its runtime are freed.
  std::vector<uint8_t> bytes(buf, buf + len);
  js_free(c1, buf);
  JS_FreeValue(c1, fn);
  JS_FreeContext(c1);
  JS_FreeRuntime(rt1);

  JSRuntime* rt2 = JS_NewRuntime();
  JSContext* c2 = JS_NewContext(rt2);
  JSValue loaded = JS_ReadObject(c2, bytes.data(), bytes.size(), JS_READ_OBJ_BYTECODE);
  ASSERT_FALSE(JS_IsException(loaded));
  // JS_EvalFunction takes over loaded, so only its result is freed here. Running the script sets
  // answer to f(10), which is 55.
  JSValue r = JS_EvalFunction(c2, loaded);
  ASSERT_FALSE(JS_IsException(r));
  JS_FreeValue(c2, r);
  const char get[] = "String(answer)";
  EXPECT_EQ(evalToString(c2, JS_Eval(c2, get, sizeof get - 1, "<get>", JS_EVAL_TYPE_GLOBAL)), "55");
  JS_FreeContext(c2);
  JS_FreeRuntime(rt2);
}

// --- plutovg ---------------------------------------------------------------

TEST(Plutovg, FilledRectangleReadsBackPremultipliedArgb) {
  plutovg_surface_t* s = plutovg_surface_create(8, 8);
  plutovg_canvas_t* c = plutovg_canvas_create(s);
  plutovg_canvas_set_rgba(c, 1, 0, 0, 1);
  plutovg_canvas_rect(c, 0, 0, 4, 8);
  plutovg_canvas_fill(c);
  plutovg_canvas_set_rgba(c, 0, 0, 1, 0.5);
  plutovg_canvas_rect(c, 4, 0, 4, 8);
  plutovg_canvas_fill(c);
  const uint32_t* px = reinterpret_cast<const uint32_t*>(plutovg_surface_get_data(s));
  EXPECT_EQ(plutovg_surface_get_stride(s), 8 * 4);
  // The stride of 32 bytes equals eight 32-bit pixels, so row * 8 + column finds a pixel: this one
  // is row 2, column 1, in the red half.
  EXPECT_EQ(px[2 * 8 + 1], 0xFFFF0000u);  // opaque red
  const uint32_t half = px[2 * 8 + 6];    // half-transparent blue, premultiplied
  EXPECT_NEAR(int(half >> 24), 128, 1);
  EXPECT_EQ((half >> 16) & 0xFF, 0u);
  // Premultiplied blue is 1 * 0.5 * 255, about 128, the same as alpha; without premultiplying it
  // would be 255. The tolerance of 1 allows either rounding of 127.5.
  EXPECT_NEAR(int(half & 0xFF), 128, 1);
  EXPECT_EQ(px[7 * 8 + 0], 0xFFFF0000u);
  plutovg_canvas_destroy(c);
  plutovg_surface_destroy(s);
}

TEST(Plutovg, FontFromMemoryMeasuresText) {
  for (const char* name : {"bricolage-600-semi.ttf", "bricolage-800.ttf", "space-mono-latin-400-normal.ttf",
                           "space-mono-latin-700-normal.ttf", "instrument-serif-italic.ttf"}) {
    SCOPED_TRACE(name);
    std::string bytes = readFile(std::string(QV_FONT_DIR) + "/" + name);
    ASSERT_GT(bytes.size(), 1000u);
    // The face reads from the caller's bytes and no destroy callback is given, so bytes must stay
    // alive and unchanged until the face is destroyed.
    plutovg_font_face_t* face =
        plutovg_font_face_load_from_data(bytes.data(), unsigned(bytes.size()), 0, nullptr, nullptr);
    ASSERT_NE(face, nullptr);
    const float one = plutovg_font_face_text_extents(face, 20, "M", 1, PLUTOVG_TEXT_ENCODING_UTF8, nullptr);
    const float many = plutovg_font_face_text_extents(face, 20, "MMMM", 4, PLUTOVG_TEXT_ENCODING_UTF8, nullptr);
    EXPECT_GT(one, 5.0f);
    // Four equal letters must measure four times one letter, which shows that the width is the
    // plain sum of the advances.
    EXPECT_NEAR(many, 4 * one, 0.01f);
    plutovg_font_face_destroy(face);
  }
}

// --- decoders ---------------------------------------------------------------

void put16(std::string& s, uint32_t v) {
  // Low byte first, as WAV files store numbers: 0x1234 is written as 34 12.
  s += char(v & 0xFF);
  s += char((v >> 8) & 0xFF);
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// Builds a 16-bit PCM WAV file in memory. The RIFF size counts what follows it: 4 bytes for WAVE,
// 24 for the format chunk, 8 for the data chunk's header, then the samples. Six samples make 12
// data bytes, a size field of 48 and a file of 56 bytes.
std::string wav16(const std::vector<int16_t>& interleaved, unsigned channels, unsigned rate) {
  std::string s = "RIFF";
  const uint32_t data = uint32_t(interleaved.size() * 2);
  put32(s, 36 + data);
  s += "WAVEfmt ";
  put32(s, 16);
  put16(s, 1);
  put16(s, channels);
  put32(s, rate);
  // Bytes per second, then bytes per frame: 44100 Hz stereo gives 176400 and 4.
  put32(s, rate * channels * 2);
  put16(s, channels * 2);
  put16(s, 16);
  s += "data";
  put32(s, data);
  for (int16_t v : interleaved) put16(s, uint16_t(v));
  return s;
}

TEST(Decoders, Wav16DecodesToTheSamplesWritten) {
  const std::vector<int16_t> in = {0, 16384, -16384, 32767, -32768, 8192};
  const std::string file = wav16(in, 2, 44100);
  unsigned ch = 0, sr = 0;
  uint64_t frames = 0;
  float* out = qv_decode_wav(file.data(), file.size(), &ch, &sr, &frames);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ch, 2u);
  EXPECT_EQ(sr, 44100u);
  ASSERT_EQ(frames, 3u);
  // Six interleaved values in two channels make three frames. Dividing by 32768 maps 16384 to 0.5
  // and -32768 to exactly -1.
  for (size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(out[i], in[i] / 32768.0f) << i;
  qv_decode_free(out);
}

// A FLAC stream built by hand: STREAMINFO and one frame of VERBATIM
// subframes, so the decoder is checked without an encoder.
struct BitWriter {
  // Only completed bytes are in bytes; acc holds the n bits still waiting, 0 to 7 of them between
  // calls. Code that appends to bytes directly must do so while n is 0.
  std::string bytes;
  uint32_t acc = 0;
  int n = 0;
  void put(uint64_t v, int bits) {
    // Highest bit first, as FLAC orders its fields: put(5, 3) writes 1, 0, 1.
    for (int i = bits - 1; i >= 0; --i) {
      acc = (acc << 1) | uint32_t((v >> i) & 1);
      if (++n == 8) {
        bytes += char(acc);
        acc = 0;
        n = 0;
      }
    }
  }
};

// CRC-8 with polynomial 0x07 and start value 0, as FLAC uses for frame headers. For the single
// byte 0x01, seven shifts reach 0x80 and the eighth gives 0x07.
uint8_t crc8(const std::string& s) {
  uint8_t c = 0;
  for (unsigned char b : s) {
    c ^= b;
    for (int i = 0; i < 8; ++i) c = uint8_t((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
  }
  return c;
}

uint16_t crc16(const std::string& s) {
  uint16_t c = 0;
  for (unsigned char b : s) {
    // The byte enters at the top of the 16-bit register, because the bits leave from the high end.
    c ^= uint16_t(b << 8);
    for (int i = 0; i < 8; ++i) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x8005 : c << 1);
  }
  return c;
}

// Puts all samples into a single frame, so their number must fit the 16-bit block size fields. The
// STREAMINFO fields add up to 144 bits, 18 bytes, and the 16 zero bytes of the MD5 complete the 34
// announced in the block header.
std::string flac24Mono(const std::vector<int32_t>& samples, unsigned rate) {
  const unsigned n = unsigned(samples.size());
  BitWriter info;
  info.put(n, 16);
  info.put(n, 16);  // min/max block size
  info.put(0, 24);
  info.put(0, 24);  // min/max frame size unknown
  info.put(rate, 20);
  // Channels and bits per sample are stored minus one: 0 means mono, 23 means 24 bits.
  info.put(0, 3);
  info.put(23, 5);
  info.put(n, 36);
  for (int i = 0; i < 16; ++i) info.put(0, 8);  // no MD5
  std::string s = "fLaC";
  s += char(0x80);
  s += char(0);
  s += char(0);
  s += char(34);  // last block, STREAMINFO, 34 bytes
  s += info.bytes;

  BitWriter f;
  f.put(0x3FFE, 14);
  f.put(0, 1);
  f.put(0, 1);  // sync, reserved, fixed block size
  f.put(7, 4);  // block size: 16-bit (n-1) after the header
  f.put(0, 4);  // sample rate from STREAMINFO
  f.put(0, 4);  // mono
  f.put(6, 3);  // 24 bits per sample
  f.put(0, 1);
  f.put(0, 8);  // frame number 0 (UTF-8 coded)
  f.put(n - 1, 16);
  // The header fields so far fill exactly 56 bits, so the checksum covers seven whole bytes and
  // can be appended directly.
  f.bytes += char(crc8(f.bytes));
  f.put(0, 1);
  f.put(1, 6);
  f.put(0, 1);  // VERBATIM subframe, no wasted bits
  // The mask keeps the low 24 bits of the two's complement value: -8000000 becomes 0x85EE00.
  for (int32_t v : samples) f.put(uint32_t(v) & 0xFFFFFF, 24);
  if (f.n) f.put(0, 8 - f.n);
  // This checksum covers the whole frame from the sync code on, including the header's CRC-8, and
  // is stored high byte first, unlike the numbers in the WAV file.
  const uint16_t crc = crc16(f.bytes);
  f.bytes += char(crc >> 8);
  f.bytes += char(crc & 0xFF);
  return s + f.bytes;
}

TEST(Decoders, Flac24DecodesToTheSamplesWritten) {
  std::vector<int32_t> in;
  // The samples run from -8000000 to 7500000, inside the 24-bit range that ends at 8388607; the
  // first decodes to about -0.9537.
  for (int i = 0; i < 32; ++i) in.push_back((i - 16) * 500000);
  const std::string file = flac24Mono(in, 48000);
  unsigned ch = 0, sr = 0;
  uint64_t frames = 0;
  float* out = qv_decode_flac(file.data(), file.size(), &ch, &sr, &frames);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ch, 1u);
  EXPECT_EQ(sr, 48000u);
  ASSERT_EQ(frames, in.size());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i] / 8388608.0, 1e-6) << i;
  qv_decode_free(out);
}

// --- libcurl ----------------------------------------------------------------

TEST(Curl, EasyHandleTakesTheOptionsTheUpdaterUses) {
  // Global setup comes before the first handle, and the cleanup at the end runs in reverse order.
  // No transfer is started: the test only checks that the options are accepted.
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* h = curl_easy_init();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_URL, "https://localhost/x.json"), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 15L), CURLE_OK);
  // Together with the next option this ends a transfer that stays below 1 byte per second for 30
  // seconds, without limiting the total time of a slow one. The L suffixes matter because curl
  // reads numeric options as long.
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L), CURLE_OK);
  EXPECT_EQ(curl_easy_setopt(h, CURLOPT_USERAGENT, "QuivernEffects-Live/1"), CURLE_OK);
  curl_easy_cleanup(h);
  curl_global_cleanup();
}

}  // namespace
