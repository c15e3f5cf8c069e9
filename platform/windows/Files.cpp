// The Windows forms of the file operations (library/files.h and
// library/platform.h). Every path inside the device is UTF-8; it becomes
// UTF-16 only here, at the wide-character calls, so a user folder such as
// C:\Users\Zoë 音\AppData\Roaming works as any other.
#include <windows.h>

#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "library/files.h"
#include "library/platform.h"

std::wstring widenUtf8(const std::string& text) {
  if (text.empty() || text.size() > size_t(INT_MAX)) return {};
  // Invalid UTF-8 fails rather than turning into U+FFFD: a patched-up name
  // would open, or create, another file.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(size_t(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), wide.data(), n) != n) return {};
  return wide;
}

namespace {

std::string narrowUtf16(const wchar_t* text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string narrow(size_t(n), '\0');
  if (WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), n, nullptr, nullptr) != n) return {};
  narrow.resize(size_t(n) - 1);  // the terminator
  return narrow;
}

}  // namespace

// APPDATA keeps its own '\\' separators; the tail adds '/'. Every caller
// accepts both.
std::string cacheDir() {
  const wchar_t* appData = _wgetenv(L"APPDATA");
  std::string dir = appData && *appData ? narrowUtf16(appData) : std::string();
  if (dir.empty()) dir = "C:";
  return dir + "/Quivern Machines/Live Effects/";
}

void mkdirs(const std::string& path) {
  for (size_t i = 1; i < path.size(); i++) {
    if (path[i] != '/' && path[i] != '\\') continue;
    std::string prefix = path.substr(0, i);
    if (prefix.size() == 2 && prefix[1] == ':') continue;  // a drive name
    std::wstring wide = widenUtf8(prefix);
    if (!wide.empty()) _wmkdir(wide.c_str());
  }
}

std::FILE* openFileUtf8(const std::string& path, const char* mode) {
  if (path.find('\0') != std::string::npos) return nullptr;
  std::wstring wpath = widenUtf8(path);
  std::wstring wmode = widenUtf8(mode ? mode : "");
  if (wpath.empty() || wmode.empty()) return nullptr;
  return _wfopen(wpath.c_str(), wmode.c_str());
}

