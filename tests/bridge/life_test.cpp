// Lifetimes across the bridge and the engine answers: references that balance,
// nodes deleted once, a full command ring that leaves nothing behind, page
// code that pulls the maps from under a batch, the answers the page gets, and
// a core torn down (or rendered on another thread) with a whole graph built.
// The sanitizer builds run this file: leaks, double frees and races show there.
#include <atomic>
#include <cmath>
#include <thread>

#include "tests/bridge/BridgeTest.h"

using qv::CmdKind;
using qvtest::Bridge;

namespace {

// Everything the bridge can build, on layer 0 and layer 2.
std::string wholeGraph(int base) {
  auto id = [base](int k) { return std::to_string(base + k); };
  return "[['c', " + id(1) + ", 'osc'], ['c', " + id(2) + ", 'buf'], ['c', " + id(3) + ", 'gain'], ['c', " + id(4) +
         ", 'biquad'], ['c', " + id(5) + ", 'pan'], ['c', " + id(6) + ", 'delay', 1], ['c', " + id(7) +
         ", 'shaper'], ['c', " + id(8) + ", 'comp'], ['c', " + id(9) + ", 'conv'], ['c', " + id(10) +
         ", 'an'], ['c', " + id(11) + ", 'dest'], ['c', " + id(12) + ", 'iir'], ['c', " + id(13) + ", 'in'], ['c', " +
         id(14) + ", 'pick', 1], ['c', " + id(15) + ", 'place'], ['c', " + id(16) +
         ", 'sink'],"
         "['imp', " +
         id(20) + ", 2000, 48000, 2], ['bf', " + id(21) +
         ", 1, 300, 48000, [new Float32Array(300).fill(0.1)]],"
         "['b', " +
         id(22) + ", 2, 100, 44100, ['" + qvtest::pack16({1000, -1000}) +
         "'], [1]],"
         "['pw', " +
         id(1) + ", [0, 1, 0.5], [0, 0, 1], true], ['pw', " + id(1) +
         ", [0, 1], [0, 1], false],"
         "['iir', " +
         id(12) + ", [1, 1], [2, 0.5]], ['iir', " + id(12) +
         ", [1], [1]],"
         "['s', " +
         id(2) + ", 'buffer', " + id(21) + "], ['s', " + id(2) + ", 'buffer', " + id(22) +
         "],"
         "['s', " +
         id(9) + ", 'buffer', " + id(20) + "], ['s', " + id(9) + ", 'normalize', 0], ['s', " + id(9) + ", 'buffer', " +
         id(22) +
         "],"
         "['s', " +
         id(7) + ", 'curve', '" + qvtest::pack16({-32767, 0, 32767}) + "', 1, 3], ['s', " + id(7) +
         ", 'curve', 'AAAA', 1, 2],"
         "['s', " +
         id(10) + ", 'fftSize', 512], ['aw', " + id(10) + "], ['s', " + id(4) +
         ", 'type', 'notch'],"
         "['k', " +
         id(13) + ", " + id(3) + "], ['k', " + id(1) + ", " + id(3) + "], ['k', " + id(2) + ", " + id(3) + "], ['k', " +
         id(3) + ", " + id(4) + "], ['k', " + id(4) + ", " + id(5) + "], ['k', " + id(5) + ", " + id(6) + "], ['k', " +
         id(6) + ", " + id(7) + "], ['k', " + id(7) + ", " + id(8) + "], ['k', " + id(8) + ", " + id(9) + "], ['k', " +
         id(9) + ", " + id(10) + "], ['k', " + id(10) + ", " + id(12) + "], ['k', " + id(12) + ", " + id(14) +
         "], ['k', " + id(14) + ", " + id(15) + "], ['k', " + id(15) + ", " + id(11) + "], ['k', " + id(6) + ", " +
         id(3) + "], ['kp', " + id(1) + ", " + id(6) + ", 'delayTime'], ['k', " + id(3) + ", " + id(16) + "], ['a', " +
         id(3) + ", 'gain', 1, 0.5, 0.2], ['st', " + id(1) + ", 0, 0, -1], ['st', " + id(2) + ", 0, 0, -1], ['sp', " +
         id(2) + ", 0.01]]";
}

// One answer's field, as the page got it.
std::string answerField(Bridge& b, int index, const std::string& path) {
  return b.run("JSON.stringify(answers[" + std::to_string(index) + "].qvwaIn" + path + ")");
}

}  // namespace

