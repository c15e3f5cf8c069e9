// The default file reader: files under a root folder, by relative path.
#ifndef QVCORE_READER_H
#define QVCORE_READER_H

#include <string>

namespace qvcore {

// True for a relative path without ".." segments (and without NUL bytes):
// one that cannot leave the folder it is read from.
bool safePath(const std::string& path);

// The whole file root + "/" + path as bytes; "" when it cannot be read or
// the path is not safe.
std::string defaultReader(const std::string& root, const std::string& path);

}  // namespace qvcore

#endif
