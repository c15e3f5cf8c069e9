// Text in the box: one line in Arial, shortened with an ellipsis when it
// does not fit its place. Shortening steps back over whole UTF-8
// characters, so a multi-byte character is never cut in half.
#include <vector>

#include "device/Box.h"

namespace {

const char* const kEllipsis = "\u2026";

// The length of s without its last character: its continuation bytes
// (0x80 to 0xBF), then the byte that leads it.
size_t withoutLastChar(const std::string& s, size_t length) {
  while (length > 0 && (static_cast<unsigned char>(s[length - 1]) & 0xC0) == 0x80) length--;
  return length > 0 ? length - 1 : 0;
}

}  // namespace

// The prefixes tried are those of shortening one character at a time,
// longest first, until one byte (or none) is left. Text grows wider as it
// grows longer, so the longest that fits with an ellipsis is found by
// halving that list: a few measurements instead of one per character.
std::string fitText(const std::string& s, double width, const std::function<double(const std::string&)>& measure,
                    double* drawnWidth) {
  double w = measure(s);
  if (w <= width || s.size() <= 1) {
    if (drawnWidth) *drawnWidth = w;
    return s;
  }
  std::vector<size_t> tried;  // prefix lengths, longest first
  size_t length = s.size();
  do {
    length = withoutLastChar(s, length);
    tried.push_back(length);
  } while (length > 1);
  auto withEllipsis = [&](size_t n) { return s.substr(0, n) + kEllipsis; };

  // Run down to one byte (or none) without fitting, the remainder goes
  // without an ellipsis.
  double shortest = measure(withEllipsis(tried.back()));
  if (shortest > width) {
    if (drawnWidth) *drawnWidth = shortest;
    return s.substr(0, tried.back());
  }
  size_t fits = tried.size() - 1, tooWide = 0;  // tried[fits] fits; tried[i] for i < tooWide do not
  double fitsWidth = shortest;
  while (tooWide < fits) {
    size_t mid = tooWide + (fits - tooWide) / 2;
    double m = measure(withEllipsis(tried[mid]));
    if (m <= width) {
      fits = mid;
      fitsWidth = m;
    } else {
      tooWide = mid + 1;
    }
  }
  if (drawnWidth) *drawnWidth = fitsWidth;
  return withEllipsis(tried[fits]);
}

void text(t_jgraphics* g, const std::string& s, double x, double y, double width, int centred, double size, bool bold) {
  jgraphics_select_font_face(g, "Arial", JGRAPHICS_FONT_SLANT_NORMAL,
                             bold ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL);
  jgraphics_set_font_size(g, size);
  auto measure = [g](const std::string& t) {
    double w = 0, h = 0;
    jgraphics_text_measure(g, t.c_str(), &w, &h);
    return w;
  };
  double drawn = 0;
  std::string fitted = fitText(s, width, measure, &drawn);
  if (centred) x += (width - drawn) / 2;
  jgraphics_move_to(g, x, y);
  jgraphics_show_text(g, fitted.c_str());
}