PAGE_TEST(BridgeLife, TeardownFreesAWholeGraphWhereverItIs) {
  for (int stage = 0; stage < 4; ++stage) {
    SCOPED_TRACE(stage);
    Bridge b;
    b.core.setEffect(true);
    b.audio(wholeGraph(0));
    b.audio(wholeGraph(2 * 0x100000));
    // 0: everything still on the command ring. 1: applied and rendering.
    // 2: some of it dead and handed back. 3: a reset, then polls half done.
    std::vector<float> in(4096, 0.25f);
    if (stage >= 1) b.render(4096, in.data());
    if (stage >= 2) {
      b.audio("[['f', 3], ['f', 16], ['fb', 21], ['s', 9, 'buffer', 22], ['pw', 1, [0, 1], [0, 1], true]]");
      b.render(4096, in.data());
    }
    if (stage >= 3) {
      b.audio("[['reset', 2]]");
      b.render(256, in.data());
      b.poll();
      b.render(256, in.data());
    }
  }
}

PAGE_TEST(BridgeLife, BufferReferencesBalanceToZero) {
  Bridge b;
  b.audio(
      "[['c', 1, 'buf'], ['c', 2, 'buf'], ['c', 3, 'conv'], ['imp', 9, 1000, 48000, 2],"
      " ['s', 1, 'buffer', 9], ['s', 2, 'buffer', 9], ['s', 3, 'buffer', 9], ['fb', 9]]");
  const std::vector<qv::Cmd> cmds = b.trace();
  ASSERT_EQ(cmds[3].kind, CmdKind::SetBuffer);
  qv::Buffer* buffer = cmds[3].buffer;
  EXPECT_EQ(buffer->refcount, 2);  // two sources; the map let go, the convolver never held one
  EXPECT_TRUE(b.core.audioState->buffers.empty());

  // A second SetBuffer on a source hands the first buffer back.
  b.audio("[['imp', 10, 10, 0], ['s', 1, 'buffer', 10]]");
  b.render(128);
  b.poll();
  EXPECT_EQ(buffer->refcount, 1);
  // The last holder is collected once released; the poll frees the buffer.
  b.audio("[['f', 2]]");
  b.render(128 * 32);
  b.poll();  // dead: forgotten, Free sent, buffer released (and freed)
  EXPECT_EQ(b.node(2), nullptr);
  b.render(128);
  b.poll();  // deleted
}

PAGE_TEST(BridgeLife, DeadNodesAreFreedInOrderAndOnlyTheirOwnEntryGoes) {
  Bridge b;
  b.audio("[['c', 1, 'gain'], ['c', 2, 'gain'], ['c', 5, 'gain'], ['f', 1], ['f', 2], ['f', 5]]");
  qv::Node *one = b.node(1), *two = b.node(2), *old = b.node(5);
  b.audio("[['c', 5, 'gain']]");  // the page reuses id 5 for a new node
  qv::Node* fresh = b.node(5);
  b.render(128 * 16);  // collected in the 16th quantum, in creation order
  b.poll();
  auto cmds = b.trace();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].kind, CmdKind::Free);
  EXPECT_EQ(cmds[0].node, one);
  EXPECT_EQ(cmds[1].node, two);
  EXPECT_EQ(cmds[2].kind, CmdKind::Free);
  EXPECT_EQ(cmds[2].node, old);
  EXPECT_EQ(b.node(1), nullptr);
  EXPECT_EQ(b.node(2), nullptr);
  EXPECT_EQ(b.node(5), fresh);
  b.render(128);
  b.poll();  // the three come back on deleteNodes and are deleted here
  EXPECT_TRUE(b.trace().empty());
}

