// Loading an external's file and finding its entry point: dlopen and dlsym
// on Linux and macOS, LoadLibraryW and GetProcAddress on Windows. Paths are
// UTF-8 on every system.
#pragma once

#include <string>

namespace qvmax {

// The file's full, resolved path, so that two spellings of one file load
// it once; the path as given when it cannot be resolved.
std::string externalKey(const std::string& path);

// Loads the file and returns its ext_main; null when it does not load (why
// names the system's reason) or has no ext_main (why is left empty).
using ExtMain = void (*)(void*);
ExtMain loadExternal(const std::string& path, std::string* why);

}  // namespace qvmax
