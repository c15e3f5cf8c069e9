// Text in the box: one line in Arial, shortened with an ellipsis when it
// does not fit its place. Shortening steps back over whole UTF-8
// characters, so a multi-byte character is never cut in half.
#include "device/Box.h"

namespace {

const char* const kEllipsis = "\u2026";

// Drops the last character of s: its continuation bytes (0x80 to 0xBF),
// then the byte that leads it.
void dropLastChar(std::string& s) {
  while (!s.empty() && (static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
  if (!s.empty()) s.pop_back();
}

}  // namespace

std::string fitText(const std::string& s, double width, const std::function<double(const std::string&)>& measure,
                    double* drawnWidth) {
  std::string fitted = s;
  double w = measure(fitted);
  while (w > width && fitted.size() > 1) {
    dropLastChar(fitted);
    w = measure(fitted + kEllipsis);
    if (w <= width) {
      fitted += kEllipsis;
      break;
    }
  }
  // Run down to one byte (or none), the remainder goes without an ellipsis.
  if (drawnWidth) *drawnWidth = w;
  return fitted;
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
