// Buffer sources measured from rendered audio. Most buffers hold their own
// frame index (data[k] = k), so the output spells out the playhead.
#include <cmath>
#include <limits>
#include <string>

#include "engine/QVBufSource.h"
#include "sources_harness.h"

namespace {

using namespace srctest;
constexpr double kRate = 48000.0;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Played {
  explicit Played(double rate = kRate) : rig(rate) {}
  Rig rig;
  qv::BufNode* buf = nullptr;
  Capture* cap = nullptr;
};

qv::Buffer* indexBuffer(int frames, double rate = kRate) {
  return makeBuffer(frames, rate, 1, [](int, int k) { return k; });
}

// A buffer source playing b, captured, started at 0 with offset and duration
// in seconds; loop points in seconds.
void playBuf(Played& p, qv::Buffer* b, bool loop = false, double loopStart = 0.0, double loopEnd = 0.0,
             double offset = 0.0, double duration = -1.0) {
  p.buf = p.rig.make<qv::BufNode>(qv::NodeKind::Buf);
  if (b) p.rig.setBuffer(p.buf, b);
  if (loop) p.rig.prop(p.buf, "loop", 1.0);
  p.rig.prop(p.buf, "loopStart", loopStart);
  p.rig.prop(p.buf, "loopEnd", loopEnd);
  p.cap = p.rig.capture(p.buf);
  p.rig.start(p.buf, 0.0, offset, duration);
}

bool endedOnce(const Rig& rig, int32_t id) { return std::count(rig.ended.begin(), rig.ended.end(), id) == 1; }

// A one-shot buffer ends when its playhead reaches the last frame: that frame
// itself is never played. At 44.1 kHz on a 48 kHz engine the playhead moves
// 0.91875 frames per output frame, and a ramp read by linear interpolation
// gives the playhead exactly.
TEST(BufferSource, OneShotEndsOnItsLastFrame) {
  struct Case {
    double bufferRate;
    float rate;
    int played;  // output frames before the end
  } cases[] = {
      {48000.0, 1.0f, 99},   // frames 0..98
      {44100.0, 1.0f, 108},  // while i · 0.91875 < 99
      {48000.0, 2.0f, 50},   // 0, 2, …, 98
      {48000.0, 0.5f, 198},  // 0, 0.5, …, 98.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("buffer at " + std::to_string(c.bufferRate) + ", rate " + std::to_string(c.rate));
    Played p;
    playBuf(p, makeBuffer(100, c.bufferRate, 1, [](int, int k) { return k + 1; }));
    p.rig.setValue(p.buf->playbackRate, c.rate);
    const int32_t id = p.buf->id;
    p.rig.render(1024);
    const double step = c.rate * c.bufferRate / kRate;
    for (int i = 0; i < 1024; ++i) {
      const double expected = i < c.played ? 1.0 + i * step : 0.0;
      ASSERT_NEAR(p.cap->left[static_cast<size_t>(i)], expected, 1e-4) << "frame " << i;
    }
    EXPECT_TRUE(endedOnce(p.rig, id));
    EXPECT_EQ(p.cap->lastChannels, 1);
  }
}

TEST(BufferSource, LoopRegions) {
  struct Case {
    const char* what;
    double loopStart, loopEnd, offset;  // frames of the 100-frame buffer
    double regionStart, regionEnd;      // the region expected to loop
    double firstFrame;                  // the first frame played
  } cases[] = {
      {"whole buffer", 0, 0, 0, 0, 100, 0},
      {"loop start, end 0 (the buffer's end)", 50, 0, 0, 50, 100, 0},
      {"inner region", 20, 60, 0, 20, 60, 0},
      {"offset inside the region", 20, 60, 30, 20, 60, 30},
      {"offset past the region wraps into it", 20, 60, 80, 20, 60, 40},
      {"end beyond the buffer: whole buffer", 50, 200, 0, 0, 100, 0},
      {"start after end: whole buffer", 70, 30, 0, 0, 100, 0},
      {"start before the buffer counts as its start", -10, 60, 0, 0, 60, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Played p;
    playBuf(p, indexBuffer(100), true, c.loopStart / kRate, c.loopEnd / kRate, c.offset / kRate);
    p.rig.render(1024);
    double x = c.firstFrame;
    for (size_t i = 0; i < 1024; ++i) {
      ASSERT_EQ(p.cap->left[i], static_cast<float>(x)) << "frame " << i;
      x += 1.0;
      if (x >= c.regionEnd) x = c.regionStart;
    }
    EXPECT_TRUE(p.rig.ended.empty());
  }
}

// The buffer's own rate is honoured: a 441 Hz tone recorded at 44.1 kHz
// still sounds at 441 Hz on a 48 kHz engine.
TEST(BufferSource, PlaysAtTheBufferPitchWhateverTheEngineRate) {
  Played p;
  playBuf(p, makeBuffer(44100, 44100.0, 1, [](int, int k) { return 0.5 * std::sin(2 * kPi * 441.0 * k / 44100.0); }),
          true);
  p.rig.render(9600);
  // Played at the engine's rate instead it would sound at 480 Hz, and fit
  // a 441 Hz tone with an amplitude near 0.01.
  EXPECT_NEAR(amplitudeAt(p.cap->left, 441.0, kRate, 0, 9600), 0.5, 1e-3);
}

// A duration counts output frames, whatever the rate: 0.5 s is 24000 frames.
TEST(BufferSource, DurationCountsOutputFrames) {
  for (float rate : {1.0f, 0.5f, 2.7f, -1.0f}) {
    SCOPED_TRACE(rate);
    Played p;
    playBuf(p, makeBuffer(1000, 22050.0, 1, [](int, int) { return 1.0; }), true, 0.0, 0.0, 0.01, 0.5);
    p.rig.setValue(p.buf->playbackRate, rate);
    const int32_t id = p.buf->id;
    p.rig.render(30000);
    for (size_t i = 0; i < 30000; ++i) ASSERT_EQ(p.cap->left[i], i < 24000 ? 1.0f : 0.0f) << "frame " << i;
    EXPECT_TRUE(endedOnce(p.rig, id));
  }
}

// Backwards: a one-shot plays down to its first frame and ends; a loop wraps
// from its start to its end.
TEST(BufferSource, NegativeRatesStayInsideTheBuffer) {
  {
    Played p;
    playBuf(p, indexBuffer(100), false, 0.0, 0.0, 50.0 / kRate);
    p.rig.setValue(p.buf->playbackRate, -1.0f);
    const int32_t id = p.buf->id;
    p.rig.render(256);
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(p.cap->left[i], i <= 50 ? 50.0f - i : 0.0f) << "frame " << i;
    EXPECT_TRUE(endedOnce(p.rig, id));
  }
  {
    Played p;
    playBuf(p, indexBuffer(100), true, 20.0 / kRate, 60.0 / kRate, 40.0 / kRate);
    p.rig.setValue(p.buf->playbackRate, -1.0f);
    p.rig.render(512);
    double x = 40.0;
    for (size_t i = 0; i < 512; ++i) {
      ASSERT_EQ(p.cap->left[i], static_cast<float>(x)) << "frame " << i;
      x = x - 1.0 < 20.0 ? 59.0 : x - 1.0;
    }
  }
  {
    // Non-integer backwards rate over a looping whole buffer: always inside.
    Played p;
    playBuf(p, indexBuffer(100), true);
    p.rig.setValue(p.buf->playbackRate, -3.7f);
    p.rig.render(4096);
    for (float v : p.cap->left) ASSERT_TRUE(v >= 0.0f && v <= 99.0f);
  }
}

// A playbackRate or detune that is not finite counts as the last finite
// value: the source plays on as if it had never been sent, and follows the
// next finite value. A finite rate so large that the product overflows
// keeps the last finite rate too.
TEST(BufferSource, NonFiniteRateOrDetuneHoldsTheLastFiniteValue) {
  struct Case {
    const char* what;
    bool onDetune;
    float bad;
    float badDetune;  // sent along with a bad rate, when not 0
  } cases[] = {
      {"rate NaN", false, kNaN, 0.0f},   {"rate +inf", false, kInf, 0.0f},
      {"rate -inf", false, -kInf, 0.0f}, {"detune NaN", true, kNaN, 0.0f},
      {"detune +inf", true, kInf, 0.0f}, {"overflowing rate times detune", false, 3e38f, 3e6f},
  };
  for (bool loop : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(loop ? "looping, " : "one-shot, ") + c.what);
      Played test, ref;
      for (Played* p : {&test, &ref}) {
        playBuf(*p, makeBuffer(20000, 44100.0, 2, [](int ch, int k) { return ch ? -k : k; }), loop);
        p->rig.setValue(p->buf->playbackRate, 1.3f);
        p->rig.render(1280);
      }
      test.rig.setValue(c.onDetune ? test.buf->detune : test.buf->playbackRate, c.bad);
      if (c.badDetune != 0.0f) test.rig.setValue(test.buf->detune, c.badDetune);
      for (Played* p : {&test, &ref}) p->rig.render(1280);
      for (Played* p : {&test, &ref}) {
        p->rig.setValue(p->buf->detune, 200.0f);
        p->rig.setValue(p->buf->playbackRate, 0.8f);
        p->rig.render(1280);
      }
      ASSERT_EQ(test.cap->left.size(), ref.cap->left.size());
      for (size_t i = 0; i < ref.cap->left.size(); ++i) {
        ASSERT_EQ(test.cap->left[i], ref.cap->left[i]) << "frame " << i;
        ASSERT_EQ(test.cap->right[i], -test.cap->left[i]) << "frame " << i;
      }
      EXPECT_EQ(test.cap->lastChannels, 2);
    }
  }
}