PAGE_TEST(BridgeLife, AFullCommandRingLeavesMapsAndEngineAgreeing) {
  Bridge b;
  b.audio(
      "[['c', 1, 'osc'], ['c', 2, 'conv'], ['c', 3, 'shaper'], ['c', 4, 'iir'], ['c', 5, 'buf'],"
      " ['imp', 9, 600, 48000, 2]]");
  b.render(128);
  qv::Cmd filler;
  filler.kind = CmdKind::RunLayer;
  filler.fvalue = 1;
  while (b.engine.commands.push(filler)) {
  }
  b.page.lines.clear();
  b.audio(
      "[['c', 7, 'gain'], ['k', 7, 1], ['s', 5, 'buffer', 9], ['s', 2, 'buffer', 9],"
      " ['pw', 1, [0, 1], [0, 1], true], ['iir', 4, [1], [1]], ['s', 3, 'curve', 'AAAA', 1, 2], ['reset']]");
  EXPECT_EQ(b.page.lines, std::vector<std::string>{"audio: command queue full"});  // once per batch
  EXPECT_EQ(b.node(7), nullptr);                   // never received by the engine: not mapped
  EXPECT_EQ(b.core.audioState->nodes.size(), 5u);  // the reset did not go out, so nothing was forgotten
  EXPECT_EQ(b.buffer(9)->refcount, 1);             // the dropped SetBuffer's reference is back

  b.audio("[['c', 8, 'gain']]");
  EXPECT_EQ(b.page.lines.size(), 2u);  // the next batch reports again

  b.render(128);  // the ring drains
  auto cmds = b.sent("[['k', 7, 1], ['c', 7, 'gain'], ['k', 7, 1]]");
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].kind, CmdKind::Create);
  EXPECT_EQ(cmds[1].kind, CmdKind::Connect);
}

PAGE_TEST(BridgeLife, DeadNodesWaitWhileTheRingIsFull) {
  Bridge b;
  b.audio("[['c', 1, 'gain'], ['f', 1]]");
  qv::Node* one = b.node(1);
  b.render(128 * 16);  // killed
  qv::Cmd filler;
  filler.kind = CmdKind::RunLayer;
  filler.fvalue = 1;
  while (b.engine.commands.push(filler)) {
  }
  b.poll();
  EXPECT_EQ(b.node(1), one);  // no room for its Free yet: still on deadNodes, still mapped
  b.render(128);
  b.poll();
  EXPECT_EQ(b.node(1), nullptr);
  auto cmds = b.trace();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].kind, CmdKind::Free);
  EXPECT_EQ(cmds[0].node, one);
}

PAGE_TEST(BridgeLife, PageCodeDuringAReadCannotPullTheMapsAway) {
  Bridge b;
  b.audio("[['c', 1, 'buf'], ['c', 2, 'gain'], ['imp', 9, 100, 0]]");
  // Each element is read before anything is looked up: the reset inside the
  // conversion empties the maps first, so the operation finds nothing.
  auto cmds = b.sent("[['k', 1, { valueOf() { __qv.audio([['reset']]); return 2; } }]]");
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].kind, CmdKind::ResetLayer);
  EXPECT_TRUE(b.core.audioState->nodes.empty());

  b.audio("[['c', 1, 'buf'], ['imp', 9, 100, 0]]");
  cmds = b.sent("[['s', 1, 'buffer', { valueOf() { __qv.audio([['fb', 9]]); return 9; } }]]");
  EXPECT_TRUE(cmds.empty());  // the buffer was gone before the lookup

  b.audio("[['c', 6, 'osc']]");
  b.run(
      "globalThis.tricky = [0, 0]; Object.defineProperty(tricky, 1,"
      " { get() { __qv.audio([['reset']]); return 1; } });");
  cmds = b.sent("[['pw', 6, tricky, [0, 1], true]]");
  ASSERT_EQ(cmds.size(), 1u);  // the reset read inside the list went out; the wave did not
  EXPECT_EQ(cmds[0].kind, CmdKind::ResetLayer);
  EXPECT_EQ(b.node(6), nullptr);
  // A batch whose own length getter runs more operations.
  b.run("globalThis.sneaky = { get length() { __qv.audio([['c', 4, 'gain']]); return 1; }, 0: ['c', 5, 'gain'] };");
  b.audio("sneaky");
  EXPECT_NE(b.node(4), nullptr);
  EXPECT_NE(b.node(5), nullptr);
}

PAGE_TEST(BridgeLife, AnswersCarryClockRateEndedIdsOnceAndNoAnalysersUnlessWatched) {
  Bridge b;
  b.poll();
  EXPECT_EQ(b.run("JSON.stringify(Object.keys(answers[0].qvwaIn))"), "[\"t\",\"sr\",\"ended\"]");
  EXPECT_EQ(answerField(b, 0, ".ended"), "[]");
  EXPECT_EQ(answerField(b, 0, ".sr"), "48000");

  // A negative page id comes back as itself, although the engine carries uint32.
  b.audio(
      "[['c', -7, 'osc'], ['c', 2, 'dest'], ['k', -7, 2], ['st', -7, 0, 0, -1], ['sp', -7, 0.004],"
      " ['c', 3, 'osc'], ['k', 3, 2], ['st', 3, 0], ['sp', 3, 0.001]]");
  b.render(128 * 4);
  b.poll();
  EXPECT_EQ(answerField(b, 1, ".ended"), "[3,-7]");
  EXPECT_NEAR(std::stod(b.run("answers[1].qvwaIn.t")), 512.0 / 48000, 1e-12);
  b.render(128 * 4);
  b.poll();
  EXPECT_EQ(answerField(b, 2, ".ended"), "[]");  // reported once only
}

