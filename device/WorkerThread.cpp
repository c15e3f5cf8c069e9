// The POSIX form of the worker thread; the Windows form is in
// platform/windows/WorkerThread.cpp.
#ifndef _WIN32

#include "device/WorkerThread.h"

#include <dlfcn.h>

#include <mutex>

namespace {

// A thread left to end on its own runs this library's code after its object
// is gone, so the library is kept loaded for the rest of the process: a
// host that unloads it would pull the code from under the thread.
void keepLibraryLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info self;
    if (dladdr(reinterpret_cast<void*>(&keepLibraryLoaded), &self) && self.dli_fname)
      dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);  // never closed, on purpose
  });
}

}  // namespace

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

void detachWorkerThread(WorkerThread& t) {
  keepLibraryLoaded();
  pthread_detach(t.id);
}

#endif
