// The engine's float outputs from the effects' frames.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "synth/gs88/engine/output_frames.hpp"

namespace gs88 {
namespace {

TEST(OutputFrames, WordsBecomeFloatsOfFullScaleOneWithoutTheirLowSixBits) {
    struct Case {
        int32_t word;
        float sample;
    };
    const Case cases[] = {
        {0, 0.0f},
        {0x3F, 0.0f},                             // below the kept bits
        {0x40, 0x40 / 8388608.0f},                // the smallest step
        {0x7FFFFF, 0x7FFFC0 / 8388608.0f},        // 24-bit full scale
        {-0x800000, -1.0f},
        {-1, -64 / 8388608.0f},                   // the dropped bits round towards minus infinity
        {std::numeric_limits<int32_t>::min(), -256.0f},
        {std::numeric_limits<int32_t>::max(), 256.0f},  // 2^31 - 64 rounds to 2^31 as a float
    };
    for (const Case& c : cases) EXPECT_EQ(outputSample(c.word), c.sample) << c.word;
}

// Every length through the four-frame steps and their tails, with and without the second pair, written at an
// offset: each channel's sample is its word's, and nothing outside the frames written moves.
TEST(OutputFrames, EveryFrameReachesItsChannelsWhateverTheLength) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> any(std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<int32_t>::max());
    constexpr int kAt = 3;
    constexpr float kUntouched = 12345.0f;
    for (const bool second : {false, true}) {
        for (int n = 0; n <= 13; ++n) {
            std::vector<EffectFrame> frames(static_cast<size_t>(n));
            for (EffectFrame& f : frames) f = {any(random), any(random), any(random), any(random), 0x1234};
            std::vector<std::vector<float>> channels(4, std::vector<float>(static_cast<size_t>(n + 2 * kAt), kUntouched));
            const OutputChannels out{channels[0].data(), channels[1].data(), second ? channels[2].data() : nullptr,
                                     second ? channels[3].data() : nullptr};
            writeOutputFrames(frames.data(), n, out, kAt);
            for (int c = 0; c < 4; ++c) {
                for (int i = 0; i < n + 2 * kAt; ++i) {
                    const float got = channels[static_cast<size_t>(c)][static_cast<size_t>(i)];
                    const bool inside = i >= kAt && i < kAt + n && (c < 2 || second);
                    if (!inside) {
                        EXPECT_EQ(got, kUntouched) << "channel " << c << " at " << i << " of " << n;
                        continue;
                    }
                    const EffectFrame& f = frames[static_cast<size_t>(i - kAt)];
                    const int32_t word = c == 0 ? f.left : c == 1 ? f.right : c == 2 ? f.left2 : f.right2;
                    EXPECT_EQ(got, outputSample(word)) << "channel " << c << " at " << i << " of " << n;
                }
            }
        }
    }
}

}  // namespace
}  // namespace gs88
