// Throw-away folders and an APPDATA of the test's choosing, for the Windows
// file tests. Wide strings throughout, so the checks never go through the
// conversion under test.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qvtest {

// Deletes a folder and everything under it.
inline void removeTree(const std::wstring& dir) {
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = dir + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        removeTree(path);
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(h, &found));
    FindClose(h);
  }
  RemoveDirectoryW(dir.c_str());
}

inline bool isFolder(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

inline bool isFile(const std::wstring& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The names in a folder, without "." and "..".
inline std::vector<std::wstring> listFolder(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return names;
}

inline std::string readWide(const std::wstring& path) {
  std::string data;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (!f) return data;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  fclose(f);
  return data;
}

inline bool writeWide(const std::wstring& path, const std::string& data) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

// A fresh folder under the system's temporary folder, removed again.
class TempDir {
public:
  TempDir() {
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
    std::wstring base(tmp, n);
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    for (unsigned i = 0; i < 1000 && path_.empty(); i++) {
      std::wstring p = base + L"\\qv-win-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(i);
      if (CreateDirectoryW(p.c_str(), nullptr)) path_ = p;
    }
  }
  ~TempDir() {
    if (!path_.empty()) removeTree(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::wstring& path() const { return path_; }

private:
  std::wstring path_;
};

// Sets APPDATA (or unsets it, given nullopt) for the scope, then puts the
// old value back.
class AppDataScope {
public:
  explicit AppDataScope(const std::optional<std::wstring>& value) {
    if (const wchar_t* old = _wgetenv(L"APPDATA")) old_ = old;
    set(value);
  }
  ~AppDataScope() { set(old_); }
  AppDataScope(const AppDataScope&) = delete;
  AppDataScope& operator=(const AppDataScope&) = delete;

private:
  static void set(const std::optional<std::wstring>& value) {
    // "NAME=" removes the variable.
    std::wstring assignment = L"APPDATA=" + value.value_or(L"");
    _wputenv(assignment.c_str());
  }
  std::optional<std::wstring> old_;
};

// UTF-8 of a wide text, made here without the code under test.
inline std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

}  // namespace qvtest
