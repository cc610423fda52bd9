// The moved tap of a delay memory: eight frames at a time where AVX2 is there, four at a time in its baseline form.
#include "synth/mu2000/native_fx/modulated_tap.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace smu2000::native_fx::testing {
namespace {

constexpr uint32_t memory_words = 4096;

std::vector<float> noise_memory() {
    std::vector<float> m(memory_words);
    uint32_t x = 12345;
    for (float& w : m) {
        x = x * 1664525u + 1013904223u;
        w = float(int32_t(x >> 8) - (1 << 23)) * 0x1p-23f;
    }
    return m;
}

std::vector<uint32_t> bits_of(const std::vector<float>& v) {
    std::vector<uint32_t> b;
    for (float x : v) b.push_back(std::bit_cast<uint32_t>(x));
    return b;
}

// Every call length from one frame to a whole block, from bases that put the pairs across the memory's end, with
// controls that swing past the delay, reach beyond the integer range, turn negative or hold NaN, and controls that
// hold or drift slowly, so that the eight frames of a group read one run of words, or two runs where the whole part
// steps inside the group.
TEST(ModulatedTap, EightAtATimeReadWhatFourAtATimeRead) {
    struct control_case {
        const char* name;
        float (*control)(int32_t);
        float depth;
    };
    const control_case controls[] = {
        {"slow sweep", [](int32_t j) { return 0.5f + 0.5f * std::sin(0.3f * float(j)); }, 700.25f},
        {"past the integer range", [](int32_t j) { return j % 3 == 0 ? 3e9f : 1.5f; }, 1.0f},
        {"negative", [](int32_t j) { return -0.125f * float(j); }, 300.0f},
        {"held", [](int32_t) { return 0.37f; }, 300.0f},
        {"slow drift", [](int32_t j) { return 0.3f + 0.0007f * float(j); }, 500.0f},
        {"held at a whole part of 0", [](int32_t) { return 0.001f; }, 300.0f},
        {"nan and infinity",
         [](int32_t j) {
             if (j % 5 == 1) return std::numeric_limits<float>::quiet_NaN();
             return j % 7 == 2 ? INFINITY : 0.25f;
         },
         90.0f},
    };
    const std::vector<float> memory = noise_memory();
    for (const control_case& c : controls) {
        std::vector<float> control(32);
        for (int32_t j = 0; j < 32; ++j) control[size_t(j)] = c.control(j);
        for (const uint32_t base : {5u, 40u, 120u, memory_words - 3, 7u * memory_words + 1}) {
            for (int32_t frames = 1; frames <= 32; ++frames) {
                SCOPED_TRACE(::testing::Message() << c.name << ", base " << base << ", " << frames << " frames");
                // The word past the call stays as it was in both.
                std::vector<float> wide(33, -2.0f), four(33, -2.0f);
                read_modulated_tap(memory.data(), memory_words - 1, control.data(), c.depth, base, wide.data(), frames);
                baseline_block_lanes = true;
                read_modulated_tap(memory.data(), memory_words - 1, control.data(), c.depth, base, four.data(), frames);
                baseline_block_lanes = false;
                ASSERT_EQ(bits_of(wide), bits_of(four));
            }
        }
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
