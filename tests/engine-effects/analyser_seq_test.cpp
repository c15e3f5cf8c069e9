// The analyser's snapshot read from another thread while the audio thread
// renders: every snapshot the reader accepts is whole (one copy, never parts
// of two), also while the page changes fftSize. The input is the frame
// number, so a whole snapshot is a run of consecutive numbers ending at the
// end of a fourth quantum. Run under the thread sanitizer as well.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/QVAnalyser.h"
#include "engine/QVEngine.h"
#include "engine/QVNodes.h"

namespace {

qv::Cmd command(qv::CmdKind kind, qv::Node* node, qv::Node* dst = nullptr) {
  qv::Cmd c;
  c.kind = kind;
  c.node = node;
  c.dst = dst;
  return c;
}

// Empty when the snapshot is whole, else what is wrong with it.
std::string checkWhole(const std::vector<float>& s) {
  const size_t n = s.size();
  if (n != 2048 && n != 100 && n != 8192 && n != 512) return "unexpected length " + std::to_string(n);
  if (s.back() == 0.0f) {  // before the first copy: all zeros
    for (float v : s)
      if (v != 0.0f) return "zeros mixed with samples";
    return "";
  }
  if (static_cast<int64_t>(s.back()) % 512 != 0)
    return "ends at frame " + std::to_string(s.back()) + ", not at a fourth quantum";
  // Zeros before frame 0 (a snapshot longer than what was heard), then one
  // frame number after the other.
  size_t k = 0;
  while (s[k] == 0.0f) ++k;
  if (k > 0 && s[k] != 1.0f) return "zeros before frame " + std::to_string(s[k]);
  for (++k; k < n; ++k)
    if (s[k] != s[k - 1] + 1.0f)
      return "break at " + std::to_string(k) + ": " + std::to_string(s[k - 1]) + " then " + std::to_string(s[k]);
  return "";
}

TEST(AnalyserSnapshot, ReaderPollingWhileTheAudioThreadWrites) {
  constexpr int kQuanta = 6000;
  qv::Engine engine;
  engine.busL.assign(4096, 0.0f);
  engine.busR.assign(4096, 0.0f);
  engine.effectMode = true;
  auto in = qv::makeNode(qv::NodeKind::Input);
  auto node = qv::makeNode(qv::NodeKind::Analyser);
  auto* an = static_cast<qv::AnalyserNode*>(node.get());
  in->setId(1);
  an->setId(2);
  ASSERT_TRUE(engine.commands.push(command(qv::CmdKind::Create, in.get())));
  ASSERT_TRUE(engine.commands.push(command(qv::CmdKind::Create, an)));
  ASSERT_TRUE(engine.commands.push(command(qv::CmdKind::Connect, in.get(), an)));
  ASSERT_TRUE(engine.commands.push(command(qv::CmdKind::Watch, an)));

  std::atomic<bool> done{false};
  std::atomic<int> accepted{0};
  std::thread audio([&] {
    std::vector<float> L(128), R(128), input(128);
    int64_t frame = 0;
    for (int q = 0; q < kQuanta; ++q) {
      for (int i = 0; i < 128; ++i) input[i] = static_cast<float>(++frame);
      engine.inputL = input.data();
      engine.inputR = nullptr;
      engine.render(L.data(), R.data(), 128);
    }
    // A busy machine may not have run the reader at all yet: the audio
    // thread holds here until it has accepted a snapshot.
    while (accepted.load(std::memory_order_acquire) == 0) std::this_thread::yield();
    done.store(true, std::memory_order_release);
  });

  // The control thread reads and, now and then, changes fftSize.
  const double sizes[] = {2048, 100, 8192, 512};
  std::vector<float> snap;
  int refused = 0;
  std::string fault;
  for (int round = 0; !done.load(std::memory_order_acquire); ++round) {
    if (an->readSnapshot(snap)) {
      if (fault.empty()) fault = checkWhole(snap);
      accepted.fetch_add(1, std::memory_order_release);
    } else {
      ++refused;
    }
    if (round % 64 == 63) {
      qv::Cmd c = command(qv::CmdKind::SetProp, an);
      c.name = "fftSize";
      c.value = sizes[(round / 64) % 4];
      engine.commands.push(c);  // a full ring only skips a change
    }
  }
  audio.join();

  EXPECT_EQ(fault, "") << accepted.load() << " accepted, " << refused << " refused";
  // At rest the read succeeds and ends at the last frame rendered.
  ASSERT_TRUE(an->readSnapshot(snap));
  EXPECT_EQ(checkWhole(snap), "");
  EXPECT_EQ(snap.back(), static_cast<float>(kQuanta * 128));
  EXPECT_GT(accepted.load(), 0);
}

}  // namespace
