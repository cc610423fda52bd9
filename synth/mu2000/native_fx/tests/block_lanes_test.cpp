// The lane steps of the side-by-side flows against the scalar register steps, in every lane, over the edges of
// each: NaN, infinities, signed zeros, subnormals, the clamps, whole values and the ends of the integer range.
#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/delay_word_lanes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace smu2000::native_fx {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

const std::vector<float>& edges() {
    static const std::vector<float> values = {
        0.0f, -0.0f, 1e-40f, -1e-40f, 0.5f, -0.5f, 0.999f, -0.999f, 1.0f, -1.0f, 1.5f, -1.5f, max_24,
        std::nextafter(1.0f, 0.0f), 3.75f * step_24, -3.75f * step_24, 4095.0f * step_24, 4096.0f * step_24,
        -4097.0f * step_24, 0.123456f, -0.654321f, 7.0f, -7.0f, 8388607.5f, -8388607.5f, 8388608.0f, 1e9f,
        2147483520.0f, 2147483648.0f, -2147483648.0f, -2147483904.0f, 1e30f, -1e30f, inf, -inf, nan};
    return values;
}

void expect_same_bits(float lane, float scalar, float input) {
    EXPECT_EQ(std::bit_cast<uint32_t>(lane), std::bit_cast<uint32_t>(scalar)) << "input " << input;
}

// Runs op on four values at a time, each edge passing through every lane.
template <class X_lanes, class X_scalar>
void expect_lanes_match(X_lanes lanes_op, X_scalar scalar_op) {
    const std::vector<float>& v = edges();
    for (size_t start = 0; start < v.size(); ++start) {
        alignas(16) std::array<float, 4> in, out;
        for (size_t l = 0; l < 4; ++l) in[l] = v[(start + l) % v.size()];
        _mm_store_ps(out.data(), lanes_op(_mm_load_ps(in.data())));
        for (size_t l = 0; l < 4; ++l) expect_same_bits(out[l], scalar_op(in[l]), in[l]);
    }
}

TEST(BlockLanes, RegisterStepsMatchTheScalarStepsInEveryLane) {
    SCOPED_TRACE("truncate_24");
    expect_lanes_match([](block_lanes x) { return truncate_24(x); }, [](float x) { return truncate_24(x); });
    SCOPED_TRACE("clamp_unipolar");
    expect_lanes_match([](block_lanes x) { return clamp_unipolar(x); }, [](float x) { return clamp_unipolar(x); });
    SCOPED_TRACE("floor");
    expect_lanes_match([](block_lanes x) { return floor_of(x); }, [](float x) { return std::floor(x); });
    SCOPED_TRACE("round_delay_word");
    expect_lanes_match([](block_lanes x) { return round_delay_word(x); },
                       [](float x) { return round_delay_word(x); });
    SCOPED_TRACE("min and max against 0.25");
    expect_lanes_match([](block_lanes x) { return min_of(x, all_lanes(0.25f)); },
                       [](float x) { return std::min(x, 0.25f); });
    expect_lanes_match([](block_lanes x) { return max_of(all_lanes(0.25f), x); },
                       [](float x) { return std::max(0.25f, x); });
}

// Eight edges at a time through the eight-lane form.
BLOCK_LANES_AVX2 void truncated_delay_words_wide(const float* in, float* out) {
    _mm256_storeu_ps(out, truncated_delay_word(_mm256_loadu_ps(in)));
}

TEST(BlockLanes, TheJoinedDelayWordIsTheTruncationThenTheDelayWordInEveryLane) {
    const auto scalar = [](float x) { return round_delay_word(truncate_24(x)); };
    expect_lanes_match([](block_lanes x) { return truncated_delay_word(x); }, scalar);
    if (!wide_block_lanes_supported()) GTEST_SKIP() << "no eight-lane form on this machine";
    const std::vector<float>& v = edges();
    for (size_t start = 0; start < v.size(); ++start) {
        std::array<float, 8> in, out;
        for (size_t l = 0; l < 8; ++l) in[l] = v[(start + l) % v.size()];
        truncated_delay_words_wide(in.data(), out.data());
        for (size_t l = 0; l < 8; ++l) expect_same_bits(out[l], scalar(in[l]), in[l]);
    }
}

// Every word of 24 bits, all that the truncation can hand on to the delay-memory step, in four and in eight lanes.
TEST(BlockLanes, TheJoinedDelayWordKeepsTheBitsOfTheDelayMemoryStepForEveryWord) {
    const bool wide = wide_block_lanes_supported();
    int64_t mismatches = 0;
    int32_t first = 0;
    for (int32_t a = -(1 << 23); a < (1 << 23); a += 8) {
        alignas(32) std::array<float, 8> in, four, eight;
        for (int32_t l = 0; l < 8; ++l) in[size_t(l)] = float(a + l) * step_24;
        _mm_store_ps(four.data(), truncated_delay_word(_mm_load_ps(in.data())));
        _mm_store_ps(four.data() + 4, truncated_delay_word(_mm_load_ps(in.data() + 4)));
        if (wide) truncated_delay_words_wide(in.data(), eight.data());
        for (size_t l = 0; l < 8; ++l) {
            const uint32_t expected = std::bit_cast<uint32_t>(round_delay_word(truncate_24(in[l])));
            const bool same = std::bit_cast<uint32_t>(four[l]) == expected &&
                              (!wide || std::bit_cast<uint32_t>(eight[l]) == expected);
            if (!same && mismatches++ == 0) first = a + int32_t(l);
        }
    }
    EXPECT_EQ(mismatches, 0) << "first at the word " << first;
}

TEST(BlockLanes, SaturatingConversionMatchesTheScalarOneInEveryLane) {
    expect_lanes_match(
        [](block_lanes x) { return _mm_castsi128_ps(saturating_int32(x)); },
        [](float x) { return std::bit_cast<float>(saturating_int32(double(x))); });
}

// Each lane's pair is the word before its place and the word at it, the ring wrapping at either end: places at the
// ring's first word (whose older word is the last), at its last, beyond one turn, and mixes where only one lane
// straddles the end.
TEST(BlockLanes, RingPairsGiveTheWordBeforeAndAtEachPlace) {
    constexpr uint32_t mask = 15;
    std::array<float, mask + 1> ring;
    for (uint32_t i = 0; i <= mask; ++i) ring[i] = float(i + 1);
    const std::array<std::array<uint32_t, 4>, 6> places = {{
        {5, 6, 7, 8},
        {0, 1, 2, 3},
        {15, 0, 1, 14},
        {16, 17, 31, 32},
        {4, 9, 0xFFFFFFFFu, 12},
        {3, 8, 10, 0x80000000u},
    }};
    for (const auto& p : places) {
        const word_pairs w = ring_pairs(ring.data(), mask, p);
        alignas(16) std::array<float, 4> first, second;
        _mm_store_ps(first.data(), w.first);
        _mm_store_ps(second.data(), w.second);
        for (size_t l = 0; l < 4; ++l) {
            const float at = float((p[l] & mask) + 1);
            EXPECT_EQ(second[l], at) << "place " << p[l];
            EXPECT_EQ(first[l], at == 1.0f ? 16.0f : at - 1.0f) << "place " << p[l];
        }
    }
}

}  // namespace
}  // namespace smu2000::native_fx
