// The worker thread's Windows form: a 16 MiB stack, frames run until the
// stop, and a join that also holds when the object is freed at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/WorkerThread.h"

namespace {

// A stand-in for the object's frame loop: frames until stopping is set.
struct Loop {
  std::atomic<bool> stopping{false};
  std::atomic<int> frames{0};
  std::atomic<size_t> stackBytes{0};

  static void* main(void* p) {
    auto* loop = static_cast<Loop*>(p);
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    loop->stackBytes = size_t(high - low);
    if (loop->stopping.load()) return nullptr;
    do {
      loop->frames++;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (!loop->stopping.load());
    return nullptr;
  }
};

}  // namespace

TEST(WinWorker, StartsRunsFramesAndJoins) {
  Loop loop;
  WorkerThread thread;
  ASSERT_TRUE(startWorkerThread(thread, &Loop::main, &loop));
  EXPECT_NE(thread.handle, nullptr);
  auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (loop.frames.load() < 10 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(loop.frames.load(), 10);
  loop.stopping = true;
  joinWorkerThread(thread);
  EXPECT_EQ(thread.handle, nullptr);
  int after = loop.frames.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(loop.frames.load(), after);  // nothing runs after the join
  // The whole 16 MiB is reserved, not just committed as the first part.
  EXPECT_GE(loop.stackBytes.load(), kWorkerStackBytes);
}

TEST(WinWorker, AnObjectFreedRightAfterCreationJoinsCleanly) {
  for (int i = 0; i < 20; i++) {
    Loop loop;
    WorkerThread thread;
    ASSERT_TRUE(startWorkerThread(thread, &Loop::main, &loop));
    loop.stopping = true;
    joinWorkerThread(thread);
    EXPECT_EQ(thread.handle, nullptr);
  }
}
