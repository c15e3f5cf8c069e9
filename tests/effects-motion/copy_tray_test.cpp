// Copy Tray: slices copied on the clock's grid, measured with a different
// tone in each slice of the bar; the paper jam, the meter and slice table,
// and the kept page marks.
//
// The host's tempo arrives as a tempo message whose anchor puts beat 0 at
// audio time 0, so at 120 bpm and "1/8" the pages of each 2 s bar start at
// audio times 0.25 s apart. Output sample i answers input sample i; both
// stand at the audio time of the first recorded sample (the rig may render
// silence before it while it catches up with a slow boot) plus i / rate.
#include <gtest/gtest.h>

#include <cstdio>

#include "native/core/audio/AudioState.h"
#include "tests/effects-motion/Motion.h"

namespace qvtest {
namespace {

constexpr double kSlice = 0.25;  // "1/8" at 120 bpm
constexpr double kHigh = 4000;   // a bright partial in every slice

double tone(int j) { return 600 + 100 * j; }

// The audio time of the first recorded output sample.
double originOf(Rig& rig) { return rig.core->audioState->engine->time - rig.seconds(); }

// Eight slices per 2 s bar of audio time, slice j a sine at tone(j) of 0.3
// with a 4 kHz partial of 0.15 under it; sample i at origin + i / rate.
Signal trayInput(Rig& rig, double seconds) {
  const double sr = rig.sr, origin = originOf(rig);
  Signal s = silence(sr, seconds);
  for (size_t i = 0; i < s.L.size(); i++) {
    double t = origin + double(i) / sr;
    int j = int(std::fmod(t, 8 * kSlice) / kSlice);
    float v = float(0.3 * std::sin(2 * M_PI * tone(j) * t) + 0.15 * std::sin(2 * M_PI * kHigh * t));
    s.L[i] = s.R[i] = v;
  }
  return s;
}

// The master tempo with beat 0 at audio time 0 of this page. The page's
// audio clock is first given a second to settle on the engine's answers.
void tempoFromZero(Rig& rig, double bpm) {
  rig.idle(1);
  rig.run(
      "(function () { const ts = __m.ac.getOutputTimestamp();"
      " __qvDeliver({ qv: 'tempo', bpm: " +
      std::to_string(bpm) +
      ", anchor: (performance.timeOrigin + ts.performanceTime) / 1000 - ts.contextTime }); return 1; })()");
}

// How far the gates switch from the 1/8 grid of audio time 0 (signed, s),
// from the glides of the last 4 s.
double gridOffset(Rig& rig) {
  double worst = 0;
  for (const Glide& g : rig.glides("gain", 0.004)) {
    double off = std::remainder(g.at, kSlice);
    if (std::fabs(off) > std::fabs(worst)) worst = off;
  }
  return worst;
}

// Steps the rig through more of the same input, keeping its place, until
// the audio time reaches until.
void carryOn(Rig& rig, const Signal& in, double until) {
  while (rig.core->audioState->engine->time < until) rig.step(&in);
}

// The level of a tone in slice j of the bar starting at bar (s), away from
// the slice's edges.
double inSlice(Rig& rig, double bar, int j, double freq) {
  const double origin = originOf(rig);
  double t0 = bar + j * kSlice + 0.04 - origin, t1 = bar + (j + 1) * kSlice - 0.04 - origin;
  return band(rig.outL, rig.sr, freq, t0, t1);
}

// The RMS left in slice j beside a tone and the 4 kHz partial.
double grain(Rig& rig, double bar, int j, double freq) {
  const double origin = originOf(rig);
  double t0 = bar + j * kSlice + 0.04 - origin, t1 = bar + (j + 1) * kSlice - 0.04 - origin;
  double all = rms(rig.outL, rig.sr, t0, t1);
  double a = band(rig.outL, rig.sr, freq, t0, t1), b = band(rig.outL, rig.sr, kHigh, t0, t1);
  return std::sqrt(std::max(0.0, all * all - 0.5 * (a * a + b * b)));
}

TEST(CopyTray, MarkedSlicesReplayTheSliceBeforeThemEachCopyDarker) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kCopyTray)) << rig.err;
    tempoFromZero(rig, 120);
    Signal in = trayInput(rig, 8);
    carryOn(rig, in, 6.5);
    const double bar = 4;
    double off = gridOffset(rig);
    std::printf("[measured] Copy Tray slices switch %.2f ms off the grid\n", 1000 * off);
    EXPECT_LT(std::fabs(off), 0.005);
    for (int j = 0; j < 8; j++) {
      std::printf("[measured] Copy Tray slice %d:", j + 1);
      for (int f = 0; f < 8; f++) std::printf(" %.3f", inSlice(rig, bar, j, tone(f)));
      std::printf(" | 4 kHz %.3f\n", inSlice(rig, bar, j, kHigh));
    }
    // Pages 4, 7 and 8 are marked at build; the others play live.
    for (int j : {0, 1, 2, 4, 5}) EXPECT_NEAR(inSlice(rig, bar, j, tone(j)), 0.3, 0.01) << "slice " << j + 1;
    EXPECT_NEAR(inSlice(rig, bar, 3, tone(2)), 0.3, 0.03);
    EXPECT_LT(inSlice(rig, bar, 3, tone(3)), 0.01);
    EXPECT_NEAR(inSlice(rig, bar, 6, tone(5)), 0.3, 0.03);
    EXPECT_LT(inSlice(rig, bar, 6, tone(6)), 0.01);
    // Slice 8 is slice 6 again, a second pass at Hold 0.9: quieter by the
    // hold and darker by one more pass through the filters.
    double once = inSlice(rig, bar, 6, tone(5)), twice = inSlice(rig, bar, 7, tone(5));
    double brightOnce = inSlice(rig, bar, 6, kHigh) / once, brightTwice = inSlice(rig, bar, 7, kHigh) / twice;
    std::printf("[measured] Copy Tray slice 8 / slice 7: %.3f at %.0f Hz; 4 kHz share %.3f then %.3f\n", twice / once,
                tone(5), brightOnce, brightTwice);
    EXPECT_NEAR(twice / once, 0.9, 0.03);
    EXPECT_LT(inSlice(rig, bar, 7, tone(7)), 0.01);
    EXPECT_LT(brightTwice, 0.9 * brightOnce);
    // Copies are posterised at the default Contrast (31 levels pulled 58 %
    // of the way): what is left beside the two partials is the grain.
    double liveGrain = grain(rig, bar, 1, tone(1)), copyGrain = grain(rig, bar, 3, tone(2));
    std::printf("[measured] Copy Tray grain beside the partials: %.5f live, %.5f copied\n", liveGrain, copyGrain);
    EXPECT_LT(liveGrain, 0.0005);
    EXPECT_GT(copyGrain, 0.003);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

