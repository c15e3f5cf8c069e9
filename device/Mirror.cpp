/*
 * Turns text read from the page into the box's controls and colours, and formats numbers as text.
 * Both parsers cut the text into lines and each line into fields with split, and pass over a line
 * whose field count does not fit instead of failing. Nothing here keeps state between calls.
 */
#include "device/Mirror.h"

#include <charconv>
#include <cmath>

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(sep, start);
    if (end == std::string::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

namespace {

// The decimal value of a field the page wrote with toFixed(4); 0 when empty
// or not a number. Read the same under every C locale.
double decimal(const std::string& field) {
  double v = 0;
  const char* begin = field.data();
  const char* end = begin + field.size();
  if (begin != end && *begin == '+') ++begin;
  if (std::from_chars(begin, end, v).ec != std::errc()) return 0;
  return v;
}

}  // namespace

std::vector<Ctl> parseControls(const std::string& text) {
  std::vector<Ctl> list;
  for (const std::string& line : split(text, '\n')) {
    std::vector<std::string> f = split(line, '\t');
    // Empty text still splits into one line of one field, which is dropped here, so the list comes
    // back empty.
    if (f.size() < 7) continue;
    if (f[0] == "steps") continue;  // the box has no step grid
    Ctl c;
    c.kind = f[0];
    c.key = f[1];
    c.label = f[2];
    c.sec = f[3];
    c.v = decimal(f[4]);
    c.text = f[5];
    // split turns empty text into one empty field, so without this test a control without options
    // would get one blank option.
    if (!f[6].empty()) c.options = split(f[6], '\x1f');
    list.push_back(std::move(c));
  }
  return list;
}

std::map<std::string, std::string> parseTheme(const std::string& text) {
  std::map<std::string, std::string> vars;
  for (const std::string& line : split(text, '\n')) {
    std::vector<std::string> f = split(line, '\t');
    if (f.size() == 2) vars[f[0]] = f[1];
  }
  return vars;
}

bool isSettings(const std::string& text) { return !text.empty() && text[0] == '{'; }

std::string fixed(double v, int digits) {
  // The largest double has 309 digits before the point, so with sign and point up to 89 decimals
  // fit; a result too long gives "0".
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string general(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}
