// The codec natives of the page: audio file decoding, base64 and UTF-8.
// None of them throws; what cannot be decoded gives null.
#include "native/core/codecs/Codecs.h"

#include <cstring>

#include "native/core/Core.h"
#include "native/core/codecs/Base64.h"
#include "native/core/codecs/decoders.h"
#include "native/core/page/Natives.h"
#include "native/core/page/Values.h"

namespace qvcore {

// Frames of interleaved float samples, as the three decoders give them.
struct Decoded {
  float* samples = nullptr;
  unsigned channels = 0;
  unsigned sampleRate = 0;
  uint64_t frames = 0;
};

static Decoded decodeFile(const uint8_t* data, size_t size) {
  Decoded d;
  if (std::memcmp(data, "RIFF", 4) == 0)
    d.samples = qv_decode_wav(data, size, &d.channels, &d.sampleRate, &d.frames);
  else if (std::memcmp(data, "fLaC", 4) == 0)
    d.samples = qv_decode_flac(data, size, &d.channels, &d.sampleRate, &d.frames);
  else
    d.samples = qv_decode_mp3(data, size, &d.channels, &d.sampleRate, &d.frames);
  return d;
}

static JSValue js_decode(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  if (argc < 1 || !JS_IsArrayBuffer(argv[0])) return JS_NULL;
  size_t size = 0;
  const uint8_t* data = JS_GetArrayBuffer(ctx, &size, argv[0]);
  if (!data) {  // a detached buffer: nothing to decode
    if (JS_HasException(ctx)) JS_FreeValue(ctx, JS_GetException(ctx));
    return JS_NULL;
  }
  if (size < 16) return JS_NULL;
  Decoded d = decodeFile(data, size);
  if (!d.samples) return JS_NULL;
  unsigned ch = d.channels < 2 ? d.channels : 2;
  // No channels, no frames or no sample rate: nothing that can be played.
  if (ch == 0 || d.frames == 0 || d.sampleRate == 0) {
    qv_decode_free(d.samples);
    return JS_NULL;
  }
  // Planar: all of channel 0, then all of channel 1; extra channels dropped.
  // An allocation that fails must not unwind through the script engine's C
  // frames: the file is then simply not decoded.
  std::vector<float> planar;
  try {
    planar.resize(size_t(ch) * d.frames);
  } catch (const std::exception&) {
    qv_decode_free(d.samples);
    static_cast<Core*>(JS_GetContextOpaque(ctx))
        ->log("decode: out of memory for " + std::to_string(d.frames) + " frames");
    return JS_NULL;
  }
  for (unsigned c = 0; c < ch; ++c)
    for (uint64_t i = 0; i < d.frames; ++i) planar[c * d.frames + i] = d.samples[i * d.channels + c];
  qv_decode_free(d.samples);

  JSValue out = JS_NewObject(ctx);
  JS_SetPropertyStr(
      ctx, out, "pcm",
      JS_NewArrayBufferCopy(ctx, reinterpret_cast<const uint8_t*>(planar.data()), planar.size() * sizeof(float)));
  JS_SetPropertyStr(ctx, out, "ch", JS_NewInt32(ctx, int32_t(ch)));
  JS_SetPropertyStr(ctx, out, "len",
                    d.frames <= INT32_MAX ? JS_NewInt32(ctx, int32_t(d.frames)) : JS_NewFloat64(ctx, double(d.frames)));
  JS_SetPropertyStr(ctx, out, "sr", JS_NewInt32(ctx, int32_t(d.sampleRate)));
  return out;
}

static std::string firstText(JSContext* ctx, int argc, JSValueConst* argv, const char* where) {
  return argc < 1 ? std::string() : text(ctx, argv[0], where);
}

static JSValue js_btoa(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string s = firstText(ctx, argc, argv, "btoa");
  // Latin-1 bytes of the text: two-byte UTF-8 sequences fold to their low
  // eight bits; longer ones are dropped.
  std::vector<uint8_t> bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t b = uint8_t(s[i]);
    if (b < 0x80) {
      bytes.push_back(b);
    } else if ((b & 0xE0) == 0xC0 && i + 1 < s.size()) {
      bytes.push_back(uint8_t((b << 6) | (uint8_t(s[i + 1]) & 0x3F)));
      ++i;
    }
  }
  std::string out = base64(bytes.data(), bytes.size());
  return JS_NewStringLen(ctx, out.data(), out.size());
}

static JSValue js_atob(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::vector<uint8_t> bytes = unbase64(firstText(ctx, argc, argv, "atob"));
  // One character per byte: its UTF-8 form for the engine's string maker.
  std::string utf8;
  utf8.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    if (b < 0x80) {
      utf8 += char(b);
    } else {
      utf8 += char(0xC0 | (b >> 6));
      utf8 += char(0x80 | (b & 0x3F));
    }
  }
  return JS_NewStringLen(ctx, utf8.data(), utf8.size());
}

static JSValue js_utf8(JSContext* ctx, JSValueConst, int argc, JSValueConst* argv) {
  std::string s = firstText(ctx, argc, argv, "utf8");
  return JS_NewArrayBufferCopy(ctx, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

const NativeRow kCodecNatives[] = {
    {"decode", js_decode, 1},
    {"btoa", js_btoa, 1},
    {"atob", js_atob, 1},
    {"utf8", js_utf8, 1},
};

void installCodecNatives(JSContext* ctx, JSValueConst qv) { installRows(ctx, qv, kCodecNatives); }

}  // namespace qvcore
