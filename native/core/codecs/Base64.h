// Base64 (RFC 4648 alphabet, "=" padding, no line breaks) for the page's
// btoa and atob and for the engine answers.
#ifndef QVCORE_BASE64_H
#define QVCORE_BASE64_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvcore {

std::string base64(const uint8_t* data, size_t length);

// Decodes leniently: bytes outside the alphabet ("=", white space and the
// rest) are skipped, and padding is not required.
std::vector<uint8_t> unbase64(const std::string& text);

}  // namespace qvcore

#endif