TEST(CopyTray, FourQuickTapsJamTheCopier) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kCopyTray)) << rig.err;
    tempoFromZero(rig, 120);
    watchTexts(rig);
    Signal in = trayInput(rig, 16);
    carryOn(rig, in, 4);
    // Four taps on page 1 (one row of eight pages across 500 x 140).
    for (int i = 0; i < 4; i++) {
      rig.pointer("pointerdown", 31, 50, 1);
      rig.step(&in);
      rig.pointer("pointerup", 31, 50, 0);
      if (i < 3) rig.step(&in);
    }
    const double jammedAt = rig.core->audioState->engine->time;
    // Frame by frame: which status line the screen draws.
    double jamEnds = -1, sulkEnds = -1;
    bool jamShown = false;
    takeTexts(rig);
    while (rig.core->audioState->engine->time < jammedAt + 8 && sulkEnds < 0) {
      rig.step(&in);
      std::string texts = takeTexts(rig);
      double t = rig.core->audioState->engine->time - jammedAt;
      jamShown = jamShown || hasLine(texts, "PAPER JAM. PLEASE WAIT.");
      if (jamEnds < 0 && hasLine(texts, "ok. fine.")) jamEnds = t;
      if (jamEnds >= 0 && sulkEnds < 0 && hasLine(texts, "tap a page to copy the slice before it")) sulkEnds = t;
    }
    std::printf("[measured] Copy Tray jam: live for %.3f s after the fourth tap, then \"ok. fine.\" for %.3f s\n",
                jamEnds, sulkEnds - jamEnds);
    EXPECT_TRUE(jamShown);
    // The jam runs down in quarter seconds from the first timer pass after
    // the tap.
    EXPECT_GE(jamEnds, 3.75);
    EXPECT_LE(jamEnds, 4.05);
    EXPECT_NEAR(sulkEnds - jamEnds, 2.5, 0.05);
    // The bar at 4..6 s plays live all through, marked pages included; the
    // bar at 10..12 s copies again.
    for (int j : {3, 6, 7}) EXPECT_NEAR(inSlice(rig, 4, j, tone(j)), 0.3, 0.01) << "slice " << j + 1;
    carryOn(rig, in, 12.1);
    EXPECT_LT(inSlice(rig, 10, 3, tone(3)), 0.01);
    EXPECT_NEAR(inSlice(rig, 10, 3, tone(2)), 0.3, 0.03);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// The page numbers drawn for a meter and a slice.
