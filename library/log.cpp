#include "library/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "library/files.h"
#include "library/platform.h"

void flog(const char* fmt, ...) {
  // Never destroyed: the detached updater thread may log while the process
  // exits, after function-static objects would have been torn down.
  static std::mutex* mu = new std::mutex;
  std::lock_guard<std::mutex> lock(*mu);

  std::string dir = cacheDir();
  mkdirs(dir);
  std::FILE* f = openFileUtf8(dir + "log.txt", "ab");
  if (!f) return;

  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);

  // The whole line goes out in one write, so another process appending to
  // the same file cannot land in the middle of it.
  std::string line = stamp;
  line += "  ";
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  if (n > 0) {
    size_t at = line.size();
    line.resize(at + size_t(n) + 1);
    std::vsnprintf(line.data() + at, size_t(n) + 1, fmt, again);
    line.resize(at + size_t(n));
  }
  va_end(again);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}
