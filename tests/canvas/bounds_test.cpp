// No canvas call costs more than a frame's worth of work or an unbounded
// amount of memory, whatever its arguments: coordinates plutovg cannot
// rasterise safely are cut to a safe range or not handed to it, font sizes
// have an upper bound, work wholly outside the canvas or the clip is skipped,
// dash lists too long to draw are not kept, and a runaway page meets its
// runtime's memory limit. Each case is a reproduction found by fuzzing the
// page natives.
#include <string>

#include "CanvasTest.h"
#include "native/core/canvas/CanvasApi.h"

namespace qvcanvas {
namespace {

struct Repro {
  const char* name;
  const char* setup;  // run first, untimed
  const char* call;   // the call that crashed or hung
};

void PrintTo(const Repro& r, std::ostream* os) { *os << r.name; }

class Fuzzed : public ::testing::TestWithParam<Repro> {};

TEST_P(Fuzzed, ReturnsWithinABoundAndKeepsWorking) {
  const Repro r = GetParam();
  onPageThread([r] {
    Screen s;
    s.run(r.setup);
    // A call that hangs again is interrupted at the page's entry limit and
    // ends in an error, not in "done".
    EXPECT_EQ(s.run(std::string(r.call) + "; 'done'"), "done");
    // The canvas still draws.
    s.run("__qv.c(c, 8); __qv.c(c, 40, '#ff0000'); __qv.c(c, 24, 0, 0, 1, 1)");
    EXPECT_EQ(s.run("alpha(c, 0, 0)"), "255");
  });
}

INSTANTIATE_TEST_SUITE_P(
    Canvas, Fuzzed,
    ::testing::Values(
        Repro{"FillUnderAHugeTransform", "globalThis.c = __qv.canvas(1, 1)",
              "__qv.c(c,7,-61.7393883,-2147483649,-29); __qv.c(c,12,12,0); __qv.c(c,17,165,0,196,6880,193);"
              "__qv.c(c,21,0)"},
        Repro{"DashedTextNearTheFloatLimit", "globalThis.c = __qv.canvas(64, 48); globalThis.g = ctx(c)",
              "g.setLineDash([25]); g.strokeText('0', 1e39, 0)"},
        Repro{"DashedArcOfHugeRadius", "globalThis.c = __qv.canvas(64, 48); globalThis.g = ctx(c)",
              "g.setLineDash([25]); g.arc(10, 10, 1e39, 0, 6); g.stroke()"},
        Repro{"DashedQuadraticThroughTheFloatLimit", "globalThis.c = __qv.canvas(64, 48); globalThis.g = ctx(c)",
              "g.setLineDash([25]); g.moveTo(0, 0); g.quadraticCurveTo(1e39, 5, 10, 10); g.stroke()"},
        Repro{"DashedTextOfAHugeFont", "globalThis.c = __qv.canvas(64, 48); globalThis.g = ctx(c)",
              "g.font('1e38px serif'); g.setLineDash([10]); g.strokeText('e', 10, 10)"},
        Repro{"HugeFontUnderHugeScales", "globalThis.c = __qv.canvas(64, 48); globalThis.g = ctx(c)",
              "g.font('999999999999px x'); g.scale(189); g.scale(156, 79);"
              "g.strokeText('\\uaefc\\ucdeb\\uecda\\u0bc9', 78820, 258.465)"},
        Repro{"LongTextOffTheCanvas", "globalThis.c = __qv.canvas(64, 48); globalThis.g = ctx(c)",
              "g.strokeText('W'.repeat(150000), 100, 100)"},
        Repro{"LongTextMostlyOffTheCanvas", "globalThis.c = __qv.canvas(64, 48); globalThis.g = ctx(c)",
              "g.lineWidth(3); g.strokeText('W'.repeat(150000), 0, 20)"},
        Repro{"LongTextOutsideTheClip", "globalThis.c = __qv.canvas(64, 48); globalThis.g = ctx(c)",
              "g.rect(0, 0, 4, 4); g.clip(); g.fillText('W'.repeat(150000), 10, 30); __qv.c(c, 8); __qv.c(c, 10);"
              "__qv.resize(c, 64, 48)"},
        Repro{"DashListOfTheLargestLength", "globalThis.c = __qv.canvas(64, 48)",
              "__qv.c(c, 52, new Array(2 ** 32 - 1)); for (let i = 0; i < 100; i++) __qv.c(c, 1)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanvasBounds, FarCoordinatesAreCutNotDropped) {
  onPageThread([] {
    Screen s;
    s.run("globalThis.c = __qv.canvas(40, 40); globalThis.g = ctx(c)");
    // A rectangle reaching billions of pixels away still covers the canvas,
    // and a line that starts far away still shows where it crosses.
    s.run("g.fillRect(-3e9, -3e9, 6e9, 6e9)");
    EXPECT_EQ(s.run("[alpha(c, 0, 0), alpha(c, 39, 39)].join(',')"), "255,255");
    s.run("__qv.resize(c, 40, 40); g.lineWidth(4); g.moveTo(-1e12, 20); g.lineTo(1e12, 20); g.stroke()");
    EXPECT_EQ(s.run("[alpha(c, 5, 20), alpha(c, 35, 20), alpha(c, 20, 5)].join(',')"), "255,255,0");
    // Under a transform that magnifies a small path beyond the safe range.
    s.run("__qv.resize(c, 40, 40); g.scale(1e8, 1e8); g.beginPath(); g.arc(0, 0, 1, 0, 7); g.fill()");
    EXPECT_EQ(s.run("alpha(c, 20, 20)"), "255");
    // A clip far outside the canvas leaves nothing to draw into.
    s.run("__qv.resize(c, 40, 40); g.rect(1e10, 1e10, 5, 5); g.clip(); g.fillRect(0, 0, 40, 40)");
    EXPECT_EQ(s.run("alpha(c, 20, 20)"), "0");
  });
}

TEST(CanvasBounds, FontSizesAreBounded) {
  onPageThread([] {
    Screen s;
    s.run("globalThis.c = __qv.canvas(40, 40); globalThis.g = ctx(c)");
    s.run("g.font('1e38px serif')");
    EXPECT_EQ(s.canvas(1).state.fontSize, qvcore::kMaxFontSize);
    s.run("g.font('12px serif')");
    EXPECT_EQ(s.canvas(1).state.fontSize, 12.0f);
  });
}

TEST(CanvasBounds, ADashListTooLongToDrawIsKeptAsSolidWithOneLogLine) {
  onPageThread([] {
    Screen s;
    s.run("globalThis.c = __qv.canvas(40, 40); globalThis.g = ctx(c)");
    s.run("__qv.c(c, 52, new Array(2 ** 32 - 1)); g.save()");
    EXPECT_TRUE(s.canvas(1).state.dash.empty());
    ASSERT_EQ(s.canvas(1).stack.size(), 1u);
    EXPECT_TRUE(s.canvas(1).stack.back().dash.empty());
    int lines = 0;
    for (const std::string& l : s.log) lines += l.find("dash list of 4294967295 entries") != std::string::npos;
    EXPECT_EQ(lines, 1);
    // A list of ordinary length is kept.
    s.run("g.setLineDash([4, 2])");
    EXPECT_EQ(s.canvas(1).state.dash.size(), 2u);
  });
}

TEST(CanvasBounds, ARunawayPageMeetsItsMemoryLimit) {
  onPageThread([] {
    Screen s;
    JSMemoryUsage use;
    JS_ComputeMemoryUsage(s.core->rt, &use);
    EXPECT_GT(use.malloc_limit, 0);
    EXPECT_LE(use.malloc_limit, int64_t(1) << 30);
    const std::string answer = s.run(
        "let kept = []; let caught = 'none';"
        "try { for (;;) kept.push(new ArrayBuffer(64 << 20)); } catch (e) { caught = String(e); }"
        "kept = null; caught");
    EXPECT_NE(answer.find("out of memory"), std::string::npos) << answer;
    // The page goes on once the memory is let go.
    EXPECT_EQ(s.run("1 + 1"), "2");
  });
}

}  // namespace
}  // namespace qvcanvas
