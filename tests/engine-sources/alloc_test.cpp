// Rendering sources and filters, and applying the commands that drive them,
// neither allocates nor frees on the audio thread. operator new and delete
// are counted while the flag is up.
#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>

#include <gtest/gtest.h>

#include "tests/engine/alloc_counter.h"

#include "engine/QVBiquad.h"
#include "engine/QVBufSource.h"
#include "engine/QVIIR.h"
#include "engine/QVOsc.h"
#include "sources_harness.h"

using qvtest::gAllocs;
using qvtest::gFrees;
using qvtest::tCounting;

namespace {

using namespace srctest;

qv::WaveTable* table(int levels) {
  auto* w = new qv::WaveTable;
  // Harmonic counts halve from level to level and end at 1: 10 levels give 512, 256, down to 1.
  for (int l = 0; l < levels; ++l) w->harmonics.push_back(1 << (levels - 1 - l));
  w->tables.assign(static_cast<size_t>(levels) * qv::WaveTable::kLevelLength, 0.1f);
  return w;
}

// The two poles add up to the argument and multiply to 0.1, so for 0.5 and 0.6 they are complex
// with magnitude about 0.316, and the filter stays stable across swaps.
qv::IIRCoefs* coefs(double pole) {
  auto* c = new qv::IIRCoefs;
  c->feedforward = {0.2, 0.1, 0.05};
  c->feedback = {1.0, -pole, 0.1};
  return c;
}

// The buffer runs through eight modulated and three plain biquads into the IIR, with the
// oscillators mixed in beside it, so one render call exercises every node kind.
TEST(SourcesAllocation, RenderingAndCommandsNeitherAllocateNorFree) {
  Rig rig;
  qv::Node* dest = rig.make(qv::NodeKind::Dest);
  std::vector<qv::OscNode*> oscs;
  for (const char* type : {"sine", "square", "sawtooth", "triangle", ""}) {
    auto* o = rig.make<qv::OscNode>(qv::NodeKind::Osc);
    rig.prop(o, type);
    rig.start(o, 0.0);
    oscs.push_back(o);
  }
  rig.setObject(qv::CmdKind::SetWave, oscs[4], table(10));
  auto* buf = rig.make<qv::BufNode>(qv::NodeKind::Buf);
  rig.setBuffer(buf, makeBuffer(30000, 44100.0, 2, [](int c, int k) { return (c ? 1e-5 : -1e-5) * k; }));
  rig.prop(buf, "loop", 1.0);
  rig.prop(buf, "loopStart", 0.1);
  rig.start(buf, 0.0);
  rig.setValue(buf->playbackRate, 0.77f);
  std::vector<qv::BiquadNode*> biquads;
  qv::Node* prev = buf;
  for (const char* type : {"lowpass", "highpass", "bandpass", "notch", "allpass", "peaking", "lowshelf", "highshelf"}) {
    auto* b = rig.make<qv::BiquadNode>(qv::NodeKind::Biquad);
    rig.prop(b, type);
    rig.connect(prev, b);
    rig.connectParam(oscs[0], b, b->frequency);  // audio-rate frequency modulation
    biquads.push_back(b);
    prev = b;
  }
  for (int i = 0; i < 3; ++i) {  // unmodulated biquads in series render in pairs
    auto* b = rig.make<qv::BiquadNode>(qv::NodeKind::Biquad);
    rig.connect(prev, b);
    biquads.push_back(b);
    prev = b;
  }
  auto* iir = rig.make<qv::IIRNode>(qv::NodeKind::IIR);
  rig.setObject(qv::CmdKind::SetIIR, iir, coefs(0.5));
  rig.connect(prev, iir);
  rig.connect(iir, dest);
  for (qv::OscNode* o : oscs) rig.connect(o, dest);
  rig.render(512);   // builds the graph
  tCounting = true;  // the counter works: one allocation, one free
  qvtest::allocateAndFreeOnce();
  tCounting = false;
  // Reading with exchange also zeroes the counters, so this probe does not leak into the totals
  // below.
  ASSERT_EQ(gAllocs.exchange(0), 1);
  ASSERT_EQ(gFrees.exchange(0), 1);

  long allocs = 0, frees = 0;
  for (int block = 0; block < 400; ++block) {
    // Commands built on the control side, applied inside render.
    if (block % 10 == 0) {
      static const char* const kTypes[] = {"lowpass", "highpass", "bandpass", "notch",
                                           "allpass", "peaking",  "lowshelf", "highshelf"};
      // Each round moves every filter on by one type: the first is lowpass at block 0 and highpass
      // at block 10.
      for (size_t i = 0; i < biquads.size(); ++i)
        rig.prop(biquads[i], kTypes[(i + static_cast<size_t>(block) / 10) % 8]);
      // Block is a multiple of 10 here, so the level count changes on every swap, from 1 to 9.
      rig.setObject(qv::CmdKind::SetWave, oscs[4], table(1 + block % 9));
      rig.setObject(qv::CmdKind::SetIIR, iir, coefs(block % 20 ? 0.5 : 0.6));
      rig.setValue(oscs[1]->frequency, 100.0f + block);
      rig.setValue(buf->detune, static_cast<float>(block % 7) * 10.0f);
      // From block 25 on the buffer lasts about 0.417 s, so 0.5 lies past its end; before that it
      // falls inside 0.68 s.
      rig.prop(buf, "loopEnd", block % 20 ? 0.5 : 0.0);
      // Blocks 0, 30, 60 and so on send NaN, which drives the state reset for output that is not
      // finite.
      rig.setValue(biquads[2]->Q, block % 3 ? 2.0f : std::numeric_limits<float>::quiet_NaN());
    }
    if (block % 50 == 25) rig.setBuffer(buf, makeBuffer(20000, 48000.0, 1, [](int, int k) { return 1e-5 * k; }));
    // Only render is counted; building commands and polling may allocate or free.
    tCounting = true;
    rig.engine.render(rig.L.data(), rig.R.data(), 480);
    tCounting = false;
    allocs += gAllocs.exchange(0);
    frees += gFrees.exchange(0);
    rig.poll();
  }
  EXPECT_EQ(allocs, 0);
  EXPECT_EQ(frees, 0);
  // Forty rounds replace 80 objects; one kind alone would give 40 and fail.
  EXPECT_GT(rig.ownedBack, 50);  // wave tables and IIR sets really were swapped
}

}  // namespace
