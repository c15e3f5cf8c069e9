// SHA-256 of a byte string, as the updater checks effect files with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The digest of bytes as 64 lowercase hex digits.
std::string sha256hex(const std::string& bytes);

// The same digest over bytes that arrive in pieces (a download on its way
// to disk), so they need not be held whole.
class Sha256 {
public:
  void add(const char* data, size_t n);
  // The digest of everything added, as 64 lowercase hex digits. Ends the
  // sum: nothing may be added after it.
  std::string hex();

private:
  uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  unsigned char block_[64] = {};
  size_t held_ = 0;      // bytes in block_
  uint64_t length_ = 0;  // bytes added in all
};