std::string pagesDrawn(Rig& rig, double meter01, double slice01) {
  rig.cc("s4:Meter", meter01);
  rig.cc("s3:Slice", slice01);
  rig.idle(0.1);
  takeTexts(rig);
  rig.step();
  return takeTexts(rig);
}

TEST(CopyTray, MeterAndSliceMakeTheBar) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kCopyTray)) << rig.err;
    tempoFromZero(rig, 120);
    watchTexts(rig);
    std::string five = pagesDrawn(rig, 1.0, 1.0);  // 5/4 and 1/16
    EXPECT_TRUE(hasLine(five, "20"));
    EXPECT_FALSE(hasLine(five, "21"));
    std::string three = pagesDrawn(rig, 0.25, 0.0);  // 3/4 and 1/4
    EXPECT_TRUE(hasLine(three, "3"));
    EXPECT_FALSE(hasLine(three, "4"));
    // The marks (pages 4, 7, 8) lie beyond a bar of three: all of it live.
    Signal in = trayInput(rig, 4);
    rig.clearOutput();
    rig.play(in, 4);
    double worst = 0;
    for (size_t i = size_t(rig.sr); i < in.frames(); i++)
      worst = std::max(worst, double(std::fabs(rig.outL[i] - in.L[i])));
    std::printf("[measured] Copy Tray 3/4 + 1/4: largest difference from the input %.2e\n", worst);
    EXPECT_LT(worst, 1e-4);
    // The marks are still kept.
    rig.idle(4.5);
    EXPECT_NE(rig.state().find("\\\"00010011000000000000\\\""), std::string::npos) << rig.state();
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

TEST(CopyTray, KeepsItsMarksAsTwentyDigits) {
  onPageThread([] {
    std::string state;
    {
      Rig rig;
      ASSERT_TRUE(rig.boot(kCopyTray)) << rig.err;
      rig.tap(94, 50);   // page 2 on
      rig.tap(281, 50);  // page 5 on
      rig.tap(406, 50);  // page 7 off
      rig.idle(4.5);
      state = rig.state();
      EXPECT_NE(state.find("\\\"01011001000000000000\\\""), std::string::npos) << state;
    }
    Rig rig;
    ASSERT_TRUE(rig.boot(kCopyTray, state)) << rig.err;
    tempoFromZero(rig, 120);
    Signal in = trayInput(rig, 7);
    carryOn(rig, in, 6.5);
    // Pages 2, 4, 5 and 8 copy; 7 plays live.
    EXPECT_NEAR(inSlice(rig, 4, 1, tone(0)), 0.3, 0.03);
    EXPECT_NEAR(inSlice(rig, 4, 6, tone(6)), 0.3, 0.01);
    EXPECT_NEAR(inSlice(rig, 4, 7, tone(6)), 0.3, 0.03);
    // A short or odd text marks only where it says "1".
    Rig odd;
    ASSERT_TRUE(odd.boot(kCopyTray, "{\"$keep\":\"[\\\"1x1\\\"]\"}")) << odd.err;
    odd.idle(0.2);
    odd.tap(94, 50);  // page 2 on: the kept text changes, so it is stored
    odd.idle(4.5);
    EXPECT_NE(odd.state().find("\\\"11100000000000000000\\\""), std::string::npos) << odd.state();
    Rig wrong;
    ASSERT_TRUE(wrong.boot(kCopyTray, "{\"$keep\":\"[[1,2,3]]\"}")) << wrong.err;
    wrong.idle(4.5);
    EXPECT_NE(wrong.state().find("\\\"00010011000000000000\\\""), std::string::npos) << wrong.state();
    for (const std::string& l : wrong.lines) ADD_FAILURE() << l;
  });
}

