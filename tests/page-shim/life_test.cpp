// Teardown of a page whose shim made and dropped thousands of nodes and
// buffers: every engine object is freed once, whatever state it was in when
// the core went (made, connected, playing, released, dead, on a ring).
// Run under the address sanitizer, which reports leaks and double frees.
#include "tests/page-shim/ShimTest.h"

using qvtest::ShimPage;

namespace {

const char* kChurn = R"js(
  globalThis.kept = [];
  globalThis.churn = function (n) {
    const ac = globalThis.ac;
    for (let i = 0; i < n; i++) {
      const g = ac.createGain();
      const b = ac.createBuffer(2, 64);
      b.getChannelData(0).fill(0.1);
      const s = ac.createBufferSource();
      s.buffer = b;
      s.loop = i % 2 === 0;
      s.connect(g).connect(ac.destination);
      s.start();
      if (i % 3 === 0) s.stop(0.001);
      if (i % 50 === 0) {
        const cs = ac.createConstantSource();
        cs.connect(g.gain);
        cs.start();
        const sp = ac.createChannelSplitter(2), mg = ac.createChannelMerger(2);
        g.connect(sp); sp.connect(mg, 0, 1); sp.connect(mg, 1, 0);
        const an = ac.createAnalyser();
        mg.connect(an);
        an.getFloatTimeDomainData(new Float32Array(8));
        kept.push(cs, an);
      }
      if (i % 97 === 0) kept.push(g, b, s);
    }
  };
  1)js";

void churnAndTearDown(bool render) {
  ShimPage p;
  ASSERT_EQ(p.bootError, "");
  p.run("globalThis.ac = new AudioContext(); 1");
  p.run(kChurn);
  p.run(
      "const cv = ac.createConvolver(); cv.buffer = ac.createImpulse(0.05); cv.connect(ac.destination);"
      " kept.push(cv); 1");
  for (int round = 0; round < 4; ++round) {
    p.run("churn(700); 1");
    p.collect();
    if (render) {
      for (int q = 0; q < 6; ++q) {
        p.render(128);
        p.poll();
      }
    }
  }
  // Some of it dropped right before the end, with its frees still queued.
  p.run("kept.length = kept.length >> 1; churn(300); 1");
  p.collect();
  if (render) p.render(256);
  EXPECT_GT(p.core.audioState->nodes.size(), 100u);
}

}  // namespace

PAGE_TEST(ShimLife, TeardownAfterRenderingFreesEverythingOnce) { churnAndTearDown(true); }

PAGE_TEST(ShimLife, TeardownWithEverythingStillOnTheRingsFreesEverythingOnce) { churnAndTearDown(false); }

PAGE_TEST(ShimLife, ASecondContextAndACloseLeaveNothingBehind) {
  ShimPage p;
  p.run("globalThis.ac = new AudioContext(); 1");
  p.run(kChurn);
  p.run("churn(500); globalThis.ac = new AudioContext(); churn(500); ac.close(); churn(100); 1");
  p.collect();
  for (int q = 0; q < 4; ++q) {
    p.render(128);
    p.poll();
  }
}
