// Opening the download page with the system's handler: the opener program
// (a setting of the build, "/usr/bin/open" on macOS) is spawned with the
// URL, and a detached thread waits for it so that no finished child is
// left behind. The device itself never waits for it. The Windows form is in
// platform/windows/OpenUrl.cpp.
#ifndef _WIN32

#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "device/Box.h"

#ifndef QV_URL_OPENER
#define QV_URL_OPENER "/usr/bin/open"
#endif

namespace {

void* reap(void* arg) {
  pid_t pid = pid_t(reinterpret_cast<intptr_t>(arg));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return nullptr;
}

}  // namespace

void openUrl(const std::string& url) {
  std::string opener = QV_URL_OPENER;
  char* argv[] = {opener.data(), const_cast<char*>(url.c_str()), nullptr};
  char* noEnvironment[] = {nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, opener.c_str(), nullptr, nullptr, argv, noEnvironment) != 0) return;

  pthread_attr_t attr;
  pthread_t thread;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    started = pthread_create(&thread, &attr, reap, reinterpret_cast<void*>(intptr_t(pid))) == 0;
    pthread_attr_destroy(&attr);
  }
  // Without a waiting thread, wait here: the opener hands the URL on and
  // ends at once.
  if (!started) reap(reinterpret_cast<void*>(intptr_t(pid)));
}

#endif
