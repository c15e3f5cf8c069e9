// Delay lines, measured from rendered audio: whole-frame delays come out to
// the frame, feedback cycles decay by their loop gain, delays in series and
// delays that only an analyser reads all sound, and no delay time, however
// wrong, reads outside the line or sticks.
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVAnalyser.h"
#include "engine/QVDelay.h"
#include "fx_rig.h"

namespace {

using fxtest::NodeKind;
using fxtest::nonZero;
using fxtest::Rig;

qv::DelayNode* asDelay(qv::Node* n) {
  EXPECT_EQ(n->kind, NodeKind::Delay);
  return static_cast<qv::DelayNode*>(n);
}

TEST(Delay, ParameterAndLineLength) {
  struct Case {
    double rate, maxDelay;
    int lineLength;
  } cases[] = {
      {48000, 1.0, 48260},
      {48000, 0.01, 740},
      {44100, 2.5, 110510},
      {96000, 10.0, 960260},
  };
  for (const Case& c : cases) {
    qv::NodeArgs a;
    a.sampleRate = c.rate;
    a.maxDelay = c.maxDelay;
    auto node = qv::makeNode(NodeKind::Delay, a);
    auto* d = asDelay(node.get());
    EXPECT_EQ(d->lineLength, c.lineLength) << c.rate << " " << c.maxDelay;
    EXPECT_EQ(d->lineL.size(), static_cast<size_t>(c.lineLength));
    EXPECT_EQ(d->lineR.size(), static_cast<size_t>(c.lineLength));
    ASSERT_EQ(d->params.size(), 1u);
    EXPECT_EQ(d->params[0], d->delayTime);
    EXPECT_EQ(d->delayTime->name, "delayTime");
    EXPECT_EQ(d->delayTime->value, 0.0f);
    EXPECT_EQ(d->delayTime->min, 0.0f);
    EXPECT_EQ(d->delayTime->max, static_cast<float>(c.maxDelay));
  }
}

// An impulse comes out once, exactly round(delayTime * rate) frames later
// and never sooner than one quantum, whatever the size of the render calls.
TEST(Delay, ImpulseComesOutWholeFramesLater) {
  struct Case {
    double rate, maxDelay;
    float delayTime;
    int at;     // frame of the impulse
    int chunk;  // frames per render call
    int lag;
  } cases[] = {
      {48000, 1.0, 0.0f, 0, 128, 128},        {48000, 1.0, 0.001f, 0, 128, 128},  // 48 frames reads as one quantum
      {48000, 1.0, 0.01f, 0, 128, 480},       {48000, 1.0, 0.01f, 77, 300, 480},
      {48000, 1.0, 0.0125f, 5, 1000, 600},    {48000, 1.0, 0.5f, 3, 128, 24000},
      {48000, 1.0, 1.0f, 0, 128, 48000},      {48000, 1.0, 2.0f, 0, 128, 48000},  // beyond the maximum: the maximum
      {44100, 0.5, 0.25f, 10, 441, 11025},    {48000, 0.01, 0.01f, 0, 128, 480},
      {96000, 10.0, 7.3f, 129, 4096, 700800},
  };
  for (const Case& c : cases) {
    Rig rig(c.rate);
    auto* in = rig.make(NodeKind::Input);
    auto* d = asDelay(rig.delay(c.maxDelay));
    auto* dest = rig.make(NodeKind::Dest);
    rig.connect(in, d);
    rig.connect(d, dest);
    rig.setValue(d->delayTime, c.delayTime);
    rig.inL.assign(c.at + 1, 0.0f);
    rig.inL[c.at] = 1.0f;
    rig.run(c.at + c.lag + 2000, c.chunk);
    const std::vector<int> hits = nonZero(rig.outL);
    ASSERT_EQ(hits.size(), 1u) << "delayTime " << c.delayTime;
    EXPECT_EQ(hits[0] - c.at, c.lag) << "delayTime " << c.delayTime;
    EXPECT_EQ(rig.outL[hits[0]], 1.0f);
    EXPECT_EQ(nonZero(rig.outR), hits);
  }
}

// A delay time that glides to a whole number of frames and arrives reads
// the lines as a plain copy from then on, also as the read position wraps
// around a short line, in any size of render call.
TEST(Delay, GlideThatArrivesOnWholeFramesCopiesTheInput) {
  for (int chunk : {128, 300, 77}) {
    Rig rig;
    auto* in = rig.make(NodeKind::Input);
    auto* d = asDelay(rig.delay(0.02));  // 1220 frames: the line wraps every few quanta
    auto* dest = rig.make(NodeKind::Dest);
    rig.connect(in, d);
    rig.connect(d, dest);
    rig.setValue(d->delayTime, 0.015f);
    rig.schedule(d->delayTime, qv::EventKind::Target, 0.0, 0.01f, 0.001);
    const int frames = 24000;
    rig.inL.resize(frames);
    rig.inR.resize(frames);
    for (int i = 0; i < frames; ++i) {
      rig.inL[i] = 0.5f * std::sin(0.37f * i) * std::cos(0.011f * i);
      rig.inR[i] = 0.25f * std::sin(0.13f * i + 1.0f);
    }
    rig.run(frames, chunk);
    for (int i = 9600; i < frames; ++i) {  // from 0.2 s, long after the glide arrived
      ASSERT_EQ(rig.outL[i], rig.inL[i - 480]) << "chunk " << chunk << " frame " << i;
      ASSERT_EQ(rig.outR[i], rig.inR[i - 480]) << "chunk " << chunk << " frame " << i;
    }
  }
}

// A delay between frames spreads the impulse over the two frames around it,
// by linear interpolation.
TEST(Delay, FractionalDelayInterpolates) {
  Rig rig;
  auto* in = rig.make(NodeKind::Input);
  auto* d = asDelay(rig.delay(1.0));
  auto* dest = rig.make(NodeKind::Dest);
  rig.connect(in, d);
  rig.connect(d, dest);
  rig.setValue(d->delayTime, 200.25f / 48000.0f);
  rig.inL = {1.0f};
  rig.run(1024);
  const std::vector<int> hits = nonZero(rig.outL);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0], 200);
  EXPECT_NEAR(rig.outL[200], 0.75f, 1e-4);
  EXPECT_NEAR(rig.outL[201], 0.25f, 1e-4);
}