// Nothing to play: no buffer, or a buffer of a single frame. The source ends
// in the quantum it starts in, silent, and is reported once.
TEST(BufferSource, WithoutFramesToPlayItEndsAtOnce) {
  for (int frames : {-1, 0, 1}) {
    SCOPED_TRACE(frames);
    Played p;
    playBuf(p, frames < 0 ? nullptr : indexBuffer(frames), true);
    p.rig.start(p.buf, 0.0);
    const int32_t id = p.buf->id;
    p.rig.render(128);
    EXPECT_TRUE(endedOnce(p.rig, id));
    p.rig.render(512);
    EXPECT_TRUE(endedOnce(p.rig, id));
    for (float v : p.cap->left) ASSERT_EQ(v, 0.0f);
  }
}

// A buffer whose header claims more frames (or channels) than its data holds
// is read only where data exists.
TEST(BufferSource, ReadsOnlyTheFramesTheBufferHolds) {
  Played p;
  qv::Buffer* b = makeBuffer(50, kRate, 2, [](int ch, int k) { return ch ? 100 + k : k; });
  b->frames = 5000;
  b->data[1].resize(30);
  playBuf(p, b, true);
  p.rig.render(512);
  for (size_t i = 0; i < 512; ++i) ASSERT_EQ(p.cap->left[i], static_cast<float>(i % 30)) << "frame " << i;
}

TEST(BufferSource, LoopPropertyAndLaterBuffers) {
  Played p;
  playBuf(p, indexBuffer(10), false);
  p.rig.prop(p.buf, "loop", std::numeric_limits<double>::quiet_NaN());  // NaN counts as on
  p.rig.prop(p.buf, "playbackRate", 5.0);                               // not a property: ignored
  p.rig.render(128);
  for (size_t i = 0; i < 128; ++i) ASSERT_EQ(p.cap->left[i], static_cast<float>(i % 10));
  // A new buffer replaces the old, which goes back to the control side.
  p.rig.setBuffer(p.buf, makeBuffer(10, kRate, 1, [](int, int) { return 0.25; }));
  p.rig.render(128);
  EXPECT_EQ(p.cap->left.back(), 0.25f);
  p.rig.prop(p.buf, "loop", 0.0);
  p.rig.render(1024);
  EXPECT_EQ(p.cap->left.back(), 0.0f);
}

}  // namespace
