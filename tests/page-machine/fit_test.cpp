// The strip fit: with a host fit box and nothing filled, the page tries its
// designed columns and the controls in 3, 2 and 1 rows at root widths from
// 240 to 2400 px and keeps the layout that lets the device be drawn
// largest in the box. The page environment lays nothing out, so the
// fixture measures its device and sections with a small layout model.
#include <string>

#include "tests/page-machine/MachineTest.h"

using qvtest::Machine;

namespace {

// The root's width and each section's columns.
const char* kLayout = "[document.getElementById('root').style.width].concat(__cols()).join(' ')";

std::string fitCfg(int w, int h) {
  return "{ seed: 1, power: true, fit: { w: " + std::to_string(w) + ", h: " + std::to_string(h) + " }, state: {} }";
}

}  // namespace

PAGE_TEST(MachineFit, TheBestTrialWinsWith32PxOfSlack) {
  struct Case {
    int w, h;
    const char* layout;
  };
  // Worked through the fixture's model: a wide strip puts every section in
  // one line of two rows (600 px wide, 160 high: the height binds); a tall
  // box stacks them narrow in three rows; a small box keeps the designed
  // columns in one line (440 px) rather than 2 rows in two lines, which
  // score 3 % less.
  const Case cases[] = {
      {900, 200, "632px 3 2 4"},
      {400, 600, "312px 2 2 3"},
      {250, 160, "472px 2 2 2"},
  };
  for (const Case& c : cases) {
    Machine mach;
    ASSERT_TRUE(mach.bootMachine("fitted", fitCfg(c.w, c.h))) << mach.err;
    mach.tickFor(30);
    EXPECT_EQ(mach.run(kLayout), c.layout) << c.w << "x" << c.h;
    EXPECT_FALSE(mach.logged("rror"));
  }
  // The boot's size report follows the fit: the device's width plus 24.
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("fitted", fitCfg(900, 200))) << mach.err;
  mach.tickFor(30);
  EXPECT_EQ(mach.run("__posts.filter((p) => p && p.qv === 'size').pop().w"), "656");
}

PAGE_TEST(MachineFit, ALaterTrialMustWinByMoreThanOnePercent) {
  struct Case {
    const char* gain;  // how much smaller the device is with the controls in 2 rows
    const char* layout;
  };
  const Case cases[] = {
      {"1.005", "272px 2 2 2"},
      {"1.02", "272px 3 2 4"},
  };
  for (const Case& c : cases) {
    Machine mach;
    ASSERT_TRUE(mach.bootMachine("fitted")) << mach.err;
    // The same size at every width, so the first width holds, and the
    // height binds; 2 rows (8 knobs in 4 columns) only make the device
    // lower by the case's gain.
    mach.run(std::string("__model = (W, cols) => ({ w: 500, h: cols[2] === 4 ? 100 / ") + c.gain +
             " : 100, secW: [0, 0, 0] })");
    mach.deliver("{ qv: 'focus', mode: 'both', fit: { w: 1000, h: 100 } }");
    EXPECT_EQ(mach.run(kLayout), c.layout) << c.gain;
  }
}

PAGE_TEST(MachineFit, SectionsNarrowerThanTheirControlsAllButRuleATrialOut) {
  struct Case {
    const char* clip;  // content width the sections report, beyond the root's
    const char* layout;
  };
  // In a 300 by 200 box one row at 240 px would score best, but its
  // sections are 380, 260 and 500 px of controls; 2 px over is forgiven.
  const Case cases[] = {
      {"", "392px 3 2 4"},
      {"0", "272px 6 4 8"},
      {"2", "272px 6 4 8"},
      {"3", "392px 3 2 4"},
  };
  for (const Case& c : cases) {
    Machine mach;
    ASSERT_TRUE(mach.bootMachine("fitted")) << mach.err;
    if (*c.clip)
      mach.run(std::string("const base = __model; __model = (W, cols) => { const r = base(W, cols);"
                           " r.secW = r.secW.map((w) => Math.min(w, W + ") +
               c.clip + ")); return r; }");
    mach.deliver("{ qv: 'focus', mode: 'both', fit: { w: 300, h: 200 } }");
    EXPECT_EQ(mach.run(kLayout), c.layout) << "clip " << c.clip;
  }
}

PAGE_TEST(MachineFit, OtherLayoutsGiveTheDesignedColumnsBack) {
  Machine mach;
  ASSERT_TRUE(mach.bootMachine("fitted", fitCfg(900, 200))) << mach.err;
  mach.tickFor(30);
  ASSERT_EQ(mach.run(kLayout), "632px 3 2 4");
  struct Case {
    const char* msg;
    const char* layout;
  };
  const Case cases[] = {
      // The screen mode sizes the root by the screen, not by the fit.
      {"{ qv: 'focus', mode: 'screen', fill: { w: 500, h: 140 } }", " 2 2 2"},
      {"{ qv: 'focus', mode: 'both' }", "632px 3 2 4"},
      // A box without a height, a live strip asked for controls only, and
      // no box at all: no fit.
      {"{ qv: 'focus', mode: 'both', fit: { w: 900 } }", " 2 2 2"},
      {"{ qv: 'focus', mode: 'both', fit: { w: 400, h: 600 } }", "312px 2 2 3"},
      {"{ qv: 'focus', mode: 'controls', fit: { live: true, w: 900, h: 200 } }", " 2 2 2"},
      {"{ qv: 'focus', mode: 'controls', fit: { w: 900, h: 200 } }", "632px 3 2 4"},
      {"{ qv: 'focus', mode: 'both', fit: null }", " 2 2 2"},
      // A stack takes the box width; leaving it gives the designed columns back.
      {"{ qv: 'focus', mode: 'both', fit: { stack: true, w: 400 } }", "400px 6 4 8"},
      {"{ qv: 'focus', mode: 'both', fit: null }", " 2 2 2"},
  };
  for (const Case& c : cases) {
    mach.deliver(c.msg);
    EXPECT_EQ(mach.run(kLayout), c.layout) << c.msg;
  }
  EXPECT_FALSE(mach.logged("rror"));
}
