// The left and right input chains run side by side, and the chains of several flows run together, must give every
// sample each chain gives alone.
#include "synth/mu2000/native_fx/filter_chain.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "synth/common/cpu_features.hpp"
#include "synth/mu2000/native_fx/filter_chain_wide.hpp"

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

uint32_t bits_of(float v) {
    return std::bit_cast<uint32_t>(v);
}

// Every value a chain carries from one call to the next, as bits.
std::vector<uint32_t> history_bits(const filter_chain& c) {
    std::vector<uint32_t> v = {bits_of(c.prev_input), bits_of(c.prev_stage_a), bits_of(c.prev_stage_b),
                               bits_of(c.prev_stage_c)};
    for (float h : c.biquad_history) v.push_back(bits_of(h));
    return v;
}

// Channels with their own gains and coefficients, loud enough for the clamps to act, with NaN, infinite and
// overflowing frames and a silent stretch whose tails decay to zeros of either sign, in calls of lengths that end
// between groups of four frames and run past the pair's 32-frame chunks; with every coefficient's products normal
// (the recursion on values times 2^23), with one whose products can be subnormal, and with a pair so large that
// their products times 2^23 overflow and cancel to NaN where the chain's own stay finite. A chain without its
// biquad keeps the biquad's history as it was.
TEST(FilterChainPair, GivesEverySampleOfEachChainAlone) {
    const struct {
        const char* name;
        bool left_biquad, right_biquad;
        float right_b1, right_a1;  // the right chain's stage c coefficients; 0: its own
    } cases[] = {{"both biquads", true, true, 0.0f, 0.0f},
                 {"no biquad", false, false, 0.0f, 0.0f},
                 {"left biquad only", true, false, 0.0f, 0.0f},
                 {"right biquad only", false, true, 0.0f, 0.0f},
                 {"a coefficient whose products can be subnormal", true, true, -3e-35f, 0.0f},
                 {"the smallest coefficient with normal products", false, false, 0x1p-103f, 0.0f},
                 {"the largest coefficients whose products stay finite", true, true, 0x1p100f, -0x1p100f},
                 {"coefficients whose products can overflow", true, true, 0x1p120f, -0x1p120f},
                 {"the same without the biquads", false, false, -0x1p120f, 0x1p120f}};
    const std::vector<int32_t> calls = {1, 3, 4, 7, 32, 33, 45, 2};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> left = noise(2000, 3, 1.6f), right = noise(2000, 11, 0.7f);
        left[5] = right[700] = right[701] = std::nanf("");
        left[6] = right[3] = std::numeric_limits<float>::infinity();
        left[40] = -std::numeric_limits<float>::infinity();
        right[41] = 3e38f;  // past the float range once through its gain
        std::fill(left.begin() + 900, left.begin() + 1400, 0.0f);
        std::fill(right.begin() + 1000, right.begin() + 1500, 0.0f);
        const std::array<float, 2> gains = {0.9f, 1.7f};
        std::array<filter_chain, 2> pair = {chain_of(0.1f, 0.05f, c.left_biquad),
                                            chain_of(-0.2f, 0.15f, c.right_biquad)};
        pair[0].biquad_history = {0.25f, -0.125f, 0.5f, -0.375f};
        pair[1].biquad_history = {-0.0625f, 0.75f, -0.5f, 0.125f};
        if (c.right_b1 != 0.0f) pair[1].stage_c.b1 = c.right_b1;
        if (c.right_a1 != 0.0f) pair[1].stage_c.a1 = c.right_a1;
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
            ASSERT_EQ(bits_of(out_left[i]), bits_of(ref_left[i])) << "left " << i;
            ASSERT_EQ(bits_of(out_right[i]), bits_of(ref_right[i])) << "right " << i;
        }
        EXPECT_EQ(history_bits(pair[0]), history_bits(alone_left));
        EXPECT_EQ(history_bits(pair[1]), history_bits(alone_right));
    }
}

