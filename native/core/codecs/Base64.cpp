#include "native/core/codecs/Base64.h"

#include <cstring>

namespace qvcore {

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The engine poll encodes every watched analyser's snapshot with this about
// 30 times a second, so the text is sized once and written in place.
std::string base64(const uint8_t* data, size_t length) {
  std::string out((length + 2) / 3 * 4, '=');
  char* put = out.data();
  size_t i = 0;
  for (; i + 3 <= length; i += 3, put += 4) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    put[0] = kAlphabet[(v >> 18) & 63];
    put[1] = kAlphabet[(v >> 12) & 63];
    put[2] = kAlphabet[(v >> 6) & 63];
    put[3] = kAlphabet[v & 63];
  }
  // One or two bytes left: their characters, then the padding already there.
  if (size_t left = length - i) {
    uint32_t v = uint32_t(data[i]) << 16;
    if (left > 1) v |= uint32_t(data[i + 1]) << 8;
    put[0] = kAlphabet[(v >> 18) & 63];
    put[1] = kAlphabet[(v >> 12) & 63];
    if (left > 1) put[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

namespace {
struct DecodeTable {
  int8_t value[256];
  DecodeTable() {
    std::memset(value, -1, sizeof value);
    for (int i = 0; i < 64; ++i) value[uint8_t(kAlphabet[i])] = int8_t(i);
  }
};
}  // namespace

std::vector<uint8_t> unbase64(const std::string& text) {
  static const DecodeTable table;
  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int pending = 0;
  for (unsigned char c : text) {
    int v = table.value[c];
    if (v < 0) continue;
    acc = (acc << 6) | uint32_t(v);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(uint8_t(acc >> pending));
    }
    acc &= (1u << pending) - 1;  // keep only the bits not yet written
  }
  return out;
}

}  // namespace qvcore
