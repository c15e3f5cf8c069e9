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
#ifdef __linux__
#include <link.h>
#endif

namespace qvtest {

constexpr size_t kSmallStackBytes = size_t(512) << 10;

namespace smallstack {

using Body = std::function<void()>;

#ifdef _WIN32
inline DWORD WINAPI run(LPVOID body) {
  (*static_cast<const Body*>(body))();
  return 0;
}
#else
inline void* run(void* body) {
  (*static_cast<const Body*>(body))();
  return nullptr;
}
#endif

// glibc carves a thread's static thread-local storage out of the stack it
// is asked for (the thread sanitizer's alone is most of a megabyte), where
// macOS keeps it apart: that much more is asked for, so that the code run
// gets the stack it was meant to have.
inline size_t threadLocalBytes() {
  size_t total = 0;
#ifdef __linux__
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* sum) {
        for (int i = 0; i < info->dlpi_phnum; i++)
          if (info->dlpi_phdr[i].p_type == PT_TLS)
            *static_cast<size_t*>(sum) += info->dlpi_phdr[i].p_memsz + info->dlpi_phdr[i].p_align;
        return 0;
      },
      &total);
#endif
  return total;
}

}  // namespace smallstack

// Runs body on a new thread whose stack is bytes long and waits for it to
// end; false when no such thread could be started.
inline bool runOnStack(size_t bytes, const std::function<void()>& body) {
  void* arg = const_cast<std::function<void()>*>(&body);
#ifdef _WIN32
  // The size reserves the whole stack, not just its first commit.
  HANDLE h = CreateThread(nullptr, bytes, smallstack::run, arg, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!h) return false;
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
  return true;
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  size_t asked = (bytes + smallstack::threadLocalBytes() + 0xffff) & ~size_t(0xffff);  // whole pages
  bool started =
      pthread_attr_setstacksize(&attr, asked) == 0 && pthread_create(&thread, &attr, smallstack::run, arg) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
#endif
}

}  // namespace qvtest
