// Box text the way Max draws it on a desktop: the family "Arial" (and any
// other family asked for) is drawn with Liberation Sans, which has Arial's
// metrics; a character Liberation Sans has no glyph for is drawn with
// DejaVu Sans. Both come from Debian's font packages, found under the
// host's font folder (--fonts) or else /usr/share/fonts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct plutovg_canvas;
struct plutovg_font_face;

namespace qvmax {

// The code points a TrueType font maps to a glyph, from its cmap table.
class CharMap {
public:
  // False when the bytes hold no cmap the reader knows (format 4 or 12).
  bool load(const std::vector<uint8_t>& font);
  bool has(uint32_t codepoint) const;
  bool empty() const { return ranges_.empty(); }

private:
  void add(uint32_t codepoint);
  std::vector<std::pair<uint32_t, uint32_t>> ranges_;  // first, last; sorted, disjoint
};

// The file names the box's text is drawn from, in order: regular, bold,
// fallback regular, fallback bold.
extern const char* const kBoxFontFiles[4];

// Finds a font file by name under dir (searched first when not empty) or
// /usr/share/fonts, in sub-folders too (the first path in byte order when
// there are several); empty when there is none.
std::string findFontFile(const std::string& name, const std::string& dir);

// The advance width of a UTF-8 text at size points; drawn with its
// baseline at (x, y) when canvas is not null. False when the faces are
// missing (an error is reported once per font folder).
bool boxText(struct plutovg_canvas* canvas, const char* utf8, bool bold, double size, double x, double y,
             double* advance);
// Ascent plus descent of the regular or bold face at size points.
double boxLineHeight(bool bold, double size);

}  // namespace qvmax
