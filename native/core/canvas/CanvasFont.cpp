// A CSS font text onto one of the core's five faces and a pixel size.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "native/core/Core.h"
#include "native/core/canvas/CanvasApi.h"
#include "native/core/canvas/CanvasState.h"

namespace qvcore {

static bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

static plutovg_font_face_t* face(const Core& core, const std::string& alias) {
  auto it = core.canvasState->fonts.find(alias);
  if (it != core.canvasState->fonts.end()) return it->second;
  it = core.canvasState->fonts.find("sans");
  return it != core.canvasState->fonts.end() ? it->second : nullptr;
}

void setFont(Core& core, Canvas& canvas, const std::string& cssFont) {
  float size = 10;
  bool bold = false, italic = false, familyMode = false;
  std::string family;

  size_t at = 0;
  while (at < cssFont.size()) {
    while (at < cssFont.size() && isSpace(cssFont[at])) ++at;
    size_t end = at;
    while (end < cssFont.size() && !isSpace(cssFont[end])) ++end;
    if (end == at) break;
    std::string token = cssFont.substr(at, end - at);
    at = end;

    if (familyMode) {
      family += token + " ";
    } else if (token == "bold" || token == "bolder") {
      bold = true;
    } else if (token == "italic" || token == "oblique") {
      italic = true;
    } else if ((isDigit(token[0]) && (has(token, "px") || has(token, "pt") || has(token, "em"))) || token[0] == '.') {
      // The size ('12px/1.5' reads 12); the family follows it.
      size = std::strtof(token.c_str(), nullptr);
      if (has(token, "pt")) size *= 1.3333334f;
      if (has(token, "em")) size *= 16;
      familyMode = true;
    } else if (isDigit(token[0])) {
      // A weight: 600 and above is bold.
      if (std::strtoll(token.c_str(), nullptr, 10) > 599) bold = true;
    }
  }

  std::transform(family.begin(), family.end(), family.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  std::string alias;
  if (has(family, "mono") || has(family, "courier") || has(family, "menlo"))
    alias = "mono";
  else if (has(family, "serif") && !has(family, "sans"))
    alias = "serif";
  else
    alias = italic ? "serif" : "sans";  // the italic face is the serif one
  if (bold && alias != "serif") alias += "-bold";

  canvas.state.font = face(core, alias);
  // A size that is not a (finite) number gives 1; a glyph larger than twice
  // the largest canvas serves no page and only costs drawing time.
  canvas.state.fontSize = std::isfinite(size) ? std::clamp(size, 1.0f, kMaxFontSize) : 1.0f;
}

}  // namespace qvcore
