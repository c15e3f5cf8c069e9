// An allocation that fails while a decoded file is laid out for the page
// must not unwind through the script engine's C frames (that ends the
// process): the file is simply not decoded, and the page goes on. This
// binary replaces operator new to make exactly that allocation fail.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/core/DecodeFiles.h"
#include "tests/core/PageTest.h"

namespace {
// The size of the next operator new that fails; 0: none.
std::atomic<size_t> gFailSize{0};
}  // namespace

namespace {
void* allocate(size_t n) {
  size_t want = n;
  if (gFailSize.load() == n && gFailSize.compare_exchange_strong(want, 0)) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void release(void* p) { std::free(p); }
}  // namespace

void* operator new(size_t n) { return allocate(n); }
void* operator new[](size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, size_t) noexcept { release(p); }
void operator delete[](void* p, size_t) noexcept { release(p); }

using qvtest::Files;
using qvtest::Page;

PAGE_TEST(DecodeAlloc, AFailedAllocationGivesNullAndTheLogSaysWhy) {
  Files files;
  Page page(files);
  const std::vector<int32_t> quiet(999, 0);  // 1000 frames of one channel
  const std::string flac = qvtest::lpcFlac(48000, 100, 1, quiet, 8);
  JSValue global = JS_GetGlobalObject(page.core->ctx);
  JS_SetPropertyStr(page.core->ctx, global, "f",
                    JS_NewArrayBufferCopy(page.core->ctx, reinterpret_cast<const uint8_t*>(flac.data()), flac.size()));
  JS_FreeValue(page.core->ctx, global);
  EXPECT_EQ(page.run("__qv.decode(f) === null ? 'null' : 'decoded'"), "decoded");
  gFailSize = 1000 * sizeof(float);  // the planar copy of the samples
  EXPECT_EQ(page.run("__qv.decode(f) === null ? 'null' : 'decoded'"), "null");
  EXPECT_EQ(gFailSize.load(), 0u);
  bool logged = false;
  for (const std::string& l : page.lines) logged = logged || l.find("decode: out of memory") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(page.run("__qv.decode(f) === null ? 'null' : 'decoded'"), "decoded");
}
