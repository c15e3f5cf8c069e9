#include "library/files.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "library/pack.h"
#include "library/platform.h"

// Made once and never deleted: still valid while the process exits.
std::mutex& gFilesMu = *new std::mutex;

namespace {

constexpr std::string_view kEffectDir = "public/effects/fx/";

// The part of an effect path after the effect folder may name a file in a
// subfolder, but never leave the folder: no ".." step, no absolute path, no
// drive or backslash form that Windows would read as one, no NUL that would
// cut the name short.
bool staysInEffectDir(std::string_view rest) {
  if (rest.empty() || rest.front() == '/') return false;
  if (rest.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    if (rest.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Reads a cached file whole: the file rel below the cache folder, opened
// without following links. False when it does not open, is larger than
// kMaxCachedFile or a read fails (a folder of that name, an I/O error); an
// empty file is a success.
bool readCached(const std::string& rel, std::string& out) {
  std::lock_guard<std::mutex> lock(gFilesMu);
  std::FILE* f = openCachedFile(cacheDir(), rel);
  if (!f) return false;
  std::string data;
  std::string chunk(65536, '\0');
  size_t n;
  bool ok = true;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) {
    if (n > kMaxCachedFile - data.size()) {
      ok = false;  // a file this large is not the updater's
      break;
    }
    data.append(chunk.data(), n);
  }
  ok = ok && !std::ferror(f);
  std::fclose(f);
  if (ok) out = std::move(data);
  return ok;
}

}  // namespace

std::string readAny(const std::string& path) {
  std::string_view p = path;
  if (p.substr(0, kEffectDir.size()) == kEffectDir) {
    std::string_view rest = p.substr(kEffectDir.size());
    std::string cached;
    if (staysInEffectDir(rest) && readCached("effects/fx/" + std::string(rest), cached)) return cached;
  }
  for (int i = 0; i < kQVPackCount; i++) {
    const PackEntry& e = kQVPack[i];
    if (p == e.path) return std::string(e.data, e.length);
  }
  return {};
}

FileAside::~FileAside() { discard(); }

bool FileAside::write(const char* data, size_t n) {
  if (!file_ || !ok_) return false;
  ok_ = std::fwrite(data, 1, n, file_) == n;
  return ok_;
}

bool writeFileWhole(const std::string& dir, const std::string& name, const std::string& data) {
  WriteFolder folder;
  FileAside file;
  return folder.open(dir, "") && file.open(folder, name) && file.write(data.data(), data.size()) && file.finish() &&
         file.commit();
}

// The POSIX forms; the Windows forms are in platform/windows/Files.cpp.
#ifndef _WIN32

std::string cacheDir() {
  const char* home = std::getenv("HOME");
  std::string dir = (home && *home) ? home : "/tmp";
  return dir + "/Library/Application Support/Quivern Machines/Live Effects/";
}

void mkdirs(const std::string& path) {
  for (size_t i = 1; i < path.size(); i++) {
    if (path[i] != '/' && path[i] != '\\') continue;
    std::string prefix = path.substr(0, i);
    if (prefix.size() == 2 && prefix[1] == ':') continue;  // a drive name
    ::mkdir(prefix.c_str(), 0755);
  }
}

std::FILE* openFileUtf8(const std::string& path, const char* mode) {
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  return std::fopen(path.c_str(), mode);
}

// Walks down from dir one name at a time, each opened relative to the
// folder before it and never through a link, so no link anywhere below the
// cache folder (swapped in at any moment) can lead out of it. dir itself
// may be a link: it is the user's own.
std::FILE* openCachedFile(const std::string& dir, const std::string& rel) {
  if (dir.empty() || dir.find('\0') != std::string::npos || rel.find('\0') != std::string::npos) return nullptr;
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  while (fd >= 0) {
    size_t slash = rel.find('/', start);
    bool last = slash == std::string::npos;
    std::string name = rel.substr(start, last ? std::string::npos : slash - start);
    start = slash + 1;
    if (name.empty() && !last) continue;  // "a//b" is a/b
    int next =
        name.empty() ? -1 : ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY));
    ::close(fd);
    fd = next;
    if (last) break;
  }
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) ::close(fd);
  return f;
}

