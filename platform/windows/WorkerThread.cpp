// The Windows form of the worker thread (device/WorkerThread.h).
#include "device/WorkerThread.h"

#include <windows.h>

namespace {

DWORD WINAPI threadProc(LPVOID p) {
  auto* t = static_cast<WorkerThread*>(p);
  t->body(t->arg);
  return 0;
}

}  // namespace

// The size reserves the thread's whole stack, as the POSIX stack size does;
// without the flag it would only be the first commit.
bool startWorkerThread(WorkerThread& t, void* (*body)(void*), void* arg) {
  t.body = body;
  t.arg = arg;
  t.handle = CreateThread(nullptr, kWorkerStackBytes, threadProc, &t, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  return t.handle != nullptr;
}

void joinWorkerThread(WorkerThread& t) {
  if (!t.handle) return;
  WaitForSingleObject(t.handle, INFINITE);
  CloseHandle(t.handle);
  t.handle = nullptr;
}

void detachWorkerThread(WorkerThread& t) {
  if (!t.handle) return;
  // The thread runs this library's code after its object is gone: the
  // library stays loaded for the rest of the process, so a host that frees
  // it cannot pull the code from under the thread.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&threadProc), &self);
  CloseHandle(t.handle);  // the thread runs on; only our handle goes
  t.handle = nullptr;
}
