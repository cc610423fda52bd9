#pragma once

#include <cstdint>

namespace smu2000::native_fx::testing {

// Number of global operator new calls so far in this test binary.
uint64_t allocation_count();

}  // namespace smu2000::native_fx::testing