// The largest distance of a gate switch from the 1/8 grid of even engine
// seconds among the glides since the last read, and how many are off it by
// more than 1 ms.
struct GateCheck {
  size_t gates = 0;
  int off = 0;
  double worst = 0;
};
GateCheck gatesOnGrid(Rig& rig) {
  GateCheck c;
  for (const Glide& g : rig.glides("gain", 0.004)) {
    double d = std::remainder(g.at, kSlice);
    if (std::fabs(d) > std::fabs(c.worst)) c.worst = d;
    c.off += std::fabs(d) > 0.001;
    c.gates++;
  }
  return c;
}

// The first bar after a boot in which the host's tempo arrived before the
// engine's first answer (beat 0 a little later, on an even second): every
// gate switches on the grid and the marked pages 4, 7 and 8 replay the slice
// before them, as in any later bar.
TEST(CopyTray, TheFirstBarAfterABootCopiesTheSlicesBeforeTheMarkedPages) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kCopyTray)) << rig.err;
    const double bar = 2 * std::ceil((rig.num("performance.now() / 1000") + 0.3) / 2);
    hostTempo(rig, 120, bar);
    Signal in = trayInput(rig, bar + 3);
    carryOn(rig, in, bar + 2.1);
    GateCheck gates = gatesOnGrid(rig);
    std::printf(
        "[measured] Copy Tray first bar (from %.0f s): %zu gate switches, worst %+.3f ms off the grid, %d off\n", bar,
        gates.gates, 1000 * gates.worst, gates.off);
    EXPECT_GE(gates.gates, 8u);
    EXPECT_EQ(gates.off, 0);
    for (int j = 0; j < 8; j++) {
      std::printf("[measured] Copy Tray first bar, slice %d:", j + 1);
      for (int f = 0; f < 8; f++) std::printf(" %.3f", inSlice(rig, bar, j, tone(f)));
      std::printf("\n");
    }
    for (int j : {0, 1, 2, 4, 5}) EXPECT_NEAR(inSlice(rig, bar, j, tone(j)), 0.3, 0.01) << "slice " << j + 1;
    EXPECT_NEAR(inSlice(rig, bar, 3, tone(2)), 0.3, 0.03);
    EXPECT_LT(inSlice(rig, bar, 3, tone(3)), 0.01);
    EXPECT_NEAR(inSlice(rig, bar, 6, tone(5)), 0.3, 0.03);
    EXPECT_LT(inSlice(rig, bar, 6, tone(6)), 0.01);
    EXPECT_NEAR(inSlice(rig, bar, 7, tone(5)) / inSlice(rig, bar, 6, tone(5)), 0.9, 0.03);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

// A page stall of 300 ms, longer than the booking horizon: the gates switch
// on the grid after it as before it. The late clock once booked its next
// step 40 ms after the moment it noticed, off the grid and under the old
// step number.
TEST(CopyTray, AfterAStallTheGatesStayOnTheGrid) {
  onPageThread([] {
    Rig rig;
    ASSERT_TRUE(rig.bootProbed(kCopyTray)) << rig.err;
    rig.idle(0.5);
    hostTempo(rig, 120, 0);
    Signal in = trayInput(rig, 8);
    carryOn(rig, in, 3);
    EXPECT_EQ(gatesOnGrid(rig).off, 0) << "before the stall";
    rig.stall(0.3, &in);
    carryOn(rig, in, 6.5);
    GateCheck gates = gatesOnGrid(rig);
    std::printf("[measured] Copy Tray after a 300 ms stall: %zu gate switches, worst %+.3f ms off the grid, %d off\n",
                gates.gates, 1000 * gates.worst, gates.off);
    EXPECT_GE(gates.gates, 20u);
    EXPECT_EQ(gates.off, 0);
    // The bar after the stall copies as any other.
    EXPECT_NEAR(inSlice(rig, 4, 3, tone(2)), 0.3, 0.03);
    EXPECT_NEAR(inSlice(rig, 4, 6, tone(5)), 0.3, 0.03);
    for (const std::string& l : rig.lines) ADD_FAILURE() << l;
  });
}

}  // namespace
}  // namespace qvtest
