// The canvas side of a page core: the page's canvases by id and the font
// faces they draw text with. Only canvas code and the core that makes and
// frees it reach it; nothing here knows the engine.
#ifndef QVCORE_CANVAS_STATE_H
#define QVCORE_CANVAS_STATE_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <plutovg.h>
#include <quickjs.h>

#include "native/core/canvas/Canvas.h"

namespace qvcore {

struct CanvasState {
  std::map<int, std::unique_ptr<Canvas>> canvases;  // by id
  int nextCanvasId = 1;                             // id of the next canvas
  // What the canvases take against the page's pixel budget (CanvasLife.cpp).
  int64_t pixels = 0;
  // Canvases the page can no longer reach, freed at the next safe moment.
  std::vector<int> unreachable;
  // Op-stream calls in progress: each holds its canvas across page code
  // (argument conversions), so no canvas is freed while one runs.
  int drawing = 0;
  bool overBudgetLogged = false;  // the budget's log line was written
  JSClassID ownerClass = 0;       // the class of the objects __qv.own makes
  // Faces by alias ("sans", "mono-bold", ...), each made over its file's
  // bytes in fontData without a copy, so those live as long as the core.
  std::map<std::string, plutovg_font_face_t*> fonts;
  std::vector<std::unique_ptr<std::string>> fontData;
};

}  // namespace qvcore

#endif
