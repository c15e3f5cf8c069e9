// Counts operator new and delete on threads that raise tCounting. Linked into
// the allocation tests only: it replaces the global allocation functions.
#include "alloc_counter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace qvtest {
// The replaced operators all funnel into allocate or release, which wrap the C heap and bump a
// shared counter only while the calling thread's flag is up. A test raises the flag around the
// code it measures, lowers it, then reads and zeroes both counters.
thread_local bool tCounting = false;
std::atomic<long> gAllocs{0};
std::atomic<long> gFrees{0};
}  // namespace qvtest

namespace {
using qvtest::gAllocs;
using qvtest::gFrees;
using qvtest::tCounting;

[[gnu::noinline]] void* allocate(std::size_t size, std::size_t align) {
  // Counted before the attempt, so a failed allocation counts too.
  if (tCounting) gAllocs.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  // Plain new passes 0 and takes malloc; any larger power of two meets posix_memalign's alignment
  // rules.
  if (align > alignof(std::max_align_t)) {
    if (posix_memalign(&p, align, size ? size : 1) != 0) p = nullptr;
  } else {
    // A zero size becomes 1, since malloc(0) may return null, which operator new would turn into
    // bad_alloc.
    p = std::malloc(size ? size : 1);
  }
  return p;
}

[[gnu::noinline]] void release(void* p) {
  // Deleting null frees nothing, so it is not counted.
  if (!p) return;
  if (tCounting) gFrees.fetch_add(1, std::memory_order_relaxed);
  // free accepts memory from both malloc and posix_memalign, so every delete form can share this
  // path.
  std::free(p);
}
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = allocate(n, static_cast<std::size_t>(a))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n, 0); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace qvtest {
void allocateAndFreeOnce() {
  // The volatile pointer must be stored and reloaded, which keeps the new and delete from being
  // paired and removed.
  int* volatile p = new int(1);
  delete p;
}
}  // namespace qvtest
