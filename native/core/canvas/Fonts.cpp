// The canvas fonts: five carried TrueType faces, read through the core's
// reader and kept in memory for the core's life.
#include <cstdint>

#include "native/core/Core.h"
#include "native/core/canvas/CanvasState.h"

namespace qvcore {

struct FontRow {
  const char* alias;
  const char* file;
};

static const FontRow kFonts[] = {
    {"sans", "bricolage-600-semi.ttf"},          {"sans-bold", "bricolage-800.ttf"},
    {"mono", "space-mono-latin-400-normal.ttf"}, {"mono-bold", "space-mono-latin-700-normal.ttf"},
    {"serif", "instrument-serif-italic.ttf"},
};

static uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}

// The font rasteriser trusts the file's table directory and reads wherever
// it points, so a damaged file could make it read past the bytes. Accept
// only a plain sfnt font (TrueType or CFF) whose tables all lie inside it.
static bool wholeFont(const std::string& b) {
  if (b.size() < 12) return false;
  uint32_t tag = be32(b, 0);
  if (tag != 0x00010000u && tag != 0x74727565u /* true */ && tag != 0x4F54544Fu /* OTTO */) return false;
  size_t tables = (uint8_t(b[4]) << 8) | uint8_t(b[5]);
  if (tables == 0 || 12 + tables * 16 > b.size()) return false;
  for (size_t i = 0; i < tables; ++i) {
    size_t rec = 12 + i * 16;
    uint64_t offset = be32(b, rec + 8), length = be32(b, rec + 12);
    if (offset + length > b.size()) return false;
  }
  return true;
}

void Core::loadFonts() {
  for (const FontRow& row : kFonts) {
    auto bytes = std::make_unique<std::string>(reader(std::string("native/core/fonts/") + row.file));
    if (bytes->empty() || !wholeFont(*bytes)) continue;
    plutovg_font_face_t* face =
        plutovg_font_face_load_from_data(bytes->data(), unsigned(bytes->size()), 0, nullptr, nullptr);
    if (!face) continue;
    canvasState->fonts[row.alias] = face;
    canvasState->fontData.push_back(std::move(bytes));
  }
  // No sink can be set yet: the warning waits for the owner's first log.
  if (canvasState->fonts.empty())
    pendingLog.push_back("no fonts found under native/core/fonts: text will not be drawn");
}

}  // namespace qvcore
