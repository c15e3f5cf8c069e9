// Shared by the page benchmarks: a thread with the worker's stack, the six
// page scripts, and the files of the source tree as a page's reader serves
// them (fonts from the build's font folder).
#ifndef QV_BENCH_COMMON_PAGE_BENCH_H
#define QV_BENCH_COMMON_PAGE_BENCH_H

#include <pthread.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace qvbench {

inline const char* const kPageScripts[] = {"native/core/host.js", "public/themes.js",     "public/catalog.js",
                                           "public/world.js",     "apple/Web/wa-shim.js", "public/kit/kit.js"};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file of the source tree by its path there ("native/core/fonts/…" from
// the build's font folder), read once and kept: the benchmarks time the
// page, not the disk.
inline std::string treeFile(const std::string& path) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(path);
  if (it != cache.end()) return it->second;
  const std::string fonts = "native/core/fonts/";
  std::string bytes = path.compare(0, fonts.size(), fonts) == 0
                          ? slurp(std::string(QV_FONT_DIR) + "/" + path.substr(fonts.size()))
                          : slurp(std::string(QV_SOURCE_DIR) + "/" + path);
  cache[path] = bytes;
  return bytes;
}

// Runs fn on a thread with the worker's 16 MB stack, as pages run in the
// device (the runtime's own stack limit is 8 MiB).
inline void onPageThread(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 16u << 20);
  pthread_t t;
  auto trampoline = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  pthread_create(&t, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace qvbench

#endif