namespace {

// A temporary file's name: a dot, the name it stands in for, a dot and six
// letters or digits (the form mkstemp makes). WriteFolder::clearLeftovers
// removes only names of exactly this form.
constexpr size_t kTailLength = 6;

bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isTemporaryName(std::string_view name) {
  if (name.size() < kTailLength + 3 || name.front() != '.') return false;
  std::string_view tail = name.substr(name.size() - kTailLength);
  std::string_view middle = name.substr(1, name.size() - kTailLength - 2);
  if (name[name.size() - kTailLength - 1] != '.' || middle.empty() || middle.find("..") != std::string_view::npos)
    return false;
  for (char c : tail)
    if (!isAlnum(c)) return false;
  return true;
}

// Six letters or digits that make a temporary name unique: a mix of the
// process, a counter, the time and the stack's place, which the exclusive
// create then checks (another try takes the next mix).
std::string uniqueTail() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = uint64_t(::getpid()) << 32 ^ counter.fetch_add(1) ^
               uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               uint64_t(reinterpret_cast<uintptr_t>(&x));
  // splitmix64's finaliser spreads every input bit over the result.
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string tail(kTailLength, 'x');
  for (char& c : tail) {
    c = kChars[x % 62];
    x /= 62;
  }
  return tail;
}

}  // namespace

WriteFolder::~WriteFolder() {
  if (fd_ >= 0) ::close(fd_);
}

bool WriteFolder::isOpen() const { return fd_ >= 0; }

// Each folder of rel is made if missing and then opened relative to the
// folder before it with O_NOFOLLOW: a link there (made by anyone, at any
// moment) fails the open instead of being followed.
bool WriteFolder::open(const std::string& base, const std::string& rel) {
  if (fd_ >= 0 || base.empty() || base.find('\0') != std::string::npos || rel.find('\0') != std::string::npos)
    return false;
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  while (fd >= 0 && start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    std::string name = rel.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    ::mkdirat(fd, name.c_str(), 0755);  // fails when something is there: what it is shows next
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  fd_ = fd;
  return fd_ >= 0;
}

void WriteFolder::clearLeftovers() const {
  if (fd_ < 0) return;
  int listFd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // the listing takes this one over
  DIR* list = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
  if (!list) {
    if (listFd >= 0) ::close(listFd);
    return;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(list))
    if (isTemporaryName(e->d_name)) names.push_back(e->d_name);
  ::closedir(list);
  for (const std::string& name : names) {
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    ::unlinkat(fd_, name.c_str(), 0);  // a link swapped in meanwhile is removed itself, never followed
  }
}

// The temporary name is unique (an exclusive create), also beside the
// files of another process's run, which may have ended without removing
// them.
bool FileAside::open(const WriteFolder& dir, const std::string& name) {
  if (file_ || !dir.isOpen() || name.empty() || name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return false;
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string temp = "." + name + "." + uniqueTail();
    int fd = ::openat(dir.fd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      ::close(fd);
      ::unlinkat(dir.fd_, temp.c_str(), 0);
      return false;
    }
    dir_ = &dir;
    temp_ = temp;
    name_ = name;
    ok_ = true;
    return true;
  }
  return false;
}

bool FileAside::finish() {
  if (!file_) return false;
  ok_ = std::fflush(file_) == 0 && ::fsync(::fileno(file_)) == 0 && ok_;
  ok_ = std::fclose(file_) == 0 && ok_;
  file_ = nullptr;
  return ok_;
}

bool FileAside::placeIsFree() const {
  if (!dir_) return false;
  struct stat st;
  if (::fstatat(dir_->fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  return !S_ISDIR(st.st_mode);
}

bool FileAside::commit() {
  if (file_ || !ok_ || temp_.empty()) return false;
  if (::renameat(dir_->fd_, temp_.c_str(), dir_->fd_, name_.c_str()) != 0) return false;
  temp_.clear();
  return true;
}

void FileAside::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) ::unlinkat(dir_->fd_, temp_.c_str(), 0);
  temp_.clear();
  ok_ = false;
}

#endif  // !_WIN32
