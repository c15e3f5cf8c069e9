// What an update run holds in memory: each download goes to disk as it
// arrives, so a run of many large files holds none of them whole. Operator
// new and delete are replaced in this binary to keep the peak of the bytes
// the calling thread holds while it counts.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "LoopbackServer.h"
#include "library/files.h"
#include "library/sha256.h"
#include "library/updater.h"
#include "tests/library/temp_home.h"

namespace {

thread_local bool tCounting = false;
long long gLive = 0;  // bytes held by the counting thread
long long gPeak = 0;

void* allocate(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  if (p && tCounting) {
    gLive += (long long)malloc_usable_size(p);
    gPeak = std::max(gPeak, gLive);
  }
  return p;
}

void release(void* p) {
  if (!p) return;
  if (tCounting) gLive -= (long long)malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using qvtest::LoopbackServer;

class UpdaterMemory : public TempHome {};

TEST_F(UpdaterMemory, ARunHoldsNoDownloadWhole) {
  // Twelve new effect files of 1 MiB each: held in memory until the end of
  // the run, they would take 12 MiB; streamed to disk, the run holds less
  // than one of them at any moment.
  const int files = 12;
  const size_t size = size_t(1) << 20;
  std::string entries;
  LoopbackServer server;
  ASSERT_TRUE(server.ok());
  std::vector<std::string> names, bodies;
  for (int i = 0; i < files; i++) {
    std::string name = "fx-9" + std::to_string(10 + i) + "-big.js";
    std::string body(size, char('a' + i));
    entries +=
        std::string(i ? "," : "") + "{\"file\": \"" + name + "\", \"sha\": \"" + sha256hex(body).substr(0, 16) + "\"}";
    server.set("effects/fx/" + name, {200, body});
    names.push_back(name);
    bodies.push_back(body);
  }
  server.set("effects/fx/registry.json", {200, "{\"effects\": [" + entries + "]}"});

  gLive = gPeak = 0;
  tCounting = true;
  updateEffectsFrom(server.base(), FetchTimes{});
  tCounting = false;

  for (int i = 0; i < files; i++) EXPECT_TRUE(qvtest::slurp(cachedEffect(names[i])) == bodies[i]) << names[i];
  EXPECT_LT(gPeak, (long long)size) << "peak bytes held by the run";
}

}  // namespace
