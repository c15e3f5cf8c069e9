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

// The temporary file's name is unique to this process and call, since two
// processes may update the same cache folder at once.
bool FileAside::open(const std::string& dir, const std::string& name) {
  if (file_) return false;
  static std::atomic<unsigned> counter{0};
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".%lu.%u", (unsigned long)GetCurrentProcessId(), counter.fetch_add(1));
  std::string temp = dir + "." + name + suffix;
  file_ = openFileUtf8(temp, "wb");
  if (!file_) return false;
  temp_ = temp;
  target_ = dir + name;
  ok_ = true;
  return true;
}

bool FileAside::finish() {
  if (!file_) return false;
  ok_ = std::fflush(file_) == 0 && _commit(_fileno(file_)) == 0 && ok_;
  ok_ = std::fclose(file_) == 0 && ok_;
  file_ = nullptr;
  return ok_;
}

// MoveFileExW replaces the old file in one step, and waits until the move
// is on disk.
bool FileAside::commit() {
  if (file_ || !ok_ || temp_.empty()) return false;
  std::wstring from = widenUtf8(temp_);
  std::wstring to = widenUtf8(target_);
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
    std::wstring wide = widenUtf8(temp_);
    if (!wide.empty()) DeleteFileW(wide.c_str());
  }
  temp_.clear();
  ok_ = false;
}
