// A fixed-capacity single-producer, single-consumer ring. Its storage is
// allocated once, when it is made; pushing and popping never allocate and
// never lock. One thread pushes, one other thread pops.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace qv {

template <typename T>
class Ring {
public:
  // capacity is rounded up to a power of two (at least 1).
  explicit Ring(uint32_t wanted) : capacity(roundUp(wanted)), slots(capacity) {}

  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // Producer: stores v and reports true, or reports false and stores nothing
  // when the ring is full.
  bool push(const T& v) {
    const uint32_t w = writeCount.load(std::memory_order_relaxed);
    if (w - readCount.load(std::memory_order_acquire) >= capacity) return false;
    slots[w & (capacity - 1)] = v;
    writeCount.store(w + 1, std::memory_order_release);
    return true;
  }

  // Consumer: copies out the oldest element and reports true, or reports
  // false when the ring is empty.
  bool pop(T& v) {
    const uint32_t r = readCount.load(std::memory_order_relaxed);
    if (r == writeCount.load(std::memory_order_acquire)) return false;
    v = slots[r & (capacity - 1)];
    readCount.store(r + 1, std::memory_order_release);
    return true;
  }

  // Consumer: copies out the oldest element without taking it, or reports
  // false when the ring is empty.
  bool peek(T& v) const {
    const uint32_t r = readCount.load(std::memory_order_relaxed);
    if (r == writeCount.load(std::memory_order_acquire)) return false;
    v = slots[r & (capacity - 1)];
    return true;
  }

  // Producer: how many more pushes are sure to succeed.
  uint32_t room() const { return capacity - size(); }

  // The number of elements held, as the unsigned difference of the counts,
  // so it stays right when the counts wrap past 2^32. Exact on the consumer
  // side as a lower bound, on the producer side as an upper bound.
  uint32_t size() const {
    return writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_acquire);
  }

  const uint32_t capacity;
  std::vector<T> slots;
  alignas(64) std::atomic<uint32_t> writeCount{0};
  alignas(64) std::atomic<uint32_t> readCount{0};

private:
  static uint32_t roundUp(uint32_t v) {
    uint32_t c = 1;
    while (c < v && c < 0x80000000u) c <<= 1;
    return c;
  }
};

}  // namespace qv
