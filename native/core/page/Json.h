// A native check for well-formed JSON (RFC 8259), used before a record is
// handed to a page script.
#ifndef QVCORE_JSON_H
#define QVCORE_JSON_H

#include <string>

namespace qvcore {

// True when text is one JSON value, an object, with nothing but white
// space around it.
bool isJsonObject(const std::string& text);

}  // namespace qvcore

#endif
