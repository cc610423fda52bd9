#pragma once
// Comparison of a composed frame with a golden image kept in machine/tests/golden/. On a mismatch the actual
// frame is written as <name>.actual.png into the build folder and the failure says where.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace x68k::test {

::testing::AssertionResult matchesGolden(const std::string& name, const uint16_t* pixels, int32_t width, int32_t height,
                                         int32_t stride);

}  // namespace x68k::test
