// Box text in our Max layer: "Arial" is drawn with Liberation Sans, which
// has Arial's metrics, and a character it has no glyph for with DejaVu
// Sans, so no text of the box shows as empty boxes.
#include <gtest/gtest.h>

#include <plutovg.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "api_fonts.h"
#include "jgraphics.h"
#include "qvmax_host.h"
#include "runtime.h"

namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  int ch;
  while ((ch = fgetc(f)) != EOF) bytes.push_back(uint8_t(ch));
  fclose(f);
  return bytes;
}

// A 200 x 80 canvas with a graphics context of our Max layer over it.
struct Canvas {
  Canvas() {
    surface = plutovg_surface_create(200, 80);
    canvas = plutovg_canvas_create(surface);
    g = qvmax::graphicsNew(canvas);
  }
  ~Canvas() {
    qvmax::graphicsDelete(g);
    plutovg_canvas_destroy(canvas);
    plutovg_surface_destroy(surface);
  }
  uint8_t alphaAt(int x, int y) const {
    const unsigned char* d = plutovg_surface_get_data(surface);
    uint32_t p;
    memcpy(&p, d + y * plutovg_surface_get_stride(surface) + 4 * x, 4);
    return uint8_t(p >> 24);
  }
  std::vector<uint8_t> alphas() const {
    std::vector<uint8_t> out;
    for (int y = 0; y < 80; y++)
      for (int x = 0; x < 200; x++) out.push_back(alphaAt(x, y));
    return out;
  }
  plutovg_surface_t* surface;
  plutovg_canvas_t* canvas;
  t_jgraphics* g;
};

double measured(t_jgraphics* g, const char* text, bool bold, double size) {
  jgraphics_select_font_face(g, "Arial", JGRAPHICS_FONT_SLANT_NORMAL,
                             bold ? JGRAPHICS_FONT_WEIGHT_BOLD : JGRAPHICS_FONT_WEIGHT_NORMAL);
  jgraphics_set_font_size(g, size);
  double w = 0, h = 0;
  jgraphics_text_measure(g, text, &w, &h);
  return w;
}

class BoxFonts : public ::testing::Test {
protected:
  void SetUp() override {
    host_.setEcho(false);
    for (const char* name : qvmax::kBoxFontFiles) {
      std::string path = qvmax::findFontFile(name, "");
      ASSERT_FALSE(path.empty()) << name << " not found: scripts/deps installs it";
      paths_.push_back(path);
    }
  }
  qvmax::Host host_;
  std::vector<std::string> paths_;  // regular, bold, fallback regular, fallback bold
};

TEST_F(BoxFonts, CharacterMapsTellWhichFaceHasAGlyph) {
  qvmax::CharMap liberation, dejavu;
  ASSERT_TRUE(liberation.load(fileBytes(paths_[0])));
  ASSERT_TRUE(dejavu.load(fileBytes(paths_[2])));
  // The box's own symbols are in both; a check mark only in DejaVu Sans.
  for (uint32_t cp : {0x41u, 0xFCu, 0x25BCu, 0x25C4u, 0x25BAu, 0x2193u, 0x2026u}) {
    EXPECT_TRUE(liberation.has(cp)) << std::hex << cp;
    EXPECT_TRUE(dejavu.has(cp)) << std::hex << cp;
  }
  EXPECT_FALSE(liberation.has(0x2714));
  EXPECT_TRUE(dejavu.has(0x2714));
  EXPECT_FALSE(liberation.has(0x10FFFD));
  // A file that is no font maps nothing.
  qvmax::CharMap none;
  EXPECT_FALSE(none.load(std::vector<uint8_t>(64, 0x41)));
  EXPECT_FALSE(none.load({}));
  // A cut-off font maps at most what its bytes still hold, and reads no further.
  std::vector<uint8_t> whole = fileBytes(paths_[2]);
  for (size_t size : {size_t(12), size_t(300), whole.size() / 2, whole.size() - 1}) {
    qvmax::CharMap cut;
    cut.load(std::vector<uint8_t>(whole.begin(), whole.begin() + long(size)));
    EXPECT_FALSE(cut.has(0x10FFFD)) << size;
  }
}

