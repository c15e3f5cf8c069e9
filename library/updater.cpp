#include "library/updater.h"

#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <curl/curl.h>
#endif

#include "library/files.h"
#include "library/log.h"
#include "library/platform.h"
#include "library/registry.h"
#include "library/sha256.h"

#ifndef QV_SITE_BASE
#define QV_SITE_BASE ""
#endif

std::atomic<int> gNewEffects{0};
std::atomic<int> gLatestDevice{0};

const char* const kSiteBase = QV_SITE_BASE;

std::string siteHost() {
  std::string base = kSiteBase;
  size_t scheme = base.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = base.find_first_of("/:?#", start);
  return base.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

namespace {

// readAny takes a cached file only up to what a download may be.
static_assert(kMaxCachedFile == kMaxFetchBody, "the cache reads what the updater writes");

// This device's own version, as the site's descriptor gives versions.
constexpr char kDeviceVersion[] = "3";

constexpr char kEffectDir[] = "public/effects/fx/";

// The file in the cache folder whose lock a run holds (RunLock). Nothing
// removes it: a lock file removed while held would let a second run lock
// a new one.
constexpr char kLockFile[] = "update.lock";

// Given the site's descriptor: its version as the script engine's String()
// prints it (a number in its shortest form, so 3.10 is "3.1"), or empty when
// there is none.
constexpr char kVersionFilter[] = R"js((function (d) {
  var v = d == null ? null : d.version;
  return v == null ? '' : String(v);
}))js";

// Given the site's registry: one line per entry with a file, in array order:
// the file name, a TAB and the sha (empty when there is none). The list
// comes back as C text, which would end at a NUL: an entry whose name holds
// one is left out, and a NUL in a sha becomes a character no digest has.
constexpr char kUpdateListFilter[] = R"js((function (r) {
  var entries = r != null && Array.isArray(r.effects) ? r.effects : [];
  var lines = [];
  for (var i = 0; i < entries.length; i++) {
    var e = entries[i];
    if (e == null || !e.file) continue;
    var file = String(e.file);
    if (file.indexOf('\0') >= 0) continue;
    var sha = e.sha ? String(e.sha) : '';
    lines.push(file + '\t' + sha.split('\0').join('?'));
  }
  return lines.join('\n');
}))js";

