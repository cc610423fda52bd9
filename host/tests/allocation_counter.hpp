#pragma once
// Counts every allocation through the global operator new of the test binary that links allocation_counter.cpp.

#include <cstdint>

namespace mac::test {

uint64_t allocation_count();

}  // namespace mac::test
