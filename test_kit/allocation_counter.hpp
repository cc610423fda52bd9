#pragma once
// Counts every allocation through the global operator new (plain and aligned) of the test binary that links
// tavro_test_kit_allocation_counter, so a test can show that a hot path allocates nothing, and follows the bytes
// those allocations hold, so a test can read the peak of a stretch of work.

#include <cstdint>

namespace test_kit {

// Number of global operator new calls so far in this binary.
uint64_t allocationCount();

// Starts a new peak at the bytes held now.
void resetPeakHeapBytes();
// The most bytes held through operator new at once since the last reset.
uint64_t peakHeapBytes();

}  // namespace test_kit
