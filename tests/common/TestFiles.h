// File helpers shared by the tests: whole files in and out as bytes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#ifdef _WIN32
#include <process.h>
#endif

namespace qvtest {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether the file at path, read afresh, holds text.
inline bool holds(const std::string& path, const std::string& text) {
  return slurp(path).find(text) != std::string::npos;
}

// Writes bytes to path, creating the folders above it.
inline void spill(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A new, empty folder under the temporary folder whose name begins with
// prefix; empty when none could be made.
inline std::string freshFolder(const std::string& prefix) {
#ifdef _WIN32
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  for (int i = 0; i < 1000; i++) {
    std::filesystem::path p = base / (prefix + "-" + std::to_string(_getpid()) + "-" + std::to_string(i));
    if (std::filesystem::create_directory(p, ec)) return p.string();
  }
  return "";
#else
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  return mkdtemp(pattern.data()) ? pattern : "";
#endif
}

// A fresh folder of the test's own under the temporary folder (empty path
// when it cannot be made), removed with everything in it at the end of the
// scope; runs side by side never share one.
class ScratchDir {
public:
  explicit ScratchDir(const std::string& prefix) : path(freshFolder(prefix)) {}
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string path;
};

// A throw-away HOME: enter() makes a fresh folder and points HOME at it,
// leave() puts the old HOME back and removes the folder. On Windows, where
// the device's cache folder is under APPDATA, APPDATA is pointed at it.
class ScopedHome {
public:
#ifdef _WIN32
  bool enter(const std::string& prefix) {
    if (const wchar_t* h = _wgetenv(L"APPDATA")) old = h;
    path = freshFolder(prefix);
    return !path.empty() && _wputenv_s(L"APPDATA", std::filesystem::path(path).wstring().c_str()) == 0;
  }
  void leave() {
    // An empty value removes the variable.
    _wputenv_s(L"APPDATA", old ? old->c_str() : L"");
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }

  std::string path;

private:
  std::optional<std::wstring> old;
#else
  bool enter(const std::string& prefix) {
    if (const char* h = std::getenv("HOME")) old = h;
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return false;
    path = pattern;
    return setenv("HOME", path.c_str(), 1) == 0;
  }
  void leave() {
    if (old)
      setenv("HOME", old->c_str(), 1);
    else
      unsetenv("HOME");
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }

  std::string path;

private:
  std::optional<std::string> old;
#endif
};

}  // namespace qvtest
