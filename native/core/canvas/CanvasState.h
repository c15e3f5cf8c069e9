// The canvas side of a page core: the page's canvases by id and the font
// faces they draw text with. Only canvas code and the core that makes and
// frees it reach it; nothing here knows the engine.
#ifndef QVCORE_CANVAS_STATE_H
#define QVCORE_CANVAS_STATE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <plutovg.h>

#include "native/core/canvas/Canvas.h"

namespace qvcore {

struct CanvasState {
  std::map<int, std::unique_ptr<Canvas>> canvases;  // by id
  int nextCanvasId = 1;                             // id of the next canvas
  // Faces by alias ("sans", "mono-bold", ...), each made over its file's
  // bytes in fontData without a copy, so those live as long as the core.
  std::map<std::string, plutovg_font_face_t*> fonts;
  std::vector<std::unique_ptr<std::string>> fontData;
};

}  // namespace qvcore

#endif
