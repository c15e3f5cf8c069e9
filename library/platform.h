// The file operations whose form differs between systems. Paths are UTF-8
// everywhere in the device; the Windows forms convert them to UTF-16 only at
// the system calls (platform/windows/), the POSIX forms pass them through
// (library/files.cpp). cacheDir and mkdirs (files.h) have two forms too.
#pragma once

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

// Writes data as dir + name, whole or not at all: through a temporary file
// in the same folder, flushed to disk and then put in place of the old file
// in one step. A reader, or the next start after a crash or a full disk,
// finds the old file or the new one, never a part. False when it could not.
bool writeFileWhole(const std::string& dir, const std::string& name, const std::string& data);

#ifdef _WIN32
// UTF-8 to UTF-16 for the wide-character system calls; empty when the text
// is not valid UTF-8 (it is never patched up into another name).
std::wstring widenUtf8(const std::string& text);
#endif