namespace {

// Whether path is a folder that is not a reparse point (a symbolic link or
// a junction would lead elsewhere).
bool plainFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace

// Each folder between dir and the file is checked before the file is
// opened; the file itself is opened as the reparse point it may be and then
// refused, so a link at the file never leads out. A folder swapped for a
// link between the check and the open is not caught: Windows has no open
// relative to a folder handle here.
std::FILE* openCachedFile(const std::string& dir, const std::string& rel) {
  if (dir.empty() || rel.empty() || rel.find('\0') != std::string::npos) return nullptr;
  for (size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    if (slash == 0 || rel[slash - 1] == '/') continue;
    std::wstring folder = widenUtf8(dir + rel.substr(0, slash));
    if (folder.empty() || !plainFolder(folder)) return nullptr;
  }
  std::wstring path = widenUtf8(dir + rel);
  if (path.empty()) return nullptr;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    CloseHandle(h);
    return nullptr;
  }
  int fd = _open_osfhandle(intptr_t(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  std::FILE* f = _fdopen(fd, "rb");
  if (!f) _close(fd);  // closes the handle too
  return f;
}

WriteFolder::~WriteFolder() {
  for (void* h : held_) CloseHandle(h);
}

bool WriteFolder::isOpen() const { return !path_.empty(); }

// Each folder of rel is made if missing, then opened as the reparse point
// it may be and refused when it is one. The handles stay open for the run
// without sharing delete access, so no folder on the way can be renamed,
// removed or swapped for a junction while files are made and renamed by
// path below it.
bool WriteFolder::open(const std::string& base, const std::string& rel) {
  if (isOpen() || base.empty() || base.find('\0') != std::string::npos || rel.find('\0') != std::string::npos)
    return false;
  std::wstring wideBase = widenUtf8(base);
  DWORD a = wideBase.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wideBase.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
  std::string path = base;
  if (path.back() != '/' && path.back() != '\\') path += '/';
  std::vector<void*> held;
  bool ok = true;
  size_t start = 0;
  while (ok && start < rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    std::string name = rel.substr(start, slash - start);
    start = slash + 1;
    if (name.empty()) continue;
    path += name;
    std::wstring wide = widenUtf8(path);
    path += '/';
    if (wide.empty()) {
      ok = false;
      break;
    }
    CreateDirectoryW(wide.c_str(), nullptr);  // fails when something is there: what it is shows next
    HANDLE h = CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      ok = false;
      break;
    }
    held.push_back(h);
    // Asked both of the handle and of the name: some systems (Wine) tell a
    // link only by its name, and the name now stays on what was opened.
    BY_HANDLE_FILE_INFORMATION info;
    ok = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && plainFolder(wide);
  }
  if (!ok) {
    for (void* h : held) CloseHandle(h);
    return false;
  }
  held_ = std::move(held);
  path_ = path;
  return true;
}

namespace {

bool isDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A temporary file's name: a dot, the name it stands in for, a dot, the
// process id, a dot and a counter. WriteFolder::clearLeftovers removes
// only names of exactly this form.
bool isTemporaryName(std::string_view name) {
  if (name.size() < 6 || name.front() != '.') return false;
  size_t counterDot = name.rfind('.');
  size_t pidDot = counterDot == 0 ? std::string_view::npos : name.rfind('.', counterDot - 1);
  if (pidDot == std::string_view::npos || pidDot < 2) return false;
  std::string_view middle = name.substr(1, pidDot - 1);
  return isDigits(name.substr(pidDot + 1, counterDot - pidDot - 1)) && isDigits(name.substr(counterDot + 1)) &&
         middle.find("..") == std::string_view::npos;
}

}  // namespace

void WriteFolder::clearLeftovers() const {
  if (!isOpen()) return;
  std::wstring pattern = widenUtf8(path_ + "*");
  WIN32_FIND_DATAW found;
  HANDLE list = pattern.empty() ? INVALID_HANDLE_VALUE : FindFirstFileW(pattern.c_str(), &found);
  if (list == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> left;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (isTemporaryName(narrowUtf16(found.cFileName))) left.push_back(found.cFileName);
  } while (FindNextFileW(list, &found));
  FindClose(list);
  std::wstring folder = widenUtf8(path_);
  for (const std::wstring& name : left) DeleteFileW((folder + name).c_str());
}

// The temporary file's name is unique to this process and call (an ended
// run of another process may have left its files beside it); it is made
// only when nothing (no file, no link) has that name yet.
bool FileAside::open(const WriteFolder& dir, const std::string& name) {
  if (file_ || !dir.isOpen() || name.empty() || name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
    return false;
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; attempt++) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%lu.%u", (unsigned long)GetCurrentProcessId(), counter.fetch_add(1));
    std::string temp = "." + name + suffix;
    std::wstring wide = widenUtf8(dir.path_ + temp);
    if (wide.empty()) return false;
    HANDLE h =
        CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (h == INVALID_HANDLE_VALUE) return false;
    int fd = _open_osfhandle(intptr_t(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    file_ = fd < 0 ? nullptr : _fdopen(fd, "wb");
    if (!file_) {
      if (fd >= 0) _close(fd);  // closes the handle too
      DeleteFileW(wide.c_str());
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
  ok_ = std::fflush(file_) == 0 && _commit(_fileno(file_)) == 0 && ok_;
  ok_ = std::fclose(file_) == 0 && ok_;
  file_ = nullptr;
  return ok_;
}

// The rename can replace a plain file and nothing else: not a folder, not
// a read-only file, not a reparse point, and not a device, which Windows
// finds under a device name (nul, nul.js) in every folder and whose
// attributes look like a file's. The place is opened as what it is (a
// link not followed, a folder allowed) to ask it; no access to its
// contents is asked, so an open file in the way is still seen.
bool FileAside::placeIsFree() const {
  if (!dir_) return false;
  std::wstring target = widenUtf8(dir_->path_ + name_);
  if (target.empty()) return false;
  HANDLE h = CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT;
  bool plain =
      GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & refused);
  CloseHandle(h);
  // Asked of the name too: some systems (Wine) tell a link only by it.
  DWORD a = GetFileAttributesW(target.c_str());
  return plain && a != INVALID_FILE_ATTRIBUTES && !(a & refused);
}

// MoveFileExW replaces the old file (placeIsFree has refused anything but
// a plain file there) in one step, and waits until the move is on disk.
bool FileAside::commit() {
  if (file_ || !ok_ || temp_.empty()) return false;
  std::wstring from = widenUtf8(dir_->path_ + temp_);
  std::wstring to = widenUtf8(dir_->path_ + name_);
  if (from.empty() || to.empty() ||
      !MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return false;
  temp_.clear();
  return true;
}

void FileAside::discard() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  if (!temp_.empty()) {
    std::wstring wide = widenUtf8(dir_->path_ + temp_);
    if (!wide.empty()) DeleteFileW(wide.c_str());
  }
  temp_.clear();
  ok_ = false;
}
