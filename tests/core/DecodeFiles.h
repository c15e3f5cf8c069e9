// Small FLAC files written bit by bit for the decoder tests: one frame of
// one 16-bit channel, its first sample given verbatim and the rest
// predicted by a first-order LPC filter from escaped (raw) residuals.
#ifndef QV_TESTS_CORE_DECODE_FILES_H
#define QV_TESTS_CORE_DECODE_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// Writes bits most significant first, as FLAC wants them.
struct FlacBits {
  std::string out;
  int used = 0;  // bits used in the last byte
  void put(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (used == 0) out += '\0';
      if ((v >> i) & 1) out.back() = char(uint8_t(out.back()) | (0x80 >> used));
      used = (used + 1) & 7;
    }
  }
  uint8_t crc8(size_t from) const {
    uint8_t crc = 0;
    for (size_t i = from; i < out.size(); ++i) {
      crc ^= uint8_t(out[i]);
      for (int k = 0; k < 8; ++k) crc = uint8_t((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
  }
  uint16_t crc16(size_t from) const {
    uint16_t crc = 0;
    for (size_t i = from; i < out.size(); ++i) {
      crc ^= uint16_t(uint8_t(out[i]) << 8);
      for (int k = 0; k < 8; ++k) crc = uint16_t((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
  }
};

// rate: the stream's sample rate (20 bits; the frame takes it from there).
// first: the warm-up sample; coefficient: the 15-bit LPC coefficient;
// residuals: raw residuals of `residualBits` bits each (at most 31).
inline std::string lpcFlac(uint32_t rate, int16_t first, int coefficient, const std::vector<int32_t>& residuals,
                           int residualBits) {
  const int frames = int(residuals.size()) + 1;
  FlacBits b;
  b.out = "fLaC";
  b.put(1, 1);  // last metadata block
  b.put(0, 7);  // STREAMINFO
  b.put(34, 24);
  b.put(uint64_t(frames), 16);
  b.put(uint64_t(frames), 16);
  b.put(0, 24);
  b.put(0, 24);
  b.put(rate, 20);
  b.put(0, 3);   // one channel
  b.put(15, 5);  // 16 bits per sample
  b.put(uint64_t(frames), 36);
  b.put(0, 64);
  b.put(0, 64);  // no MD5
  const size_t head = b.out.size();
  b.put(0xFFF8, 16);  // sync, fixed block size
  b.put(0x7, 4);      // block size: 16 bits at the end of the header
  b.put(0x0, 4);      // sample rate: the stream's
  b.put(0x0, 4);      // mono
  b.put(0x4, 3);      // 16 bits per sample
  b.put(0, 1);
  b.put(0, 8);  // frame number 0
  b.put(uint64_t(frames - 1), 16);
  b.put(b.crc8(head), 8);
  b.put(0x40, 8);  // LPC subframe of order 1, no wasted bits
  b.put(uint16_t(first), 16);
  b.put(14, 4);  // coefficient precision 15
  b.put(0, 5);   // shift 0
  b.put(uint64_t(coefficient) & 0x7FFF, 15);
  b.put(0, 2);   // Rice coding, 4-bit parameters
  b.put(0, 4);   // one partition
  b.put(15, 4);  // escaped: raw residuals
  b.put(uint64_t(residualBits), 5);
  for (int32_t r : residuals) b.put(uint64_t(uint32_t(r)) & ((uint64_t(1) << residualBits) - 1), residualBits);
  while (b.used) b.put(0, 1);
  b.put(b.crc16(head), 16);
  return b.out;
}

}  // namespace qvtest

#endif
