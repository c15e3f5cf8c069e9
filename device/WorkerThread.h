// The worker thread of a qv.fx~ object: started with a 16 MiB stack (the
// page's script stack is 8 MiB of it) and joined from the Max main thread.
// The POSIX form is in device/WorkerThread.cpp, the Windows form in
// platform/windows/WorkerThread.cpp.
#pragma once

#include <cstddef>

#ifndef _WIN32
#include <pthread.h>
#endif

constexpr size_t kWorkerStackBytes = size_t(16) << 20;

struct WorkerThread {
  void* (*body)(void*) = nullptr;
  void* arg = nullptr;
#ifdef _WIN32
  void* handle = nullptr;  // the thread's HANDLE
#else
  pthread_t id{};
#endif
};

// Starts body(arg) on a new thread with kWorkerStackBytes of stack; false
// when no thread could be had. t must stay where it is until the join.
bool startWorkerThread(WorkerThread& t, void* (*body)(void*), void* arg);

// Waits for a started thread to end and lets go of it.
void joinWorkerThread(WorkerThread& t);

// Lets go of a started thread without waiting: it ends on its own. The
// library that holds the thread's code is kept loaded from then on.
void detachWorkerThread(WorkerThread& t);
