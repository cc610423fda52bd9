// Eight frames to a vector against each frame's cubic taken alone: runs of every length around the eight-frame
// steps, slow and fast steps through the window, phases at both ends and full-scale samples that reach the clamps;
// 16-bit samples, 8-bit ones read as the high byte and 12-bit ones packed two to three bytes, from both parities;
// from any frame, and from frame 0 by the way chosen for the count.
#include "synth/mu2000/tone_generator/interpolation_wide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "synth/mu2000/tone_generator/tone_generator.hpp"
#include "synth/mu2000/tone_generator/wave_memory.hpp"

namespace smu2000 {
namespace {

int32_t cubic_alone(const int16_t* s, int32_t t) {
    const interp_weight_tables& w = interp_weights();
    const auto u = size_t(t), v = size_t(2047 - t);
    const int32_t acc = w.w1[v] * s[1] + w.w1[u] * s[2] - w.w0[v] * s[0] - w.w0[u] * s[3];
    return std::clamp(acc >> 10, -32768, 32767);
}

TEST(InterpolationWide, EightFramesToAVectorMatchEachFrameAlone) {
    if (!interpolation_wide_supported()) GTEST_SKIP() << "no AVX2 on this machine";
    std::mt19937 random(74);
    std::vector<int16_t> window(4096);
    // Full-scale pairs between full-scale samples of the other sign, which take a sum past 16 bits at both ends,
    // alternate with quiet stretches.
    constexpr std::array<int16_t, 8> full_scale = {-32768, 32767, 32767, -32768, 32767, -32768, -32768, 32767};
    for (size_t i = 0; i < window.size(); ++i) {
        window[i] = i % 16 < 8 ? full_scale[i % 8] : int16_t(int32_t(random() % 2001) - 1000);
    }
    // The same samples as bytes, each a sample's high byte, for a view of 8-bit samples.
    std::vector<uint8_t> bytes(window.size());
    for (size_t i = 0; i < window.size(); ++i) bytes[i] = uint8_t(uint16_t(window[i]) >> 8);
    std::vector<int16_t> from_bytes(window.size());
    for (size_t i = 0; i < window.size(); ++i) from_bytes[i] = int16_t(uint16_t(bytes[i] << 8));
    // And packed as 12-bit samples, least significant bits first: sample i starts at bit 12 i, in the high half of its
    // byte when i is odd.
    std::vector<uint8_t> packed(window.size() * 3 / 2 + 16);
    std::vector<int16_t> from_packed(window.size());
    for (size_t i = 0; i < window.size(); ++i) {
        const uint32_t top = uint16_t(window[i]) >> 4;
        const size_t bit = 12 * i;
        for (size_t b = 0; b < 12; ++b) {
            packed[(bit + b) / 8] |= uint8_t(((top >> b) & 1) << ((bit + b) % 8));
        }
        from_packed[i] = int16_t(uint16_t(top << 4));
    }
    const std::array<int32_t, 4> largest_steps = {0, 1, 3, 40};
    for (const sample_packing packing : {sample_packing::words, sample_packing::bytes, sample_packing::twelve_bits}) {
        for (const int32_t largest : largest_steps) {
            for (int32_t count = 0; count <= 32; ++count) {
                SCOPED_TRACE(::testing::Message()
                             << count << " frames, steps up to " << largest << ", packing " << int32_t(packing));
                const int64_t window_start = 1000000;
                std::array<int64_t, 32> position{};
                std::array<int32_t, 32> phase{};
                int64_t at = window_start + int64_t(random() % 5);
                for (int32_t j = 0; j < count; ++j) {
                    position[size_t(j)] = at;
                    const auto r = int32_t(random() % 2048);
                    phase[size_t(j)] = j % 5 == 0 ? 0 : j % 5 == 1 ? 2047 : j % 5 == 2 ? 1024 : r;
                    at += int64_t(random() % uint32_t(largest + 1));
                }
                std::array<float, 32> out{};
                out.fill(-1.0f);
                // The window starts at an even position, whose sample starts a byte.
                const sample_view view =
                    packing == sample_packing::bytes
                        ? sample_view{uintptr_t(bytes.data()) - uintptr_t(window_start), packing}
                    : packing == sample_packing::twelve_bits
                        ? sample_view{uintptr_t(packed.data()) - uintptr_t((3 * window_start) >> 1), packing}
                        : view_of(window.data(), window_start);
                // The positions as offsets from an even base below, at or above the first, so that some offsets
                // fall below 0; the frames start a few steps in, after steps that must not be read.
                position_steps steps;
                steps.base = window_start + 2 * (count % 3) - 2;
                const int32_t first = count <= 30 ? count % 3 : 0;
                steps.offset.fill(INT32_MIN / 2);
                // The same frames from frame 0, for the way chosen by the count.
                position_steps from_zero = steps;
                for (int32_t j = 0; j < count; ++j) {
                    steps.offset[size_t(first + j)] = int32_t(position[size_t(j)] - steps.base);
                    steps.phase[size_t(first + j)] = phase[size_t(j)];
                    from_zero.offset[size_t(j)] = steps.offset[size_t(first + j)];
                    from_zero.phase[size_t(j)] = phase[size_t(j)];
                }
                const int32_t last = interpolate_steps_wide(view, steps, first, count, out.data(), 1234);
                std::array<float, 32> by_count{};
                by_count.fill(-1.0f);
                interpolate_frames_wide(view, from_zero, count, by_count.data(), interpolations_for(count));
                EXPECT_EQ(by_count, out);
                const std::vector<int16_t>& samples = packing == sample_packing::bytes         ? from_bytes
                                                      : packing == sample_packing::twelve_bits ? from_packed
                                                                                               : window;
                int32_t y = 1234;
                for (int32_t j = 0; j < count; ++j) {
                    y = cubic_alone(samples.data() + (position[size_t(j)] - window_start), phase[size_t(j)]);
                    EXPECT_EQ(out[size_t(j)], float(y) / 131072.0f) << j;
                }
                EXPECT_EQ(last, y);
                for (int32_t j = count; j < 32; ++j) EXPECT_EQ(out[size_t(j)], -1.0f) << "frame " << j << " untouched";
            }
        }
    }
}

}  // namespace
}  // namespace smu2000
