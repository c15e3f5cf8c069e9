// The faces box text is drawn with, and the split of a text into runs by
// face: each character goes to Liberation Sans when it has a glyph there,
// else to DejaVu Sans when that has one, else to Liberation Sans (whose
// missing-glyph box then shows).
#include "api_fonts.h"

#include <plutovg.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "runtime.h"

namespace qvmax {

const char* const kBoxFontFiles[4] = {"LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf", "DejaVuSans.ttf",
                                      "DejaVuSans-Bold.ttf"};

// --- cmap ------------------------------------------------------------------------

namespace {

// Big-endian reads that give 0 past the end, so a damaged file maps fewer
// characters rather than reading out of bounds.
uint32_t be16(const std::vector<uint8_t>& b, size_t at) {
  return at + 2 <= b.size() ? uint32_t(b[at]) << 8 | b[at + 1] : 0;
}
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return at + 4 <= b.size() ? be16(b, at) << 16 | be16(b, at + 2) : 0;
}

}  // namespace

void CharMap::add(uint32_t cp) {
  if (!ranges_.empty() && ranges_.back().second + 1 == cp)
    ranges_.back().second = cp;
  else
    ranges_.push_back({cp, cp});
}

bool CharMap::load(const std::vector<uint8_t>& b) {
  ranges_.clear();
  size_t cmap = 0;
  for (uint32_t i = 0, n = be16(b, 4); i < n; i++) {
    size_t rec = 12 + 16 * size_t(i);
    if (rec + 16 <= b.size() && std::equal(b.begin() + long(rec), b.begin() + long(rec) + 4, "cmap"))
      cmap = be32(b, rec + 8);
  }
  if (cmap == 0) return false;
  // The full Unicode table (format 12) when there is one, else the BMP one.
  size_t format12 = 0, format4 = 0;
  for (uint32_t i = 0, n = be16(b, cmap + 2); i < n; i++) {
    size_t rec = cmap + 4 + 8 * size_t(i);
    uint32_t platform = be16(b, rec), encoding = be16(b, rec + 2);
    size_t at = cmap + be32(b, rec + 4);
    bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    if (!unicode) continue;
    if (be16(b, at) == 12 && !format12) format12 = at;
    if (be16(b, at) == 4 && !format4) format4 = at;
  }
  std::vector<uint32_t> mapped;
  if (format12) {
    for (uint32_t g = 0, n = be32(b, format12 + 12); g < n; g++) {
      size_t at = format12 + 16 + 12 * size_t(g);
      if (at + 12 > b.size()) break;
      uint32_t first = be32(b, at), last = std::min<uint32_t>(be32(b, at + 4), 0x10FFFF), glyph = be32(b, at + 8);
      for (uint32_t cp = first; cp <= last; cp++)
        if (glyph + (cp - first) != 0) mapped.push_back(cp);
    }
  } else if (format4) {
    const size_t segX2 = be16(b, format4 + 6);
    const size_t ends = format4 + 14, starts = ends + segX2 + 2, deltas = starts + segX2, offsets = deltas + segX2;
    for (size_t k = 0; k < segX2 / 2; k++) {
      uint32_t first = be16(b, starts + 2 * k), last = be16(b, ends + 2 * k);
      uint32_t delta = be16(b, deltas + 2 * k), offset = be16(b, offsets + 2 * k);
      for (uint32_t cp = first; cp <= last && cp < 0xFFFF; cp++) {
        uint32_t glyph;
        if (offset == 0) {
          glyph = (cp + delta) & 0xFFFF;
        } else {
          glyph = be16(b, offsets + 2 * k + offset + 2 * (cp - first));
          if (glyph) glyph = (glyph + delta) & 0xFFFF;
        }
        if (glyph != 0) mapped.push_back(cp);
      }
    }
  }
  std::sort(mapped.begin(), mapped.end());
  mapped.erase(std::unique(mapped.begin(), mapped.end()), mapped.end());
  for (uint32_t cp : mapped) add(cp);
  return !ranges_.empty();
}

bool CharMap::has(uint32_t cp) const {
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), cp,
                             [](uint32_t c, const std::pair<uint32_t, uint32_t>& r) { return c < r.first; });
  return it != ranges_.begin() && std::prev(it)->second >= cp;
}

// --- finding and loading the faces -------------------------------------------------

std::string findFontFile(const std::string& name, const std::string& dir) {
  namespace fs = std::filesystem;
  for (const std::string& root : {dir, std::string("/usr/share/fonts")}) {
    if (root.empty()) continue;
    std::error_code ec;
    if (fs::is_regular_file(fs::path(root) / name, ec)) return (fs::path(root) / name).string();
    // Of several copies (fonts-liberation and fonts-liberation2 both have
    // LiberationSans-Regular.ttf) the first path in byte order, so every
    // machine picks the same one whatever order the folder lists them in.
    std::string found;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::string path = it->path().string();
      if (it->path().filename() == name && it->is_regular_file(ec) && (found.empty() || path < found)) found = path;
    }
    if (!found.empty()) return found;
  }
  return "";
}

