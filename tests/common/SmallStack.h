// Runs a piece of a test on a thread with a small stack, as the threads a
// host starts have: 512 KiB is what a thread gets on macOS unless its maker
// asks for more. Code that recurses as deep as its input lets it shows
// there what a test's main thread, with megabytes of stack, would hide.
#pragma once

#include <cstddef>
#include <functional>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace qvtest {

constexpr size_t kSmallStackBytes = size_t(512) << 10;

// Runs body on a new thread whose whole stack is bytes long and waits for
// it to end; false when no such thread could be started.
inline bool runOnStack(size_t bytes, const std::function<void()>& body) {
#ifdef _WIN32
  HANDLE h = CreateThread(
      nullptr, bytes,
      [](LPVOID p) -> DWORD {
        (*static_cast<const std::function<void()>*>(p))();
        return 0;
      },
      const_cast<std::function<void()>*>(&body), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!h) return false;
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  return true;
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  bool started =
      pthread_attr_setstacksize(&attr, bytes) == 0 && pthread_create(
                                                          &thread, &attr,
                                                          [](void* p) -> void* {
                                                            (*static_cast<const std::function<void()>*>(p))();
                                                            return nullptr;
                                                          },
                                                          const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
#endif
}

}  // namespace qvtest
