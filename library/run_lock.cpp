// The POSIX form of RunLock (library/platform.h); the Windows form is in
// platform/windows/RunLock.cpp.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "library/platform.h"

// Closing the descriptor lets go of the lock: flock belongs to the open
// file, which only this object holds (O_CLOEXEC keeps it from a program
// the process starts).
RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}

// Read access is all a lock needs, so a lock file made read-only still
// works. O_NOFOLLOW refuses a link there (and makes nothing where it
// points); O_NONBLOCK keeps a pipe put there from holding the open up, and
// the check after it refuses the pipe.
RunLock::Outcome RunLock::take(const std::string& dir, const std::string& name) {
  if (fd_ >= 0 || dir.empty() || name.empty() || dir.find('\0') != std::string::npos ||
      name.find_first_of(std::string("/\0", 2)) != std::string::npos)
    return kNoFile;
  std::string path = dir.back() == '/' ? dir + name : dir + "/" + name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return kNoFile;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kNoFile;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? kBusy : kNoFile;
  }
  fd_ = fd;
  return kTaken;
}