TEST(Delay, MonoInputOnBothRowsStereoKeptApart) {
  // Mono: the host input picked down to one channel.
  {
    Rig rig;
    auto* in = rig.make(NodeKind::Input);
    qv::NodeArgs pick;
    auto* mono = rig.make(NodeKind::Chan, pick);
    auto* d = asDelay(rig.delay(0.1));
    auto* dest = rig.make(NodeKind::Dest);
    rig.connect(in, mono);
    rig.connect(mono, d);
    rig.connect(d, dest);
    rig.inL = {0.5f};
    rig.inR = {-0.25f};
    rig.run(512);
    EXPECT_EQ(d->channels, 1);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(d->out[0][i], d->out[1][i]);
    EXPECT_EQ(nonZero(rig.outL), std::vector<int>{128});
    EXPECT_EQ(rig.outL[128], 0.5f);
    EXPECT_EQ(rig.outR[128], 0.5f);
  }
  // Stereo: each line keeps its own channel.
  {
    Rig rig;
    auto* in = rig.make(NodeKind::Input);
    auto* d = asDelay(rig.delay(0.1));
    auto* dest = rig.make(NodeKind::Dest);
    rig.connect(in, d);
    rig.connect(d, dest);
    rig.inL = {0.5f, 0.0f};
    rig.inR = {0.0f, -0.25f};
    rig.run(512);
    EXPECT_EQ(d->channels, 2);
    EXPECT_EQ(nonZero(rig.outL), std::vector<int>{128});
    EXPECT_EQ(nonZero(rig.outR), std::vector<int>{129});
    EXPECT_EQ(rig.outR[129], -0.25f);
  }
}

