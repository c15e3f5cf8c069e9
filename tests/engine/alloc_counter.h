// Allocation counting for the tests that prove the audio thread neither
// allocates nor frees: while tCounting is up on a thread, every operator new
// and delete on it is counted.
#pragma once

#include <atomic>

namespace qvtest {
extern thread_local bool tCounting;
extern std::atomic<long> gAllocs;
extern std::atomic<long> gFrees;

// One allocation and one free, made where the compiler cannot elide them:
// proves that the counting works.
void allocateAndFreeOnce();
}  // namespace qvtest
