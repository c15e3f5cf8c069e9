// The box's colours come from the page's skin, mirrored as CSS colour texts.
// The box reads the forms skins use (#rgb, #rrggbb, rgb() and rgba() with
// commas); anything else keeps the colour's built-in default.
#include <cctype>
#include <charconv>
#include <mutex>

#include "device/Box.h"
#include "device/Impl.h"
#include "device/qvfx.h"

namespace {

// Reads a number as "%lf" does after skipping blanks; the decimal mark is
// always '.', whatever C locale the host has set. Advances p on success.
bool readNumber(const char*& p, const char* end, double& out) {
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char* start = p;
  bool minus = false;
  if (p < end && (*p == '+' || *p == '-')) {
    minus = *p == '-';
    ++p;
  }
  double v = 0;
  auto r = std::from_chars(p, end, v);
  if (r.ec != std::errc() || (p < end && (*p == '+' || *p == '-'))) {
    p = start;
    return false;
  }
  p = r.ptr;
  out = minus ? -v : v;
  return true;
}

// Up to four numbers in the pattern "%lf ,%lf ,%lf ,%lf"; how many were read.
int readChannels(const char* p, const char* end, double out[4]) {
  int n = 0;
  while (n < 4) {
    if (n > 0) {
      while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
      if (p >= end || *p != ',') break;
      ++p;
    }
    if (!readNumber(p, end, out[n])) break;
    n++;
  }
  return n;
}

// The value of the hexadecimal digits at the start of s, as strtol reads
// them: reading stops at the first character that is not one.
long leadingHex(const std::string& s) {
  long n = 0;
  for (char ch : s) {
    int d;
    if (ch >= '0' && ch <= '9')
      d = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      d = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      d = ch - 'A' + 10;
    else
      break;
    n = n * 16 + d;
  }
  return n;
}

}  // namespace

t_jrgba parseColour(const std::string& value, t_jrgba fallback) {
  if (value.size() >= 4 && value[0] == '#') {
    std::string hex = value.substr(1);
    if (hex.size() == 3) hex = {hex[0], hex[0], hex[1], hex[1], hex[2], hex[2]};
    if (hex.size() < 6) return fallback;
    long n = leadingHex(hex.substr(0, 6));  // an alpha pair after the sixth digit is ignored
    return t_jrgba{double(n >> 16 & 255) / 255, double(n >> 8 & 255) / 255, double(n & 255) / 255, 1};
  }
  if (value.size() >= 3 && value.compare(0, 3, "rgb") == 0) {
    size_t open = value.find('(');
    if (open == std::string::npos) return fallback;
    double ch[4] = {0, 0, 0, 1};
    const char* begin = value.data() + open + 1;
    if (readChannels(begin, value.data() + value.size(), ch) < 3) return fallback;
    return t_jrgba{ch[0] / 255, ch[1] / 255, ch[2] / 255, ch[3]};
  }
  return fallback;
}

t_jrgba col(_qvfx* x, const char* key, double r, double g, double b) {
  t_jrgba fallback{r, g, b, 1};
  const auto& theme = x->impl->theme;
  auto it = theme.find(key);
  return it == theme.end() ? fallback : parseColour(it->second, fallback);
}

BoxColours boxColours(_qvfx* x) {
  BoxColours c;
  c.dev = col(x, "dev", 0.16, 0.16, 0.17);
  c.ink = col(x, "ink", 0.92, 0.92, 0.90);
  c.dim = col(x, "dim", 0.55, 0.55, 0.55);
  c.accent = col(x, "accent", 1.00, 0.68, 0.12);
  c.track = col(x, "track", 0.30, 0.30, 0.30);
  c.field = col(x, "field", 0.10, 0.10, 0.10);
  c.fieldInk = col(x, "field-ink", 0.92, 0.92, 0.90);
  c.line = col(x, "line", 0.35, 0.35, 0.35);
  c.screen = col(x, "screen", 0.07, 0.07, 0.07);
  c.accentInk = col(x, "accent-ink", 0, 0, 0);
  c.screenInk = col(x, "screen-ink", 0.20, 0.90, 0.90);
  return c;
}
