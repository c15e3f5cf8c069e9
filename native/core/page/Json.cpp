/*
 * Checks a whole text in one forward pass, building no values. isJsonObject puts a Parser on the
 * text and demands an opening brace; object, array and value then call each other down the nesting
 * while string, number and lit consume the leaves. All of them share the cursor p, and the first
 * false ends the check, so nothing is rewound.
 */
#include "native/core/page/Json.h"

#include <cstring>

namespace qvcore {

namespace {

// Deeper records than this are refused rather than risking the page's
// parser running out of stack on them.
constexpr int kMaxDepth = 512;

// The text is the range from p up to but not including end, and need not end in NUL, so p is
// compared with end before a byte is read.
struct Parser {
  const char* p;
  const char* end;

  void ws() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  }
  bool lit(const char* word) {
    size_t n = std::strlen(word);
    if (size_t(end - p) < n || std::memcmp(p, word, n) != 0) return false;
    p += n;
    return true;
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // Takes the longest number at p and leaves the rest to the caller: "01" succeeds after the 0,
  // then the enclosing object or array refuses the 1 as neither comma nor closer.
  bool number() {
    if (p < end && *p == '-') ++p;
    if (p >= end) return false;
    if (*p == '0') {
      ++p;
    } else if (digit(*p)) {
      while (p < end && digit(*p)) ++p;
    } else {
      return false;
    }
    if (p < end && *p == '.') {
      ++p;
      if (p >= end || !digit(*p)) return false;
      while (p < end && digit(*p)) ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p < end && (*p == '+' || *p == '-')) ++p;
      if (p >= end || !digit(*p)) return false;
      while (p < end && digit(*p)) ++p;
    }
    return true;
  }

  // Bytes from 0x80 up pass as they are: the text is taken as UTF-8, and
  // whoever quotes it for a script replaces what is not.
  bool string() {
    if (p >= end || *p != '"') return false;
    ++p;
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p++);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      if (p >= end) return false;
      // strchr also matches the terminating NUL of its list, so without the e == 0 test a
      // backslash before a NUL byte would pass as an escape.
      char e = *p++;
      if (e == 'u') {
        for (int i = 0; i < 4; ++i)
          if (p >= end || !hex(*p++)) return false;
      } else if (e == 0 || !std::strchr("\"\\/bfnrt", e)) {
        return false;
      }
    }
    return false;
  }

  bool value(int depth) {
    ws();
    if (p >= end) return false;
    switch (*p) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string();
      case 't': return lit("true");
      case 'f': return lit("false");
      case 'n': return lit("null");
      default: return number();
    }
  }

  bool object(int depth) {
    // The outermost object counts as 1, so 512 nested levels pass and the 513th is refused.
    if (depth > kMaxDepth) return false;
    ++p;  // '{'
    ws();
    if (p < end && *p == '}') {
      ++p;
      return true;
    }
    for (;;) {
      ws();
      // After a comma a key must follow, so {"a":1,} fails here on the brace.
      if (!string()) return false;
      ws();
      if (p >= end || *p++ != ':') return false;
      if (!value(depth)) return false;
      ws();
      if (p >= end) return false;
      char c = *p++;
      if (c == '}') return true;
      if (c != ',') return false;
    }
  }

  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    ++p;  // '['
    ws();
    if (p < end && *p == ']') {
      ++p;
      return true;
    }
    for (;;) {
      if (!value(depth)) return false;
      ws();
      if (p >= end) return false;
      char c = *p++;
      if (c == ']') return true;
      if (c != ',') return false;
    }
  }
};

}  // namespace

bool isJsonObject(const std::string& text) {
  Parser ps{text.data(), text.data() + text.size()};
  ps.ws();
  if (ps.p >= ps.end || *ps.p != '{') return false;
  if (!ps.object(1)) return false;
  ps.ws();
  // Anything left after the closing brace, such as a second object, refuses the text.
  return ps.p == ps.end;
}

}  // namespace qvcore
