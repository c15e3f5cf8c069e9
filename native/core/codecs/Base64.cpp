#include "native/core/codecs/Base64.h"

#include <cstring>

namespace qvcore {

static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const uint8_t* data, size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t i = 0; i < length; i += 3) {
    size_t left = length - i;
    uint32_t v = uint32_t(data[i]) << 16;
    if (left > 1) v |= uint32_t(data[i + 1]) << 8;
    if (left > 2) v |= data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[v & 63] : '=';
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
