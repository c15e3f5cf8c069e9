// The POSIX form of the worker thread; the Windows form is in
// platform/windows/WorkerThread.cpp.
#ifndef _WIN32

#include "device/WorkerThread.h"

bool startWorkerThread(WorkerThread& t, void* (*body)(void*), void* arg) {
  t.body = body;
  t.arg = arg;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  bool started = pthread_create(&t.id, &attr, body, arg) == 0;
  pthread_attr_destroy(&attr);
  return started;
}

void joinWorkerThread(WorkerThread& t) { pthread_join(t.id, nullptr); }

void detachWorkerThread(WorkerThread& t) { pthread_detach(t.id); }

#endif
