#pragma once
// Counts every allocation through the global operator new of the test binary that links allocation_counter.cpp,
// and follows the bytes it holds, so that a test can read the peak of a stretch of work.

#include <cstdint>

namespace mac::test {

uint64_t allocation_count();

// Starts a new peak at the bytes held now.
void reset_peak_heap_bytes();
// The most bytes held through operator new since the last reset.
uint64_t peak_heap_bytes();

}  // namespace mac::test
