// SHA-256 of a byte string, as the updater checks effect files with.
#pragma once

#include <string>

// The digest of bytes as 64 lowercase hex digits.
std::string sha256hex(const std::string& bytes);