PAGE_TEST(BridgeLife, WatchedAnalyserSnapshotDecodesToItsInput) {
  Bridge b;
  b.core.setEffect(true);
  b.audio("[['c', 1, 'in'], ['c', 2, 'an'], ['c', 3, 'an'], ['k', 1, 2], ['k', 1, 3], ['aw', 2]]");
  // Watched before any snapshot: the default 2048 zeros.
  b.poll();
  std::vector<float> zeros = qvtest::floatsOf(b.run("answers[0].qvwaIn.an['2']"));
  EXPECT_EQ(zeros, std::vector<float>(2048, 0.0f));
  EXPECT_EQ(b.run("Object.keys(answers[0].qvwaIn.an).join()"), "2");  // 3 is not watched

  std::vector<float> in(2048);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(int(i % 1000) - 500) / 1024.0f;
  b.render(2048, in.data());  // 16 quanta: the last snapshot holds all of it
  b.poll();
  EXPECT_EQ(qvtest::floatsOf(b.run("answers[1].qvwaIn.an['2']")), in);

  // A smaller fftSize gives the newest samples only.
  b.audio("[['s', 2, 'fftSize', 256]]");
  b.render(512, in.data());
  b.poll();
  std::vector<float> tail = qvtest::floatsOf(b.run("answers[2].qvwaIn.an['2']"));
  EXPECT_EQ(tail, std::vector<float>(in.begin() + 256, in.begin() + 512));
}

PAGE_TEST(BridgeLife, AFailingDeliverIsReportedOnceWhileItLasts) {
  Bridge b;
  b.audio("[['c', 1, 'gain'], ['f', 1]]");
  b.run("delete globalThis.__qvDeliver;");
  b.render(128 * 16);
  for (int i = 0; i < 5; ++i) b.poll();
  ASSERT_EQ(b.page.lines.size(), 1u);
  EXPECT_EQ(b.page.lines[0].rfind("deliver: ", 0), 0u);
  EXPECT_EQ(b.node(1), nullptr);  // the engine's answers were collected all the same

  b.run("globalThis.__qvDeliver = m => { answers.push(m); };");
  b.poll();
  EXPECT_EQ(b.run("answers.length"), "1");
  b.run("globalThis.__qvDeliver = () => { throw new Error('page broke'); };");
  b.poll();
  b.poll();
  ASSERT_EQ(b.page.lines.size(), 2u);  // a new fault is a new report
  EXPECT_EQ(b.page.lines[1], "deliver: Error: page broke");
}

// The worker sends batches and polls while the audio thread renders.
PAGE_TEST(BridgeLife, BatchesAndPollsWhileAnotherThreadRenders) {
  Bridge b;
  b.core.setEffect(true);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<float> in(512, 0.1f), L(512), R(512);
    while (!stop.load()) b.core.render(L.data(), R.data(), 512, in.data(), in.data());
  });
  b.audio("[['c', 1, 'in'], ['c', 2, 'dest'], ['c', 3, 'an'], ['k', 1, 3], ['k', 3, 2], ['aw', 3]]");
  for (int i = 0; i < 150; ++i) {
    const std::string id = std::to_string(100 + i);
    b.audio("[['c', " + id + ", 'osc'], ['k', " + id + ", 2], ['st', " + id + ", 0], ['sp', " + id +
            ", 0.001], ['f', " + id + "], ['imp', " + id + ", 64, 0], ['c', 9" + id + ", 'buf'], ['s', 9" + id +
            ", 'buffer', " + id + "], ['fb', " + id + "], ['st', 9" + id + ", 0], ['f', 9" + id + "]]");
    b.poll();
    std::this_thread::yield();
  }
  stop = true;
  audio.join();
  b.poll();
  EXPECT_GT(std::stoi(b.run("answers.length")), 100);
}
