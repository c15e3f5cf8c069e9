/*
 * Turns a path into a key for its file and loads the external there to find its ext_main, once for
 * Windows and once for systems with dlopen. Both versions keep one contract: a null result with a
 * reason means the library did not load, a null result with the reason cleared means it has no
 * ext_main. Library handles are not kept, so nothing here unloads an external.
 */
#include "load.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#endif

namespace qvmax {

#ifdef _WIN32

namespace {

std::wstring widen(const std::string& s) {
  // The first call only measures. Invalid UTF-8 gives 0 and so an empty string, which the callers
  // take as failure.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), int(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The system's text for an error code, without its line break.
std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring w = n && text ? std::wstring(text, n) : std::wstring();
  if (text) LocalFree(text);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ')) w.pop_back();
  return w.empty() ? "error " + std::to_string(code) : narrow(w);
}

}  // namespace

std::string externalKey(const std::string& path) {
  std::wstring w = widen(path);
  if (w.empty()) return path;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  // The measured size includes the closing zero, the second result does not: 5, then 4 for a
  // four-character path. A second result that is not smaller means the path no longer fits.
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return narrow(full);
}

ExtMain loadExternal(const std::string& path, std::string* why) {
  std::wstring w = widen(path);
  HMODULE module = w.empty() ? nullptr : LoadLibraryW(w.c_str());
  if (!module) {
    if (why) *why = w.empty() ? std::string("not a UTF-8 path") : systemMessage(GetLastError());
    return nullptr;
  }
  if (why) why->clear();
  return reinterpret_cast<ExtMain>(reinterpret_cast<void*>(GetProcAddress(module, "ext_main")));
}

#else

std::string externalKey(const std::string& path) {
  char real[PATH_MAX];
  // realpath fails for a missing file; the path then stays as given and loadExternal reports the
  // error.
  return realpath(path.c_str(), real) ? std::string(real) : path;
}

ExtMain loadExternal(const std::string& path, std::string* why) {
  // RTLD_NOW makes unresolved symbols fail here rather than in a later call. RTLD_LOCAL keeps one
  // external's symbols from resolving another's.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (why) *why = dlerror();
    return nullptr;
  }
  if (why) why->clear();
  return reinterpret_cast<ExtMain>(dlsym(handle, "ext_main"));
}

#endif

}  // namespace qvmax
