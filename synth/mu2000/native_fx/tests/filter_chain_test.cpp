// The left and right input chains run side by side must give every sample each chain gives alone.
#include "synth/mu2000/native_fx/filter_chain.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <vector>

namespace smu2000::native_fx {
namespace {

filter_chain chain_of(float shelf, float peak, bool biquad_on) {
    filter_chain c;
    c.stage_a = {0.75f + shelf, -0.5f * shelf, 0.4f};
    c.stage_c = {1.5f, -0.25f - shelf, 0.3f + 0.5f * shelf};
    c.biquad = {1.2f + peak, -0.8f, 0.3f, 0.9f - peak, -0.35f};
    c.biquad_on = biquad_on;
    return c;
}

std::vector<float> noise(size_t frames, uint32_t seed, float level) {
    std::vector<float> x(frames);
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = level * (float(int32_t(seed >> 8) - (1 << 23)) * 0x1p-23f);
    }
    return x;
}

// Channels with their own gains and coefficients, loud enough for the clamps to act, in calls of lengths that end
// between groups of four frames and run past the pair's 32-frame chunks.
TEST(FilterChainPair, GivesEverySampleOfEachChainAlone) {
    const struct {
        const char* name;
        bool left_biquad, right_biquad;
    } cases[] = {{"both biquads", true, true}, {"no biquad", false, false}, {"left biquad only", true, false}};
    const std::vector<int32_t> calls = {1, 3, 4, 7, 32, 33, 45, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> left = noise(2000, 3, 1.6f), right = noise(2000, 11, 0.7f);
        const std::array<float, 2> gains = {0.9f, 1.7f};
        std::array<filter_chain, 2> pair = {chain_of(0.1f, 0.05f, c.left_biquad), chain_of(-0.2f, 0.15f, c.right_biquad)};
        filter_chain alone_left = pair[0], alone_right = pair[1];
        std::vector<float> out_left(left.size()), out_right(left.size()), ref_left(left.size()), ref_right(left.size());
        for (size_t at = 0, call = 0; at < left.size(); ++call) {
            const auto n = int32_t(std::min<size_t>(size_t(calls[call % calls.size()]), left.size() - at));
            run_filter_chain_pair(pair, gains, left.data() + at, right.data() + at, out_left.data() + at,
                                  out_right.data() + at, n);
            run_filter_chain(alone_left, gains[0], left.data() + at, ref_left.data() + at, n);
            run_filter_chain(alone_right, gains[1], right.data() + at, ref_right.data() + at, n);
            at += size_t(n);
        }
        for (size_t i = 0; i < left.size(); ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(out_left[i]), std::bit_cast<uint32_t>(ref_left[i])) << "left " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(out_right[i]), std::bit_cast<uint32_t>(ref_right[i])) << "right " << i;
        }
    }
}

}  // namespace
}  // namespace smu2000::native_fx
