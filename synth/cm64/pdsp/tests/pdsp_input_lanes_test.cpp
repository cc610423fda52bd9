// The block entry's one-pass decoding of every channel against the activity test and the per-channel decoding it
// stands in for: the same carrying channels, the same samples with activity, and the same rows and peaks for every
// live channel, on both builds.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "synth/cm64/pdsp/pdsp_input_lanes.hpp"
#include "synth/cm64/pdsp/pdsp_lane_build.hpp"

namespace {

struct LanesCase {
    const char* name;
    uint32_t count;
    uint32_t live_mask;  // the caller's channels
    uint32_t signal;     // channels whose words carry values; the others read silence
    uint32_t zero_level;
    int32_t amplitude;
};

// Words with random bits above the 18 a channel carries, which both passes ignore; a silent channel's low bits
// are the coding's zero.
std::vector<uint32_t> words_for(const LanesCase& c, std::mt19937& rng) {
    std::vector<uint32_t> words(size_t(c.count) * kPdspChannels);
    for (uint32_t i = 0; i < c.count; ++i) {
        for (int ch = 0; ch < kPdspChannels; ++ch) {
            const int32_t v = c.signal >> ch & 1 ? int32_t(rng() % uint32_t(2 * c.amplitude + 1)) - c.amplitude : 0;
            // One sample in four of a carrying channel is zero, so that activity differs from sample to sample.
            const int32_t kept = rng() % 4 == 0 ? 0 : v;
            words[size_t(i) * kPdspChannels + size_t(ch)] =
                ((uint32_t(kept) & 0x3FFFF) ^ c.zero_level) | (rng() & 0xFFFC0000u);
        }
    }
    return words;
}

void expect_same_as_separate_passes(const LanesCase& c) {
    std::mt19937 rng(c.count * 977 + c.live_mask);
    const std::vector<uint32_t> words = words_for(c, rng);
    uint32_t activity[kPdspMaxRun];
    PdspChannelRows rows{};
    std::array<int32_t, kPdspChannels> peaks{};
    const uint32_t carrying = pdsp_lanes_activity(words.data(), c.count, c.zero_level, activity, c.live_mask);
    pdsp_lanes_decode_rows(words.data(), c.count, c.zero_level, c.live_mask, rows, peaks);
    uint32_t any[kPdspMaxRun];
    PdspChannelRows all_rows{};
    std::array<int32_t, kPdspChannels> all_peaks{};
    const uint32_t all_carrying =
        pdsp_lanes_decode_all(words.data(), c.count, c.zero_level, any, c.live_mask, all_rows, all_peaks);
    EXPECT_EQ(all_carrying, carrying);
    EXPECT_NE(carrying, 0u) << "the case must carry signal";
    for (uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(any[i] != 0, activity[i] != 0) << "sample " << i;
    for (int ch = 0; ch < kPdspChannels; ++ch) {
        if (!(c.live_mask >> ch & 1)) continue;
        SCOPED_TRACE(ch);
        EXPECT_EQ(all_peaks[size_t(ch)], peaks[size_t(ch)]);
        for (uint32_t i = 0; i < c.count; ++i) EXPECT_EQ(all_rows[size_t(ch)][i], rows[size_t(ch)][i]) << i;
    }
}

TEST(PdspInputLanes, DecodingEveryChannelAtOnceMatchesTheActivityTestAndTheRows) {
    const LanesCase cases[] = {
        {"whole block, every channel", 32, ~0u, ~0u, 0, 0x20000},
        {"whole block, offset binary", 32, ~0u, 0x7FFFFFFF, 0x20000, 0x1FFFF},
        {"groups cut by the caller's mask", 32, 0x0F0F00FF, ~0u, 0, 0x800},
        {"signal only outside the mask but one", 32, 0x00000101, 0xFFFFFF01, 0, 0x800},
        {"a tail after the last eight", 29, 0xF0FFFF0F, 0x3C3C3C3C, 0, 0x10},
        {"shorter than eight lanes", 7, ~0u, 0x80000001, 0x20000, 0x20000},
        {"one sample", 1, 0x7FFFFFFF, 0x00010000, 0, 0x1FFFF},
        {"exactly eight", 8, 0xFFFF00FF, 0x12345678, 0x20000, 0x40},
    };
    for (const bool baseline : {false, true}) {
        pdsp_limit_to_baseline(baseline);
        for (const LanesCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (baseline ? " (baseline)" : ""));
            expect_same_as_separate_passes(c);
        }
    }
    pdsp_limit_to_baseline(false);
}

}  // namespace
