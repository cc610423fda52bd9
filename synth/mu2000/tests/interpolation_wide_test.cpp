// Eight frames to a vector against each frame's cubic taken alone: runs of every length around the eight-frame
// steps, slow and fast steps through the window, phases at both ends and full-scale samples that reach the clamps;
// 16-bit samples and 8-bit ones read as the high byte.
#include "synth/mu2000/tone_generator/interpolation_wide.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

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
    const std::array<int32_t, 4> largest_steps = {0, 1, 3, 40};
    for (const bool byte_samples : {false, true}) {
        for (const int32_t largest : largest_steps) {
            for (int32_t count = 0; count <= 32; ++count) {
                SCOPED_TRACE(::testing::Message()
                             << count << " frames, steps up to " << largest << (byte_samples ? ", 8-bit samples" : ""));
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
                const sample_view view = byte_samples
                                             ? sample_view{uintptr_t(bytes.data()) - uintptr_t(window_start), 1}
                                             : view_of(window.data(), window_start);
                const int32_t last =
                    interpolate_frames_wide(view, position.data(), phase.data(), count, out.data(), 1234);
                const std::vector<int16_t>& samples = byte_samples ? from_bytes : window;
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