// input -> sum -> delay -> feedback gain -> sum; the delay to the output.
// An impulse comes back every delay, multiplied by the loop gain each time.
TEST(Delay, FeedbackCycleDecaysByItsLoopGain) {
  struct Case {
    float delayTime;
    float gain;
    int period;
  } cases[] = {{0.0f, 0.9f, 128}, {0.01f, 0.5f, 480}, {0.0125f, -0.7f, 600}, {0.003f, 1.0f, 144}};
  for (const Case& c : cases) {
    Rig rig;
    auto* in = rig.make(NodeKind::Input);
    auto* sum = rig.make(NodeKind::Gain);
    auto* d = asDelay(rig.delay(1.0));
    auto* fb = static_cast<qv::GainNode*>(rig.make(NodeKind::Gain));
    auto* dest = rig.make(NodeKind::Dest);
    rig.connect(in, sum);
    rig.connect(fb, sum);
    rig.connect(sum, d);
    rig.connect(d, fb);
    rig.connect(d, dest);
    rig.setValue(d->delayTime, c.delayTime);
    rig.setValue(fb->gain, c.gain);
    rig.inL = {1.0f};
    const int echoes = 10;
    rig.run(c.period * echoes + 64);
    const std::vector<int> hits = nonZero(rig.outL);
    ASSERT_EQ(hits.size(), static_cast<size_t>(echoes)) << c.delayTime;
    double expected = 1.0;
    for (int k = 0; k < echoes; ++k) {
      EXPECT_EQ(hits[k], (k + 1) * c.period) << c.delayTime;
      EXPECT_NEAR(rig.outL[hits[k]], expected, 1e-6) << c.delayTime << " echo " << k;
      expected *= c.gain;
    }
  }
}

// Delays feeding delays sound whatever order they were created in: the lags
// add up.
TEST(Delay, DelaysInSeriesAddTheirLags) {
  const float times[] = {0.01f, 0.005f, 0.0025f};
  const int lags[] = {480, 240, 128};  // 120 frames reads as one quantum
  for (bool reversed : {false, true}) {
    for (int count = 2; count <= 3; ++count) {
      Rig rig;
      auto* in = rig.make(NodeKind::Input);
      std::vector<qv::DelayNode*> chain(count);
      for (int k = 0; k < count; ++k) {
        const int slot = reversed ? count - 1 - k : k;
        chain[slot] = asDelay(rig.delay(0.1));
      }
      auto* dest = rig.make(NodeKind::Dest);
      qv::Node* prev = in;
      int total = 0;
      for (int k = 0; k < count; ++k) {
        rig.setValue(chain[k]->delayTime, times[k]);
        rig.connect(prev, chain[k]);
        prev = chain[k];
        total += lags[k];
      }
      rig.connect(prev, dest);
      rig.inL = {0.0f, 0.0f, 0.0f, 1.0f};
      rig.run(4096);
      EXPECT_EQ(nonZero(rig.outL), std::vector<int>{3 + total}) << count << (reversed ? " reversed" : "");
    }
  }
}

// A delay whose layer is stopped, read by a running layer, still advances:
// the output is the input delayed once, not one window replayed.
TEST(Delay, DelayOfAStoppedLayerReadByARunningOne) {
  Rig rig;
  fxtest::Cmd stop = Rig::cmd(fxtest::CmdKind::RunLayer);
  stop.value = 2;
  stop.fvalue = 0.0f;
  rig.send(stop);
  auto* in = rig.make(NodeKind::Input);
  qv::NodeArgs a;
  a.maxDelay = 0.1;
  auto* d = asDelay(rig.make(NodeKind::Delay, a, 2 * fxtest::kLayerBit + 7));
  auto* dest = rig.make(NodeKind::Dest);
  rig.connect(in, d);
  rig.connect(d, dest);
  rig.setValue(d->delayTime, 0.005f);
  rig.inL.assign(2048, 0.0f);
  for (int i = 0; i < 2048; ++i) rig.inL[i] = static_cast<float>(i + 1);
  rig.run(2048);
  for (int i = 0; i < 2048; ++i) ASSERT_EQ(rig.outL[i], i >= 240 ? static_cast<float>(i - 240 + 1) : 0.0f) << i;
}

