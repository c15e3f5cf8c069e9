// The Windows form of RunLock (library/platform.h).
#include <windows.h>

#include <string>

#include "library/platform.h"

RunLock::~RunLock() {
  if (!handle_) return;
  // Closing the handle would let go of the lock too, but only when the
  // system gets round to it; unlocked first, the next run finds it free.
  OVERLAPPED at{};
  UnlockFileEx(handle_, 0, 1, 0, &at);
  CloseHandle(handle_);
}

// Read access is all a lock needs, so a lock file made read-only still
// works. Other runs may open the file to try the lock, but none may delete
// or rename it while it is open: a new file in its place would give a
// second lock. The file is opened as the reparse point it may be, never
// followed, and refused unless it is a plain file; without backup
// semantics a folder does not open at all. The handle is not inherited by
// a program the process starts.
RunLock::Outcome RunLock::take(const std::string& dir, const std::string& name) {
  if (handle_ || dir.empty() || name.empty() || name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos)
    return kNoFile;
  char last = dir.back();
  std::wstring path = widenUtf8(last == '/' || last == '\\' ? dir + name : dir + "/" + name);
  if (path.empty()) return kNoFile;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kNoFile;
  // Asked both of the handle and of the name: some systems (Wine) tell a
  // link only by its name, which now stays on what was opened.
  const DWORD refused = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  BY_HANDLE_FILE_INFORMATION info;
  DWORD a = GetFileAttributesW(path.c_str());
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & refused) ||
      a == INVALID_FILE_ATTRIBUTES || (a & refused)) {
    CloseHandle(h);
    return kNoFile;
  }
  OVERLAPPED at{};  // the lock's range: the file's first byte, whether or not it has one
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
    CloseHandle(h);
    return busy ? kBusy : kNoFile;
  }
  handle_ = h;
  return kTaken;
}
