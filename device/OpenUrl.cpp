// The macOS form of openUrl: /usr/bin/open with the URL. A detached thread
// reaps the child so that no finished process is left behind; the device
// never waits for it. Where there is no /usr/bin/open the spawn fails and
// nothing happens.
#ifndef _WIN32

#include "device/OpenUrl.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

void openUrl(const std::string& url) {
  char program[] = "/usr/bin/open";
  std::string arg = url;
  char* argv[] = {program, arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, nullptr) != 0) return;
  try {
    std::thread([pid] {
      int status = 0;
      waitpid(pid, &status, 0);
    }).detach();
  } catch (...) {
    // No thread to reap with: the child is left for the process's end.
  }
}

#endif