// A delay that feeds only an analyser (no destination anywhere) is written
// every quantum: the analyser sees the delayed input.
TEST(Delay, DelayFeedingOnlyAnAnalyserSounds) {
  Rig rig;
  auto* in = rig.make(NodeKind::Input);
  auto* d = asDelay(rig.delay(0.1));
  auto* an = static_cast<qv::AnalyserNode*>(rig.make(NodeKind::Analyser));
  rig.connect(in, d);
  rig.connect(d, an);
  rig.watch(an);
  rig.setValue(d->delayTime, 0.01f);
  rig.inL.assign(1024, 0.0f);
  for (int i = 0; i < 1024; ++i) rig.inL[i] = static_cast<float>(i + 1);
  rig.run(1024);  // eight quanta: the last snapshot is taken at the end
  std::vector<float> snap;
  ASSERT_TRUE(an->readSnapshot(snap));
  ASSERT_EQ(snap.size(), 2048u);
  for (int k = 0; k < 2048; ++k) {
    const int frame = 1024 - 2048 + k;  // the frame this sample was heard at
    const float want = frame >= 480 ? static_cast<float>(frame - 480 + 1) : 0.0f;
    ASSERT_EQ(snap[k], want) << k;
  }
}

// Non-finite delay times: the delay never reads outside its line, its output
// stays finite, and a non-finite value reads as the previous finite one
// instead of sticking.
TEST(Delay, NonFiniteDelayTimeHoldsThePreviousValue) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  enum How { Set, TargetFromNaN, RampTo, TargetTo };
  struct Case {
    How how;
    float bad;
  } cases[] = {{Set, nan}, {Set, inf}, {Set, -inf}, {TargetFromNaN, nan}, {RampTo, nan}, {TargetTo, nan}};
  for (const Case& c : cases) {
    Rig rig;
    auto* in = rig.make(NodeKind::Input);
    auto* d = asDelay(rig.delay(0.1));
    auto* dest = rig.make(NodeKind::Dest);
    rig.connect(in, d);
    rig.connect(d, dest);
    rig.setValue(d->delayTime, 0.01f);
    rig.run(1024);
    switch (c.how) {
      case Set: rig.setValue(d->delayTime, c.bad); break;
      case TargetFromNaN:  // NaN, then a glide that would start from it
        rig.setValue(d->delayTime, c.bad);
        rig.schedule(d->delayTime, qv::EventKind::Target, rig.engine.time, 0.02f, 0.005);
        break;
      case RampTo: rig.schedule(d->delayTime, qv::EventKind::Linear, rig.engine.time + 0.05, c.bad); break;
      case TargetTo: rig.schedule(d->delayTime, qv::EventKind::Target, 0.0, c.bad, 0.01); break;
    }
    // The glide has long settled when the impulse comes.
    const int at = 8000;
    rig.inL.assign(at + 1, 0.0f);
    rig.inL[at] = 1.0f;
    rig.outL.clear();
    rig.run(at + 2000 - 1024);
    for (float v : rig.outL) ASSERT_TRUE(std::isfinite(v));
    const int lag = c.how == TargetFromNaN ? 960 : 480;
    EXPECT_EQ(nonZero(rig.outL), std::vector<int>{at + lag - 1024}) << c.how << " " << c.bad;
    // Not stuck: a finite value takes over.
    rig.setValue(d->delayTime, 0.005f);
    const int again = static_cast<int>(rig.rendered) + 500;
    rig.inL.assign(again + 1, 0.0f);
    rig.inL[again] = 1.0f;
    rig.outL.clear();
    rig.run(1000);
    EXPECT_EQ(nonZero(rig.outL), std::vector<int>{500 + 240}) << c.how;
  }
}

// An audio-rate source driving the delay time with NaN or infinities: the
// engine's range clamp takes NaN to the shortest delay and +inf to the
// longest, never outside the line.
TEST(Delay, NonFiniteModulationStaysInsideTheLine) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), 1e30f, -1e30f}) {
    Rig rig;
    auto* in = rig.make(NodeKind::Input);
    auto* d = asDelay(rig.delay(0.02));
    auto* dest = rig.make(NodeKind::Dest);
    auto* mod = rig.adopt(new fxtest::ConstNode(bad));
    rig.connect(in, d);
    rig.connect(d, dest);
    rig.connectParam(mod, d, d->delayTime);
    rig.inL.assign(4096, 0.0f);
    for (int i = 0; i < 4096; ++i) rig.inL[i] = std::sin(i * 0.05f);
    rig.run(4096);
    for (float v : rig.outL) ASSERT_TRUE(std::isfinite(v)) << bad;
    rig.disconnect(mod);
    rig.run(1024);
  }
}

}  // namespace
