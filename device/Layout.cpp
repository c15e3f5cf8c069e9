// The box's layout, made afresh on every paint from the box size and the
// number of controls: a header strip, the screen area on the left and the
// controls in 50 x 64 cells beside it, filled column by column and centred
// vertically. The mouse hit-tests exactly what was laid out.
#include <algorithm>
#include <cmath>

#include "device/Box.h"
#include "device/Impl.h"
#include "device/qvfx.h"
#include "library/updater.h"

namespace {

constexpr double kHeader = 24, kMargin = 6, kGap = 12, kCellW = 50, kCellH = 64, kMinScreenW = 120;

}  // namespace

bool holds(const t_rect& r, t_pt pt) {
  return r.x <= pt.x && pt.x < r.x + r.width && r.y <= pt.y && pt.y < r.y + r.height;
}

void layoutBox(_qvfx* x, Impl& impl, double W, double H) {
  const int n = int(impl.controls.size());
  const double U = H - kHeader - kMargin;  // the screen's height
  int rows = int(U * 0.015625);            // as many 64-point rows as fit
  rows = std::min(rows, n);
  if (rows < 2) rows = 1;
  const int cols = n > 0 ? (n + rows - 1) / rows : 0;
  const double gap = cols > 0 ? kGap : 0;
  // The screen keeps 120 points; in a narrow box the grid runs off the edge.
  const double SW = std::max(W - 2 * kMargin - kCellW * cols - gap, kMinScreenW);

  x->screenRect = t_rect{kMargin, kHeader, SW, U};
  const double top = std::max((U - kCellH * rows) * 0.5, 0.0) + kHeader;
  for (int i = 0; i < n; i++) {
    Ctl& c = impl.controls[size_t(i)];
    c.x = kMargin + SW + kGap + kCellW * (i / rows);
    c.y = top + kCellH * (i % rows);
    c.w = kCellW;
    c.h = kCellH;
  }
  x->chooserRect = t_rect{kMargin, 3, std::max(0.6 * W, 60.0), 18};
  x->prevRect = t_rect{W - 44, 3, 18, 18};
  x->nextRect = t_rect{W - 24, 3, 18, 18};
  x->updateRect = gLatestDevice.load() > kBuiltInDevice ? t_rect{W - 118, 4, 68, 16} : t_rect{0, 0, 0, 0};
  impl.screenW.store(int(std::floor(SW)));
  impl.screenH.store(int(std::floor(U)));
}