// Up to four flows' chain pairs in one run against each chain on its own, with coefficients, gains and histories of
// their own per flow, inputs past full scale with NaN frames, and calls that end inside a group of eight frames;
// with the coefficients of every chain 0 or within 2^-103 to 2^100 in magnitude (the stages on values times 2^23)
// and with a flow whose first stage has coefficients at that range's top, past it (whose products overflow once
// times 2^23 and cancel), infinite or NaN.
TEST(FilterChainPairs, TogetherGiveEverySampleOfEachPairAlone) {
    if (!synth::hasAvx2()) GTEST_SKIP() << "no AVX2";
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct {
        const char* name;
        size_t flows;
        std::array<bool, 4> biquad;  // each flow's, both of its chains; right_only: the right chain's alone
        bool right_only;
        std::array<float, 2> last_stage_a{};  // the last flow's first-stage b0 and b1 in both chains; 0: its own
    } cases[] = {{"four with biquads", 4, {true, true, true, true}, false},
                 {"three without", 3, {false, false, false, false}, false},
                 {"two with biquads", 2, {true, true, true, true}, false},
                 {"one alone", 1, {true, true, true, true}, false},
                 {"flows differ", 4, {true, false, true, true}, false},
                 {"chains of one flow differ", 2, {true, true, true, true}, true},
                 {"coefficients at the top of the range", 4, {true, true, true, true}, false, {0x1p100f, -0x1p100f}},
                 {"coefficients past the range", 4, {true, true, true, true}, false, {0x1p120f, -0x1p120f}},
                 {"without biquads, past the range", 3, {false, false, false, false}, false, {0x1p120f, -0x1p120f}},
                 {"an infinite coefficient", 2, {true, true, true, true}, false, {inf, 0.0f}},
                 {"a NaN coefficient", 3, {false, false, false, false}, false, {std::nanf(""), 0.0f}}};
    const std::vector<int32_t> calls = {1, 3, 7, 8, 9, 31, 32, 16, 2};
    constexpr size_t total = 1500;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<std::array<filter_chain, 2>, 4> together, alone;
        std::array<std::vector<float>, 8> in, out, ref;
        std::array<std::array<float, 2>, 4> gains;
        for (size_t f = 0; f < c.flows; ++f) {
            const float k = 0.07f * float(f);
            together[f] = {chain_of(0.1f - k, 0.05f + k, c.biquad[f] && !c.right_only),
                           chain_of(-0.2f + k, 0.15f - k, c.biquad[f])};
            gains[f] = {0.9f + k, 1.7f - k};
            if (f + 1 == c.flows) {
                for (filter_chain& chain : together[f]) {
                    if (c.last_stage_a[0] != 0.0f) chain.stage_a.b0 = c.last_stage_a[0];
                    if (c.last_stage_a[1] != 0.0f) chain.stage_a.b1 = c.last_stage_a[1];
                }
            }
            for (size_t ch = 0; ch < 2; ++ch) {
                in[2 * f + ch] = noise(total, uint32_t(3 + 5 * (2 * f + ch)), 1.2f + 0.3f * float(ch));
                in[2 * f + ch][200 + 37 * f] = std::nanf("");
                out[2 * f + ch].assign(total, 0.0f);
                ref[2 * f + ch].assign(total, 0.0f);
            }
        }
        alone = together;
        for (size_t at = 0, call = 0; at < total; ++call) {
            const auto n = int32_t(std::min<size_t>(size_t(calls[call % calls.size()]), total - at));
            std::array<chain_pair_run, 4> runs;
            for (size_t f = 0; f < c.flows; ++f) {
                runs[f] = {&together[f],           gains[f],
                           in[2 * f].data() + at,  in[2 * f + 1].data() + at,
                           out[2 * f].data() + at, out[2 * f + 1].data() + at};
                run_filter_chain(alone[f][0], gains[f][0], in[2 * f].data() + at, ref[2 * f].data() + at, n);
                run_filter_chain(alone[f][1], gains[f][1], in[2 * f + 1].data() + at, ref[2 * f + 1].data() + at, n);
            }
            run_filter_chain_pairs_wide({runs.data(), c.flows}, n);
            at += size_t(n);
        }
        for (size_t row = 0; row < 2 * c.flows; ++row) {
            for (size_t i = 0; i < total; ++i) {
                ASSERT_EQ(std::bit_cast<uint32_t>(out[row][i]), std::bit_cast<uint32_t>(ref[row][i]))
                    << "row " << row << " frame " << i;
            }
        }
    }
}

}  // namespace
}  // namespace smu2000::native_fx
