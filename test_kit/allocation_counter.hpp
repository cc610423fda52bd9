#pragma once
// Counts every allocation through the global operator new (plain and aligned) of the test binary that links
// tavro_test_kit_allocation_counter, so a test can show that a hot path allocates nothing.

#include <cstdint>

namespace test_kit {

// Number of global operator new calls so far in this binary.
uint64_t allocationCount();

}  // namespace test_kit
