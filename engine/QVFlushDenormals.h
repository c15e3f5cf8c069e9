// Flush-to-zero for the audio thread. A filter, feedback line or envelope
// that decays after its input stops ends up in subnormal numbers, which most
// processors handle many times slower than normal ones; with the flags set
// they read and compute as zero instead. The flags belong to the calling
// thread, so they are set for one render call and the caller's mode is put
// back on return.
#pragma once

#include <cstdint>

#if defined(__SSE__) || defined(_M_X64) || defined(__x86_64__)
#include <xmmintrin.h>
#define QV_FLUSH_SSE 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define QV_FLUSH_ARM64 1
#endif

namespace qv {

class FlushDenormals {
public:
  FlushDenormals() : saved(read()) { write(saved | kFlushBits); }
  ~FlushDenormals() { write(saved); }
  FlushDenormals(const FlushDenormals&) = delete;
  FlushDenormals& operator=(const FlushDenormals&) = delete;

private:
#if defined(QV_FLUSH_SSE)
  // MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
  static constexpr uint64_t kFlushBits = 0x8040;
  static uint64_t read() { return _mm_getcsr(); }
  static void write(uint64_t v) { _mm_setcsr(static_cast<unsigned>(v)); }
#elif defined(QV_FLUSH_ARM64)
  // FPCR: FZ (bit 24) flushes subnormal inputs and results alike.
  static constexpr uint64_t kFlushBits = uint64_t{1} << 24;
  static uint64_t read() {
    uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v));
    return v;
  }
  static void write(uint64_t v) { __asm__ __volatile__("msr fpcr, %0" : : "r"(v)); }
#else
  static constexpr uint64_t kFlushBits = 0;
  static uint64_t read() { return 0; }
  static void write(uint64_t) {}
#endif

  const uint64_t saved;
};

}  // namespace qv
