// The file operations whose form differs between systems. Paths are UTF-8
// everywhere in the device; the Windows forms convert them to UTF-16 only at
// the system calls (platform/windows/), the POSIX forms pass them through
// (library/files.cpp). cacheDir and mkdirs (files.h) have two forms too.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Opens the file at a UTF-8 path with a C mode ("a", "rb", "wb"); null when
// it does not open. A path that is not valid UTF-8, or that holds a NUL
// (which would cut the name short and open another file), never opens.
std::FILE* openFileUtf8(const std::string& path, const char* mode);

// Opens the file rel (folders separated by '/') below the folder dir for
// binary reading, following no link (on Windows, no reparse point) on the
// way: not the file, not a folder between dir and the file. dir itself is
// followed. Null when it does not open or is not a plain file.
std::FILE* openCachedFile(const std::string& dir, const std::string& rel);

// A file written aside and then put in place whole: it is made under a
// unique temporary name in dir (two processes may update the same folder at
// once), filled, flushed to disk, and only then renamed over dir + name in
// one step. A reader, or the next start after a crash or a full disk, finds
// the old file or the new one, never a part. The temporary file is removed
// unless it was put in place.
class FileAside {
public:
  FileAside() = default;
  ~FileAside();
  FileAside(const FileAside&) = delete;
  FileAside& operator=(const FileAside&) = delete;

  // Makes the temporary file; false when it cannot be made.
  bool open(const std::string& dir, const std::string& name);
  // Appends bytes; false, then and ever after, once a write has failed.
  bool write(const char* data, size_t n);
  // Flushes the file to disk and closes it; false when anything failed.
  bool finish();
  // Renames the finished file over dir + name; false when it could not.
  bool commit();
  // Closes and removes the temporary file, if there still is one.
  void discard();

private:
  std::FILE* file_ = nullptr;
  std::string temp_;    // the temporary file, until it is put in place or removed
  std::string target_;  // dir + name
  bool ok_ = false;     // made, and every write so far succeeded
};

// Writes data as dir + name, whole or not at all, through a FileAside.
// False when it could not.
bool writeFileWhole(const std::string& dir, const std::string& name, const std::string& data);

#ifdef _WIN32
// UTF-8 to UTF-16 for the wide-character system calls; empty when the text
// is not valid UTF-8 (it is never patched up into another name).
std::wstring widenUtf8(const std::string& text);
#endif
