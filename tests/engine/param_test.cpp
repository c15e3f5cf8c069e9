/*
 * Checks parameter automation at two levels. The Param tests insert events and read single values
 * with valueAt(), which consumes events as time passes, so times must not go backwards. The
 * ParamBlock tests have Engine::paramBuffer() fill a whole quantum, add the connected sources,
 * clamp to the range and set the blockConstant and blockFlat flags. Block results are compared
 * with a formula or with a second Param evaluated frame by frame. paramBuffer() does not move the
 * clock, so the tests advance engine.frames and engine.time themselves.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVFlushDenormals.h"
#include "harness.h"

namespace {

using qv::EventKind;
using qv::Param;
using qv::ParamEvent;

// One expected reading. A tolerance of 0 demands the exact float, used where a value is held or
// reached rather than computed on the way.
struct Check {
  double t;
  float value;
  float tolerance;
};

struct AutomationCase {
  const char* name;
  float initial;
  // Fills the timeline before the checks run. It may also evaluate the parameter, when a case
  // depends on an event already being under way.
  std::function<void(Param&)> setup;
  std::vector<Check> checks;  // evaluated in order (times never decrease)
};

TEST(Param, AutomationValuesAtGivenTimes) {
  const float inf = std::numeric_limits<float>::infinity();
  (void)inf;
  const std::vector<AutomationCase> cases = {
      {"set then linear ramp",
       0.0f,
       [](Param& p) {
         // Event fields are kind, time, value and time constant; the second argument of insert is
         // the present time. The ramp runs from 0.5 at 1 s to 1.0 at 2 s, hence 0.75 at 1.5 s.
         p.insert({EventKind::Set, 1.0, 0.5f, 0.0}, 0.0);
         p.insert({EventKind::Linear, 2.0, 1.0f, 0.0}, 0.0);
       },
       {{0.5, 0.0f, 0.0f}, {1.5, 0.75f, 1e-6f}, {2.0, 1.0f, 0.0f}, {3.0, 1.0f, 0.0f}}},
      {"exponential from 0 holds then jumps",
       0.0f,
       [](Param& p) {
         // An exponential ramp multiplies by a ratio, and no ratio leads away from 0, so the value
         // holds until the end time and then jumps.
         p.insert({EventKind::Exponential, 1.0, 1.0f, 0.0}, 0.0);
       },
       {{0.5, 0.0f, 0.0f}, {0.999, 0.0f, 0.0f}, {1.0, 1.0f, 0.0f}}},
      {"exponential across zero holds then jumps",
       1.0f,
       [](Param& p) {
         // The ratio -1 / 1 is negative and has no real fractional power, so this holds and jumps
         // as well.
         p.insert({EventKind::Exponential, 1.0, -1.0f, 0.0}, 0.0);
       },
       {{0.5, 1.0f, 0.0f}, {1.0, -1.0f, 0.0f}}},
      {"exponential ramp",
       1.0f,
       [](Param& p) {
         // Halfway the value is 1 * (4 / 1)^0.5 = 2, where a linear ramp would give 2.5.
         p.insert({EventKind::Exponential, 1.0, 4.0f, 0.0}, 0.0);
       },
       {{0.5, 2.0f, 1e-6f}, {1.0, 4.0f, 0.0f}}},
      {"target with time constant 0.1",
       1.0f,
       [](Param& p) {
         // The distance to the target shrinks by exp(-t / 0.1): exp(-1) = 0.36788 after 0.1 s and
         // exp(-10) = 0.0000454 after 1 s.
         p.insert({EventKind::Target, 0.0, 0.0f, 0.1}, 0.0);
       },
       {{0.0, 1.0f, 0.0f}, {0.1, 0.36788f, 1e-4f}, {1.0, 0.0000454f, 1e-6f}}},
      {"first ramp starts now from the present value",
       0.2f,
       [](Param& p) {
         // With no earlier event the ramp is anchored at the insertion time, 1.0, not at 0. At 1.5
         // s it is half done: 0.2 + 0.8 * 0.5 = 0.6.
         p.insert({EventKind::Linear, 2.0, 1.0f, 0.0}, 1.0);
       },
       {{1.0, 0.2f, 1e-6f}, {1.5, 0.6f, 1e-6f}, {2.0, 1.0f, 0.0f}}},
      {"ramp after a target starts where the target got to",
       1.0f,
       [](Param& p) {
         p.insert({EventKind::Target, 0.0, 0.0f, 0.1}, 0.0);
         p.valueAt(0.1);  // the target is under way
         p.insert({EventKind::Linear, 1.1, 1.0f, 0.0}, 0.1);
       },
       // From about 0.3679 at 0.1 s towards 1.0 at 1.1 s.
       {{0.1, 0.36788f, 1e-4f}, {0.6, 0.68394f, 1e-4f}, {1.1, 1.0f, 0.0f}}},
      {"set value takes effect at its time",
       0.3f,
       [](Param& p) { p.setNow(0.9f, 0.5); },
       {{0.25, 0.3f, 0.0f}, {0.5, 0.9f, 0.0f}}},
      {"target with time constant 0 jumps",
       1.0f,
       [](Param& p) {
         // A time constant of 0 cannot go through exp(-t / tau), so it means an immediate jump.
         p.insert({EventKind::Target, 0.0, 0.25f, 0.0}, 0.0);
       },
       {{0.0, 0.25f, 0.0f}, {0.5, 0.25f, 0.0f}}},
      {"events of equal time keep arrival order",
       0.0f,
       [](Param& p) {
         p.insert({EventKind::Set, 1.0, 0.1f, 0.0}, 0.0);
         p.insert({EventKind::Set, 1.0, 0.7f, 0.0}, 0.0);
       },
       {{1.0, 0.7f, 0.0f}}},
  };
  for (const AutomationCase& c : cases) {
    // A new Param for each case, since evaluation consumes events and changes the stored value.
    Param p("p", c.initial, -Param::kUnbounded, Param::kUnbounded);
    c.setup(p);
    for (const Check& k : c.checks) EXPECT_NEAR(p.valueAt(k.t), k.value, k.tolerance) << c.name << " at " << k.t;
  }
}

TEST(Param, CancelDuringRampHoldsTheLastValue) {
  Param p("p", 0.0f, -Param::kUnbounded, Param::kUnbounded);
  p.insert({EventKind::Set, 1.0, 0.0f, 0.0}, 0.0);
  p.insert({EventKind::Linear, 2.0, 1.0f, 0.0}, 0.0);
  const float at14 = p.valueAt(1.4);
  EXPECT_NEAR(at14, 0.4f, 1e-6f);
  // The ramp's event lies at its end, 2.0, so cancelling from 1.5 removes it; the Set at 1.0 was
  // already consumed. The value held is the last one evaluated, 0.4, not the 0.5 the ramp would
  // have reached at 1.5.
  p.cancel(1.5);
  EXPECT_TRUE(p.events.empty());
  EXPECT_EQ(p.valueAt(1.8), at14);
  EXPECT_EQ(p.valueAt(5.0), at14);
}

TEST(Param, CancelEndsATargetThatStartedAtOrAfterItsTime) {
  Param p("p", 1.0f, -Param::kUnbounded, Param::kUnbounded);
  p.insert({EventKind::Target, 1.0, 0.0f, 0.1}, 0.0);
  const float before = p.valueAt(1.2);
  // The Target has left the event list by now and lives on as the active target, so cancel must
  // compare its start time too. Starting exactly at the cancel time counts as cancelled.
  p.cancel(1.0);
  EXPECT_FALSE(p.targetActive);
  EXPECT_EQ(p.valueAt(2.0), before);
}

TEST(Param, HoldsAtMost256EventsWithoutGrowing) {
  Param p("p", 0.0f, -Param::kUnbounded, Param::kUnbounded);
  // Kept to show later that neither filling the list nor evicting from it moves the storage.
  const ParamEvent* storage = p.events.data();
  for (int i = 1; i <= 256; ++i) p.insert({EventKind::Set, static_cast<double>(i), 0.0f, 0.0}, 0.0);
  ASSERT_EQ(p.events.size(), 256u);
  p.insert({EventKind::Set, 300.0, 1.0f, 0.0}, 0.0);
  EXPECT_EQ(p.events.size(), 256u);
  EXPECT_EQ(p.events.front().time, 2.0);  // the earliest gave way
  EXPECT_EQ(p.events.back().time, 300.0);
  // A Set at time 0 is earlier than all the stored events. It still gets in: the event at 2.0 is
  // dropped before the insertion, otherwise the new one would be the earliest and evict itself.
  p.setNow(0.5f, 0.0);
  EXPECT_EQ(p.events.size(), 256u);
  EXPECT_EQ(p.events.front().time, 0.0);
  EXPECT_EQ(p.events.data(), storage);  // never reallocated
}

TEST(ParamBlock, ClampsAudioRateSourcesToTheRange) {
  qv::Engine engine;
  qvtest::ParamNode owner(0.5f, 0.0f, 1.0f);
  qvtest::ConstNode source(2.0f);
  owner.p->sources.push_back(&source);
  const float* b = engine.paramBuffer(owner.p, 128);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(b[i], 1.0f);
  // 0.5 + 2.0 = 2.5 clamps to 1.0 on every frame, yet a connected source alone rules out
  // blockConstant, even when the entries are equal.
  EXPECT_FALSE(owner.p->blockConstant);
  EXPECT_EQ(owner.p->value, 0.5f);  // the value itself is never clamped
}

TEST(ParamBlock, StereoSourceAddsTheMeanOfItsRows) {
  qv::Engine engine;
  qvtest::ParamNode owner(1.0f, -Param::kUnbounded, Param::kUnbounded);
  // The mean of the rows is (x + 0.5x) / 2 = 0.75x, the factor expected below.
  qvtest::SignalNode source(2, 1.0f / 4000.0f, 0.5f);  // right = 0.5 * left
  source.process(engine, 128);
  owner.p->sources.push_back(&source);
  const float* b = engine.paramBuffer(owner.p, 128);
  for (int i = 0; i < 128; ++i) ASSERT_FLOAT_EQ(b[i], 1.0f + source.out[0][i] * 0.75f);
}

TEST(ParamBlock, NaNBecomesTheMinimumOnlyWhenBounded) {
  qv::Engine engine;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  qvtest::ConstNode source(nan);
  qvtest::ParamNode bounded(0.0f, -1.0f, 1.0f);
  qvtest::ParamNode open(0.0f, -Param::kUnbounded, Param::kUnbounded);
  bounded.p->sources.push_back(&source);
  open.p->sources.push_back(&source);
  // NaN fails every comparison, so a bounded parameter needs a defined result: its minimum. An
  // unbounded one lets the NaN through.
  EXPECT_EQ(engine.paramBuffer(bounded.p, 16)[3], -1.0f);
  EXPECT_TRUE(std::isnan(engine.paramBuffer(open.p, 16)[3]));
}

TEST(ParamBlock, ConstantWhileNothingIsPending) {
  qv::Engine engine;
  qvtest::ParamNode owner(0.25f, -Param::kUnbounded, Param::kUnbounded);
  const float* b = engine.paramBuffer(owner.p, 100);
  EXPECT_TRUE(owner.p->blockConstant);
  EXPECT_EQ(b[0], 0.25f);
  EXPECT_EQ(b[99], 0.25f);
}

// A block is flat when all its entries are one finite value, bit for bit,
// however it was filled: the nodes then work out what depends on the value
// once per quantum, which is only the same sound when every entry really is
// the same.
TEST(ParamBlock, FlatOnlyWhenEveryEntryIsTheSameFiniteValue) {
  // Static, so the lambda in the last case can use it without a capture.
  static constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float initial;
    std::function<void(Param&)> setup;
    double time;  // the engine time of the quantum
    // The two flags are independent: a NaN with nothing pending is constant but not flat, and an
    // arrived Target is flat but not constant.
    bool constant, flat;
  } cases[] = {
      {"nothing pending", 0.25f, [](Param&) {}, 0.0, true, true},
      {"nothing pending, NaN", nan, [](Param&) {}, 0.0, true, false},
      {"a Target of time constant 0", 1.0f,
       [](Param& p) {
         p.insert({EventKind::Target, 0.0, 0.5f, 0.0}, 0.0);
       },
       1.0, false, true},
      {"a Target long arrived", 1.0f,
       [](Param& p) {
         // At 2 s this is 200 time constants in, and the remaining distance is far below what a
         // float near 0.5 can show.
         p.insert({EventKind::Target, 0.0, 0.5f, 0.01}, 0.0);
       },
       2.0, false, true},
      {"a Target still moving", 1.0f,
       [](Param& p) {
         // Four time constants in, about 0.5 * exp(-4) = 0.009 is left, so the entries still
         // differ.
         p.insert({EventKind::Target, 0.0, 0.5f, 0.5}, 0.0);
       },
       2.0, false, false},
      {"a Set on the last frame", 1.0f,
       [](Param& p) {
         // Frame 127 is the last of the quantum: a single differing entry must clear the flag.
         p.insert({EventKind::Set, 1.0 + 127 / 48000.0, 2.0f, 0.0}, 0.0);
       },
       1.0, false, false},
      {"a Set that changes nothing", 1.0f,
       [](Param& p) {
         p.insert({EventKind::Set, 1.0 + 64 / 48000.0, 1.0f, 0.0}, 0.0);
       },
       1.0, false, true},
      {"a Target towards NaN, arrived", 1.0f,
       [](Param& p) {
         p.insert({EventKind::Target, 0.0, nan, 0.01}, 0.0);
       },
       2.0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qv::Engine engine;
    qvtest::ParamNode owner(c.initial, -Param::kUnbounded, Param::kUnbounded);
    c.setup(*owner.p);
    // The quantum before consumes what was due by then; the one at c.time
    // is judged.
    for (double t : {c.time - 128 / 48000.0, c.time}) {
      // Rounded rather than truncated, because t * 48000 may come out just under a whole frame.
      // The frame count and the time have to describe the same instant.
      engine.frames = static_cast<uint64_t>(std::llround(t * 48000.0));
      engine.time = t;
      engine.paramBuffer(owner.p, 128);
    }
    EXPECT_EQ(owner.p->blockConstant, c.constant);
    EXPECT_EQ(owner.p->blockFlat, c.flat);
  }
}

// Once a Target has arrived in float precision the block is filled with the
// target without working out each frame's decay: the same bits as the
// per-frame decay, from the start of the approach until long after it.
TEST(ParamBlock, ArrivedTargetBlocksAreThoseOfTheFrameByFrameDecay) {
  struct Case {
    float from, target;
    double tau;
  } cases[] = {{0.0f, 1.0f, 0.01},      {1.0f, 0.0f, 0.002},   {-0.5f, 0.0f, 0.003}, {-3.0f, 7.5f, 0.02},
               {20000.0f, 40.0f, 0.05}, {1e-30f, 0.0f, 0.001}, {0.1f, 0.1f, 0.01},   {5.0f, -2.0f, 0.0001}};
  // The expected values are computed under the same mode. The 1e-30 start decays into the denormal
  // range after about 18 time constants, where the bits depend on it.
  const qv::FlushDenormals flush;  // as the engine renders
  for (const Case& c : cases) {
    qv::Engine engine;
    const double dt = 1.0 / engine.sampleRate;
    qvtest::ParamNode owner(c.from, -Param::kUnbounded, Param::kUnbounded);
    owner.p->insert({EventKind::Target, 0.0, c.target, c.tau}, 0.0);
    int flatBlocks = 0;
    for (int q = 0; q < 2000; ++q) {
      const float* b = engine.paramBuffer(owner.p, 128);
      if (q > 0) {  // the first quantum consumes the event frame by frame
        const double gap = static_cast<double>(c.from) - c.target;
        // One exp at the start of the quantum, then one multiplication per frame. Calling exp for
        // each frame would round differently and break the bit comparison.
        double decay = std::exp(-engine.time / c.tau);
        const double step = std::exp(-dt / c.tau);
        for (int i = 0; i < 128; ++i) {
          const float want = static_cast<float>(c.target + gap * decay);
          // Compares bits because == takes -0.0 for 0.0: the approach from -0.5 to 0 yields -0.0
          // once the tiny negative double is narrowed to float.
          ASSERT_EQ(std::bit_cast<uint32_t>(b[i]), std::bit_cast<uint32_t>(want))
              << c.from << " -> " << c.target << " tau " << c.tau << " quantum " << q << " frame " << i;
          decay *= step;
        }
        flatBlocks += owner.p->blockFlat;
      }
      engine.frames += 128;
      engine.time = static_cast<double>(engine.frames) / engine.sampleRate;
    }
    // Guards against the test passing without ever reaching a flat block. The slowest case, 20000
    // to 40, arrives after about 23 time constants, or 1.15 s, some 430 of the 2000 quanta.
    EXPECT_GT(flatBlocks, 1000) << c.from << " -> " << c.target;
  }
}

// The block path for a ramp that runs through whole quanta must give exactly
// the values frame-by-frame evaluation gives.
TEST(ParamBlock, LinearRampBlocksMatchFrameByFrameEvaluation) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    qv::Engine engine;
    engine.sampleRate = rate;
    qvtest::ParamNode owner(0.1f, -Param::kUnbounded, Param::kUnbounded);
    // Receives the same events but is read one frame at a time, which makes it the yardstick for
    // the block path.
    Param reference("p", 0.1f, -Param::kUnbounded, Param::kUnbounded);
    // The first ramp ends between two frames at each of the three rates, at frame 3508.8 for
    // 48000, so its end falls inside a quantum.
    const ParamEvent events[] = {{EventKind::Linear, 0.0731, 0.9f, 0.0},
                                 {EventKind::Linear, 0.2, -0.3f, 0.0},
                                 {EventKind::Target, 0.25, 0.5f, 0.02},
                                 {EventKind::Linear, 0.4, 0.0f, 0.0}};
    for (const ParamEvent& e : events) {
      owner.p->insert(e, 0.0);
      reference.insert(e, 0.0);
    }
    for (int q = 0; q < 200; ++q) {
      // An occasional 37-frame quantum moves later quantum starts off the multiples of 128.
      const int n = (q % 7 == 3) ? 37 : 128;
      const float* b = engine.paramBuffer(owner.p, n);
      for (int i = 0; i < n; ++i) {
        // Written as i * (1.0 / rate) on purpose: i / rate can round differently, and the
        // comparison is exact.
        const float want = reference.valueAt(engine.time + i * (1.0 / rate));
        ASSERT_EQ(b[i], want) << "rate " << rate << " quantum " << q << " frame " << i;
      }
      engine.frames += n;
      engine.time = static_cast<double>(engine.frames) / rate;
    }
  }
}

// A Target approach is filled a quantum at a time from one exp and a decay
// factor: every frame stays within 1e-6 (relative to the larger of the
// start and the target) of the exact formula, long after the start too, and
// events behind the Target still act on their own frame, bit for bit.
TEST(ParamBlock, TargetBlocksStayWithinAMillionthOfTheExactFormula) {
  struct Case {
    double rate;
    float from, to;
    double start, timeConstant;
    double setAt;  // a later Set, or 0 for none
    int quanta;
  };
  // The set covers rising, falling and sign-changing approaches, starts between frames, and time
  // constants from 0.0004 to 30 s. The Set at 0.4117 s falls at frame 19761.6, so it first shows
  // on frame 19762.
  const Case cases[] = {{48000, 0.0f, 1.0f, 0.0, 0.05, 0, 400},     {44100, 1.0f, 0.0f, 0.013, 0.002, 0, 300},
                        {96000, -3.0f, 7.5f, 0.5, 1.7, 0, 600},     {48000, 20000.0f, 40.0f, 0.2, 0.3, 0, 500},
                        {48000, 0.25f, 0.26f, 0.0, 30.0, 0, 2000},  {48000, 0.0f, 1.0f, 0.0, 0.01, 0.4117, 300},
                        {22050, 5e-4f, -2e-4f, 0.1, 0.0004, 0, 100}};
  for (const Case& c : cases) {
    qv::Engine engine;
    engine.sampleRate = c.rate;
    qvtest::ParamNode owner(c.from, -Param::kUnbounded, Param::kUnbounded);
    Param reference("p", c.from, -Param::kUnbounded, Param::kUnbounded);
    std::vector<ParamEvent> events = {{EventKind::Target, c.start, c.to, c.timeConstant}};
    if (c.setAt > 0) events.push_back({EventKind::Set, c.setAt, 0.125f, 0.0});
    for (const ParamEvent& e : events) {
      owner.p->insert(e, 0.0);
      reference.insert(e, 0.0);
    }
    // The floor of 1.0 makes the limit absolute for small values: 1e-6 for the 5e-4 case, but 0.02
    // for the one starting at 20000.
    const double scale = std::max({1.0, std::fabs(double(c.from)), std::fabs(double(c.to))});
    double worst = 0;
    for (int q = 0; q < c.quanta; ++q) {
      const int n = (q % 7 == 3) ? 37 : 128;
      const float* b = engine.paramBuffer(owner.p, n);
      for (int i = 0; i < n; ++i) {
        const double t = engine.time + i * (1.0 / c.rate);
        const float exact = reference.valueAt(t);
        // Only the approach itself may deviate. From the Set onwards the value is a plain hold, so
        // it must match exactly.
        if (c.setAt > 0 && t >= c.setAt) {
          ASSERT_EQ(b[i], exact) << "after the Set, frame " << i;
        }
        const double off = std::fabs(double(b[i]) - double(exact)) / scale;
        ASSERT_LE(off, 1e-6) << "from " << c.from << " to " << c.to << " quantum " << q << " frame " << i;
        worst = std::max(worst, off);
      }
      // After a quantum the stored value is the last entry written, whichever way the block was
      // filled.
      EXPECT_EQ(owner.p->value, b[n - 1]);
      engine.frames += n;
      engine.time = static_cast<double>(engine.frames) / c.rate;
    }
    std::printf("[measured] target %g -> %g, tau %g: worst relative offset %.3g\n", c.from, c.to, c.timeConstant,
                worst);
  }
}

}  // namespace