// Text cut at every sep; empty fields count ("a\t\tb" is three fields).
std::vector<std::string_view> cut(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Reads one integer the way scanf's %d does (white space, a sign, digits),
// moving p past it. False when there is none, or when it does not fit in an
// int: a version that large is not one.
bool readInt(const char*& p, long long& value) {
  const char* q = p;
  while (*q == ' ' || (*q >= '\t' && *q <= '\r')) q++;
  bool negative = *q == '-';
  if (*q == '-' || *q == '+') q++;
  if (*q < '0' || *q > '9') return false;
  long long v = 0;
  for (; *q >= '0' && *q <= '9'; q++) {
    v = v * 10 + (*q - '0');
    if (v > 1LL + INT_MAX) return false;
  }
  v = negative ? -v : v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = v;
  p = q;
  return true;
}

// The version text read as "%d.%d" (a missing minor is 0: "3" is 3000,
// "3.1.4" is 3001) on the scale major x 1000 + minor; 0 when it does not
// begin with a number or the result does not fit in an int.
int versionNumber(const std::string& text) {
  const char* p = text.c_str();
  long long major = 0, minor = 0;
  if (!readInt(p, major)) return 0;
  if (*p == '.') {
    p++;
    if (!readInt(p, minor)) minor = 0;
  }
  long long v = major * 1000 + minor;
  return v < INT_MIN || v > INT_MAX ? 0 : int(v);
}

// The name becomes a path in the cache folder, and the Windows build writes
// the same names: only a plain file name passes (not empty, no "..", no
// folder separator of either system, no drive colon, no NUL, and no name
// that is reserved: a temporary's leading dot or a Windows device).
bool plainName(std::string_view name) {
  if (name.empty() || name.find("..") != std::string_view::npos || isReservedName(name)) return false;
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// Whether the SHA-256 of bytes begins with sha, byte for byte (a sha longer
// than a digest never matches; an empty one always does).
bool digestBeginsWith(const std::string& bytes, const std::string& sha) {
  std::string digest = sha256hex(bytes);
  return sha.size() <= digest.size() && digest.compare(0, sha.size(), sha) == 0;
}

// Reads the site's device descriptor into gLatestDevice. Nothing happens,
// and nothing is logged, when it cannot be fetched.
void readDescriptor(const std::string& base, const FetchTimes& times) {
  std::string body;
  if (!fetch(base + "live/effects-device.json", body, times)) return;
  std::string text = jsEval(kVersionFilter, body);
  gLatestDevice.exchange(versionNumber(text));
  flog("site: device %s here, %s on the site", kDeviceVersion, text.c_str());
}

// One accepted download: the file it waits in beside its place in the
// cache folder, or none when that file could not be made or written (the
// write step then reports it as a file it could not write).
struct Download {
  std::unique_ptr<FileAside> file;
};

// Fetches name into a file aside in dir, checking it against sha on the
// way, so a run holds no download in memory. False when the download fails
// or does not match: the run then ends, and what was fetched goes with it.
bool download(const std::string& base, const WriteFolder& dir, const std::string& name, const std::string& sha,
              const FetchTimes& times, Download& out) {
  auto file = std::make_unique<FileAside>();
  bool writing = file->open(dir, name);
  Sha256 sum;
  FetchSink sink = [&](const char* data, size_t n) {
    sum.add(data, n);
    if (writing) writing = file->write(data, n);
    return true;  // a failed write is reported by the write step; the download is still checked
  };
  if (!fetchTo(base + "effects/fx/" + name, sink, times)) return false;
  std::string digest = sum.hex();
  if (sha.empty() || sha.size() > digest.size() || digest.compare(0, sha.size(), sha) != 0) return false;
  if (writing && file->finish()) out.file = std::move(file);
  return true;
}

// Puts a run's downloads and then the registry into the cache folder, all
// or nothing: when any of them could not be written aside whole, or a
// place cannot take a file (a folder is there), none is put in place and
// the cache stays as it was, so it never holds a mix of two runs. They were
// written aside beforehand; the files lock is held only while the places
// are checked and the files renamed into them, so a page booting meanwhile
// sees a run's files either all or not at all and never waits for a
// download or a disk write. Only files actually put in place are counted
// (a rename that fails after the check, an I/O error, stops the renames
// there; the registry then stays as it was and the next start tries again).
void writeRun(const WriteFolder& dir, const std::string& registry, std::map<std::string, Download>& downloads) {
  FileAside registryFile;
  bool registryReady = registryFile.open(dir, "registry.json") &&
                       registryFile.write(registry.data(), registry.size()) && registryFile.finish();
  std::vector<std::string> failed;
  for (auto& [name, d] : downloads)
    if (!d.file) failed.push_back(name);
  if (failed.empty() && !registryReady) failed.push_back("registry.json");
  int written = 0;
  if (failed.empty()) {
    std::lock_guard<std::mutex> lock(gFilesMu);
    for (auto& [name, d] : downloads)
      if (!d.file->placeIsFree()) failed.push_back(name);
    if (failed.empty() && !registryFile.placeIsFree()) failed.push_back("registry.json");
    for (auto it = downloads.begin(); failed.empty() && it != downloads.end(); ++it) {
      if (it->second.file->commit())
        written++;
      else
        failed.push_back(it->first);
    }
    // The registry names the files by their digests: it replaces the old
    // one last, once they all are in place.
    if (failed.empty() && !registryFile.commit()) failed.push_back("registry.json");
  }
  for (const std::string& name : failed) flog("site: could not write %s", name.c_str());
  if (written > 0) gNewEffects.fetch_add(written);
  flog("site: registry fetched, %d effect file(s) new or changed", written);
}

}  // namespace

void updateEffectsFrom(const std::string& base, const FetchTimes& times) {
  if (base.empty()) return;
  readDescriptor(base, times);

  // The registry and the descriptor are data: parsed as JSON, never run.
  std::string registry;
  if (!fetch(base + "effects/fx/registry.json", registry, times)) return;
  if (!jsonNestsWithin(registry, kMaxJsonDepth)) {
    flog("site: registry nested deeper than %d levels, not read", kMaxJsonDepth);
    return;
  }
  std::string list = jsEval(kUpdateListFilter, registry);
  if (list.empty()) return;

  // One run at a time across processes, from before the run reads or
  // writes anything in the cache folder until it is done: another run's
  // files aside are never taken for leftovers, and the renames of two runs
  // never interleave. A run that finds the lock taken leaves the work to
  // the run that holds it.
  const std::string cache = cacheDir();
  mkdirs(cache);
  RunLock lock;
  RunLock::Outcome locked = lock.take(cache, kLockFile);
  if (locked == RunLock::kBusy) {
    flog("site: another run holds %s; this one does nothing", kLockFile);
    return;
  }
  if (locked != RunLock::kTaken) {
    flog("site: could not write %s", kLockFile);
    flog("site: registry fetched, %d effect file(s) new or changed", 0);
    return;
  }

  // The effect folder, opened once for the run without following links
  // below the cache folder: a link or a file in the way ends the run
  // before anything is fetched, and nothing is ever written outside it.
  WriteFolder dir;
  if (!dir.open(cache, "effects/fx")) {
    flog("site: could not write %s", "effects/fx/");
    flog("site: registry fetched, %d effect file(s) new or changed", 0);
    return;
  }
  // What an earlier run left when its process ended mid-download: with
  // the lock held, every temporary file there is such a leftover.
  dir.clearLeftovers();

  // Every file whose local copy (cached, else carried) does not match the
  // registry is downloaded and checked; one that fails ends the run before
  // anything is put in place (the files written aside are removed).
  std::map<std::string, Download> downloads;
  for (std::string_view line : cut(list, '\n')) {
    std::vector<std::string_view> field = cut(line, '\t');
    if (field.size() < 2 || !plainName(field[0])) continue;
    std::string name(field[0]);
    std::string sha(field[1]);
    std::string local = readAny(kEffectDir + name);
    if (!local.empty() && digestBeginsWith(local, sha)) continue;
    local = std::string();  // not held through the download
    Download d;
    if (!download(base, dir, name, sha, times, d)) return;
    downloads[name] = std::move(d);  // a name listed twice keeps the later download
  }
  writeRun(dir, registry, downloads);
}

void updateEffects() { updateEffectsFrom(kSiteBase, FetchTimes{}); }

void startUpdater() {
  if (*kSiteBase == '\0') return;  // a build without a site never goes online
#ifndef _WIN32
  // Before any other thread may use libcurl: its global set-up is not
  // thread-safe. WinHTTP needs no set-up.
  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return;
#endif
  try {
    std::thread(updateEffects).detach();
  } catch (...) {
    // No thread to be had: this process goes without updates.
  }
}
