// The carried files: every page script, font, effect script and the effect
// registry, built into the library as one read-only table looked up by path.
#pragma once

#include <cstdint>

struct PackEntry {
  const char* path;  // relative, '/' separators; the exact lookup key
  const char* data;  // the file's bytes as they are (no terminator counted)
  uint32_t length;
};

// Generated at build time from the repository's files; in table order.
extern const PackEntry kQVPack[];
extern const int kQVPackCount;