TEST_F(BoxFonts, TheHostsFontFolderComesFirstAndTheFirstCopyWins) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("qvfonts-" + std::to_string(getpid()));
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "a" / "deeper");
  fs::copy_file(paths_[2], dir / "b" / "DejaVuSans.ttf");
  fs::copy_file(paths_[2], dir / "a" / "deeper" / "DejaVuSans.ttf");
  EXPECT_EQ(qvmax::findFontFile("DejaVuSans.ttf", dir.string()), (dir / "a" / "deeper" / "DejaVuSans.ttf").string());
  EXPECT_EQ(qvmax::findFontFile("DejaVuSans.ttf", ""), paths_[2]);
  EXPECT_EQ(qvmax::findFontFile("NoSuchFace-Regular.ttf", dir.string()), "");
  fs::remove_all(dir);
}

TEST_F(BoxFonts, ArialTextHasArialsWidths) {
  Canvas c;
  // Arial's advance widths in units of 2048 per em: H 1479, i 455, space 569.
  EXPECT_NEAR(measured(c.g, "H", false, 2048), 1479, 0.5);
  EXPECT_NEAR(measured(c.g, "Hi i", false, 2048), 1479 + 455 + 569 + 455, 0.5);
  EXPECT_NEAR(measured(c.g, "H", true, 2048), 1479, 0.5);
  for (const auto& l : host_.lines()) EXPECT_NE(l.kind, qvmax::LineKind::Error) << l.text;
}

TEST_F(BoxFonts, AGlyphLiberationSansLacksComesFromDejaVuSans) {
  Canvas c;
  plutovg_font_face_t* dejavu = plutovg_font_face_load_from_file(paths_[2].c_str(), 0);
  ASSERT_NE(dejavu, nullptr);
  plutovg_rect_t ext;
  float check = plutovg_font_face_text_extents(dejavu, 40, "\u2714", -1, PLUTOVG_TEXT_ENCODING_UTF8, &ext);
  float two = plutovg_font_face_text_extents(dejavu, 40, "\u2714\u2714", -1, PLUTOVG_TEXT_ENCODING_UTF8, &ext);
  EXPECT_NEAR(measured(c.g, "\u2714", false, 40), check, 0.01);
  EXPECT_NEAR(measured(c.g, "A\u2714B", false, 40),
              measured(c.g, "A", false, 40) + check + measured(c.g, "B", false, 40), 0.01);
  EXPECT_NEAR(measured(c.g, "\u2714\u2714", false, 40), two, 0.01);

  // Drawn, it is DejaVu Sans's glyph, not Liberation Sans's empty box.
  jgraphics_move_to(c.g, 20, 60);
  jgraphics_show_text(c.g, "\u2714");
  Canvas want;
  plutovg_canvas_set_rgba(want.canvas, 0, 0, 0, 1);
  plutovg_canvas_set_font(want.canvas, dejavu, 40);
  plutovg_canvas_fill_text(want.canvas, "\u2714", -1, PLUTOVG_TEXT_ENCODING_UTF8, 20, 60);
  EXPECT_EQ(c.alphas(), want.alphas());
  plutovg_font_face_destroy(dejavu);
}

TEST_F(BoxFonts, TheHeaderArrowIsAFilledTriangle) {
  Canvas c;
  measured(c.g, "\u25BC", true, 40);  // selects the face and size
  jgraphics_move_to(c.g, 20, 60);
  jgraphics_show_text(c.g, "\u25BC");
  // Ink in the middle of the glyph, none far outside it.
  int inked = 0;
  for (int y = 30; y < 60; y++)
    for (int x = 20; x < 60; x++) inked += c.alphaAt(x, y) > 200;
  EXPECT_GT(inked, 200);
  double w = measured(c.g, "\u25BC", true, 40);
  // The middle of the triangle: half its advance across, a third of the way down from its top edge.
  int solid = 0;
  for (int x = 20 + int(w / 2) - 2; x <= 20 + int(w / 2) + 2; x++) solid += c.alphaAt(x, 38) > 250;
  EXPECT_EQ(solid, 5);
  for (const auto& l : host_.lines()) EXPECT_NE(l.kind, qvmax::LineKind::Error) << l.text;
}

}  // namespace
