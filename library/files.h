// File resolution: one reader for every path the system asks for. Effect
// files and the registry come from the per-user cache folder when a copy is
// there, everything else (and effect files without a cached copy) from the
// carried table.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>

// Guards the effect files and registry under the cache folder's effects/fx/:
// held by readAny while it reads a cached file and by the updater while it
// writes. Never destroyed, so a detached thread may still use it while the
// process exits.
extern std::mutex& gFilesMu;

// The largest cached file readAny reads: what the updater would ever write
// (it refuses longer downloads). A larger one can only be local damage, and
// reading it would stall the thread that asked, so it counts as missing and
// the carried copy is used.
constexpr size_t kMaxCachedFile = size_t(4) << 20;

// The file's bytes, or an empty string when there is no such file. Any thread.
// A cached file is read only below the cache folder, never through a link.
std::string readAny(const std::string& path);

// The per-user cache folder, always ending in '/'. Nothing is created.
std::string cacheDir();

// Creates every folder leading to path: each prefix that ends at a '/' or
// '\\' (so "a/b/" makes a and a/b, "a/b/f.txt" makes a and a/b). A drive name
// such as "C:" and the root are never made. Failures are ignored.
void mkdirs(const std::string& path);