namespace {

struct Face {
  plutovg_font_face_t* face = nullptr;
  CharMap map;
};

// The four faces, loaded on first use and again when the font folder changes.
struct Faces {
  std::mutex mu;
  bool tried = false;
  std::string dir;
  Face faces[4];  // regular, bold, fallback regular, fallback bold
};

Faces& faces() {
  static Faces* f = new Faces();  // never destroyed: text may be drawn during exit
  return *f;
}

bool loadFace(Face& f, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || !f.map.load(bytes)) return false;
  f.face = plutovg_font_face_load_from_file(path.c_str(), 0);
  return f.face != nullptr;
}

// The faces for the current font folder; the caller holds mu.
Face* currentFaces() {
  Faces& f = faces();
  if (f.tried && f.dir == rt().fontDir) return f.faces;
  for (Face& face : f.faces) {
    if (face.face) plutovg_font_face_destroy(face.face);
    face = Face();
  }
  f.dir = rt().fontDir;
  f.tried = true;
  std::string missing;
  for (int i = 0; i < 4; i++) {
    std::string path = findFontFile(kBoxFontFiles[i], f.dir);
    if (path.empty() || !loadFace(f.faces[i], path))
      missing += std::string(missing.empty() ? "" : ", ") + kBoxFontFiles[i];
  }
  if (!missing.empty())
    rt().error("fonts missing: " + missing + " (looked in \"" + f.dir +
               "\" and /usr/share/fonts; install fonts-liberation and fonts-dejavu-core)");
  return f.faces;
}

// One code point of UTF-8 text at p; its length in n. A byte that starts
// no valid sequence counts as one character of its own.
uint32_t decode(const unsigned char* p, size_t left, size_t& n) {
  n = 1;
  if (p[0] < 0x80) return p[0];
  int extra = (p[0] & 0xE0) == 0xC0 ? 1 : (p[0] & 0xF0) == 0xE0 ? 2 : (p[0] & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || size_t(extra) >= left) return 0xFFFD;
  uint32_t cp = p[0] & (0x3F >> extra);
  for (int i = 1; i <= extra; i++) {
    if ((p[i] & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (p[i] & 0x3F);
  }
  n = size_t(extra) + 1;
  return cp;
}

}  // namespace

bool boxText(plutovg_canvas_t* canvas, const char* utf8, bool bold, double size, double x, double y, double* advance) {
  Faces& all = faces();
  std::lock_guard<std::mutex> lk(all.mu);
  Face* f = currentFaces();
  Face& primary = f[bold ? 1 : 0];
  Face& fallback = f[bold ? 3 : 2];
  double total = 0;
  if (!primary.face) {
    if (advance) *advance = 0;
    return false;
  }
  const auto* text = reinterpret_cast<const unsigned char*>(utf8);
  const size_t length = strlen(utf8);
  size_t runStart = 0;
  plutovg_font_face_t* runFace = nullptr;
  auto flush = [&](size_t end) {
    if (end == runStart || !runFace) return;
    const int n = int(end - runStart);
    float w;
    if (canvas) {
      plutovg_canvas_set_font(canvas, runFace, float(size));
      w = plutovg_canvas_fill_text(canvas, text + runStart, n, PLUTOVG_TEXT_ENCODING_UTF8, float(x + total), float(y));
    } else {
      plutovg_rect_t ext;
      w = plutovg_font_face_text_extents(runFace, float(size), text + runStart, n, PLUTOVG_TEXT_ENCODING_UTF8, &ext);
    }
    total += w;
  };
  for (size_t i = 0; i < length;) {
    size_t n = 1;
    uint32_t cp = decode(text + i, length - i, n);
    bool useFallback = fallback.face && !primary.map.has(cp) && fallback.map.has(cp);
    plutovg_font_face_t* face = useFallback ? fallback.face : primary.face;
    if (face != runFace) {
      flush(i);
      runStart = i;
      runFace = face;
    }
    i += n;
  }
  flush(length);
  if (advance) *advance = total;
  return true;
}

double boxLineHeight(bool bold, double size) {
  Faces& all = faces();
  std::lock_guard<std::mutex> lk(all.mu);
  Face& face = currentFaces()[bold ? 1 : 0];
  if (!face.face) return 0;
  float ascent = 0, descent = 0, gap = 0;
  plutovg_rect_t ext;
  plutovg_font_face_get_metrics(face.face, float(size), &ascent, &descent, &gap, &ext);
  return ascent - descent;  // descent is negative
}

}  // namespace qvmax
