// What the shim's graphs sound like through the engine, the engine's rate
// as the page sees it from the start, and what the page lets go of.
#include "tests/page-shim/ShimTest.h"

using qvtest::ShimPage;

PAGE_TEST(ShimRender, InputThroughHalfGainIsHalfTheInput) {
  ShimPage p;
  p.core.setEffect(true);
  p.run(
      "const ac = new AudioContext(); const g = ac.createGain(); g.gain.value = 0.5;"
      " ac.__qvInput().connect(g).connect(ac.destination); 1");
  const std::vector<float> in = qvtest::noise(4096, 5);
  std::vector<float> right;
  const std::vector<float> out = p.render(4096, in.data(), &right);
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(out[i], 0.5f * in[i]) << i;
    ASSERT_EQ(right[i], 0.5f * in[i]) << i;
  }
}

PAGE_TEST(ShimRender, ConstantSourceAddsItsGlidedOffsetToAParameterAtAudioRate) {
  ShimPage p;
  p.core.setEffect(true);
  p.run(R"js(
    globalThis.ac = new AudioContext();
    const g = ac.createGain();
    g.gain.value = 0;
    ac.__qvInput().connect(g).connect(ac.destination);
    globalThis.cs = ac.createConstantSource();
    globalThis.csIds = [cs._id, cs._out, cs._ones._id];
    cs.offset.setValueAtTime(0.25, 0);
    cs.offset.linearRampToValueAtTime(0.75, 1024 / 48000);
    cs.connect(g.gain);
    cs.start();
    1)js");
  EXPECT_EQ(p.run("cs.offset.defaultValue + ',' + cs.numberOfInputs"), "1,0");
  const std::vector<float> in(8192, 0.4f);
  const std::vector<float> out = p.render(8192, in.data());
  for (size_t i = 0; i < 1024; ++i) ASSERT_NEAR(out[i], 0.4 * (0.25 + 0.5 * double(i) / 1024), 1e-5) << i;
  // It never ends: a steady 0.75 from there on.
  for (size_t i = 1024; i < out.size(); ++i) ASSERT_NEAR(out[i], 0.3, 1e-6) << i;

  // start, stop and ended belong to the source; both engine nodes and the
  // buffer of ones go when the page drops it.
  p.run("globalThis.heard = 0; cs.onended = e => { heard += e.target === cs; }; cs.stop(0); 1");
  p.render(512, in.data());
  p.poll();
  EXPECT_EQ(p.run("heard"), "1");
  const std::vector<float> after = p.render(256, in.data());
  EXPECT_EQ(after[255], 0.0f);
  p.run("globalThis.batches.length = 0; cs = null; 1");
  p.collect();
  EXPECT_EQ(p.run("const [s, g, b] = csIds; show(allOps().filter(o => o[1] === s || o[1] === g || o[1] === b)"
                  ".map(o => o[0] + ':' + (o[1] === s ? 'source' : o[1] === g ? 'gain' : 'ones')).sort())"),
            "[\"f:gain\",\"f:source\",\"fb:ones\"]");
}

PAGE_TEST(ShimRender, ConstantSourceAloneOutputsItsOffset) {
  ShimPage p;
  p.run(
      "const ac = new AudioContext(); const cs = ac.createConstantSource(); cs.offset.value = 0.125;"
      " cs.connect(ac.destination); cs.start(); 1");
  const std::vector<float> out = p.render(1024);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], 0.125f) << i;
}

PAGE_TEST(ShimRate, ThePageStartsAtTheEngineRate) {
  for (double rate : {44100.0, 96000.0, 48000.0}) {
    ShimPage p(rate);
    const std::string r = std::to_string(int(rate));
    EXPECT_EQ(p.run("globalThis.ac = new AudioContext(); ac.sampleRate"), r);
    EXPECT_EQ(p.run("__qv.sr"), r);
    EXPECT_EQ(p.run("ac.createBuffer(1, 10).sampleRate"), r);
    // The impulse's length and rate are the engine's.
    p.batches();
    p.run("globalThis.imp = ac.createImpulse(3.4, 2.4); 1");
    const int frames = int(std::floor(rate * 3.4));
    EXPECT_EQ(p.batches(), "[[\"imp\",3," + std::to_string(frames) + "," + r + ",2.4]]");
    ASSERT_NE(p.buffer(3), nullptr);
    EXPECT_EQ(p.buffer(3)->frames, frames);
    EXPECT_EQ(p.buffer(3)->sampleRate, rate);
    // An IIR response is read at the engine's rate: (1 + z^-1) / 2 at a
    // quarter of the rate is cos(π/4).
    EXPECT_EQ(p.run("const f = ac.createIIRFilter([1, 1], [2]); const m = new Float32Array(1);"
                    " f.getFrequencyResponse(new Float32Array([" +
                    std::to_string(rate / 4) + "]), m, null); Math.abs(m[0] - Math.SQRT1_2) < 1e-6"),
              "true")
        << rate;
  }
}

PAGE_TEST(ShimLife, CollectedNodesLeaveNothingBehindInThePage) {
  ShimPage p;
  p.run(
      "globalThis.ac = new AudioContext();"
      " globalThis.churn = n => { for (let i = 0; i < n; i++) { ac.createGain(); ac.createBuffer(1, 1); } }; 1");
  // Counts the page's objects once the recorded batches are tallied and let go.
  auto objects = [&] {
    p.collect();
    p.run(
        "globalThis.fs = (globalThis.fs || 0) + opsNamed('f').length;"
        " globalThis.fbs = (globalThis.fbs || 0) + opsNamed('fb').length; batches.length = 0; 1");
    JS_RunGC(p.core.rt);
    JSMemoryUsage usage;
    JS_ComputeMemoryUsage(p.core.rt, &usage);
    return usage.obj_count;
  };
  // The engine collects released nodes every 16 quanta; dead ones leave the
  // maps at a poll and are deleted at the next.
  auto settle = [&] {
    for (int i = 0; i < 3; ++i) {
      p.render(4096);
      p.poll();
    }
  };
  p.run("churn(3000); 1");
  objects();
  settle();
  const int64_t base = objects();
  p.run("churn(3000); 1");
  settle();
  const int64_t after = objects();
  // A registry entry (a weak reference) per node would stay for good.
  EXPECT_LT(after - base, 300);
  EXPECT_EQ(p.run("fs >= 6000 && fbs >= 6000"), "true");
  // The engine was asked to let every one of them go.
  settle();
  EXPECT_LE(p.core.audioState->nodes.size(), 4u);
  EXPECT_LE(p.core.audioState->buffers.size(), 4u);
}
