/*
 * Reads a file below a root folder in binary, after safePath has refused paths that could lead
 * elsewhere by their spelling. Refusal, a failed open and an empty file give the same empty
 * string.
 */
#include "native/core/page/Reader.h"

#include <cstdio>

namespace qvcore {

bool safePath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  // Absolute on POSIX ("/x"), on Windows ("\x", "C:x") included.
  if (path[0] == '/' || path[0] == '\\') return false;
  if (path.size() > 1 && path[1] == ':') return false;
  size_t start = 0;
  // Both slashes split segments: "a/../b" is refused at its second segment, while "a..b" is one
  // segment and passes.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

std::string defaultReader(const std::string& root, const std::string& path) {
  if (!safePath(path)) return {};
  std::string full = root + "/" + path;
  FILE* f = std::fopen(full.c_str(), "rb");
  if (!f) return {};
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

}  // namespace qvcore
