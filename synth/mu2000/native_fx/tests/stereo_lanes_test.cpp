/*
 * Checks that the two-channel lane arithmetic gives the same float bits as the scalar functions.
 * One test pushes edge values through truncate_24 both as a pair and as single floats. The other
 * runs a biquad into a first-order filter for 2000 samples in both forms, where each output
 * depends on the history left by earlier samples, and then compares the biquad histories
 * themselves.
 */
#include "synth/mu2000/native_fx/stereo_lanes.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"

namespace smu2000::native_fx {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

void expect_same_bits(float lane, float scalar) {
    // Comparing the floats themselves would fail for two identical NaNs and pass for 0.0f against
    // -0.0f. Comparing bits settles both, while the message still prints readable values.
    EXPECT_EQ(std::bit_cast<uint32_t>(lane), std::bit_cast<uint32_t>(scalar)) << lane << " against " << scalar;
}

// The flows that step both channels in lanes promise the samples of the scalar words, so every edge of the
// clamp and the truncation must come out bit for bit alike, in either lane.
TEST(StereoLanes, TruncationMatchesTheScalarWordInEachLane) {
    // 3.75 steps become 3 when truncated but 4 when rounded to nearest, 1e-40f is subnormal, and
    // the nextafter values sit just inside plus and minus one.
    const float edges[] = {-1.5f,
                           -1.0f,
                           1.0f,
                           std::nextafter(1.0f, 0.0f),
                           max_24,
                           0.1f,
                           3.75f * step_24,
                           -0.0f,
                           0.0f,
                           nan,
                           inf,
                           -inf,
                           1e30f,
                           -1e30f,
                           1e-40f,
                           -1e-40f,
                           -0.1f,
                           std::nextafter(-1.0f, 0.0f)};
    for (float left : edges) {
        // Different values side by side show up swapped lanes, or an extreme in one lane
        // disturbing an ordinary 0.25f in the other.
        for (float right : {left, -left, 0.25f}) {
            SCOPED_TRACE(::testing::Message() << left << ", " << right);
            const stereo_lanes t = truncate_24(lanes_of(left, right));
            expect_same_bits(left_lane(t), truncate_24(left));
            expect_same_bits(right_lane(t), truncate_24(right));
        }
    }
}

// Filters in lanes against the scalar sections, each channel with its own coefficients and an input loud enough
// to reach the clamp.
TEST(StereoLanes, FiltersMatchTheScalarSectionsPerChannel) {
    const std::vector<float> left = testing::white_noise(2000, 3, 1.5f), right = testing::white_noise(2000, 4, 0.9f);
    const biquad_section scalar_left{0.2f, 0.4f, 0.2f, 1.1f, -0.45f}, scalar_right{0.5f, -0.3f, 0.1f, 0.6f, -0.2f};
    stereo_biquad biquad;
    // Each pair is ordered left, right, to match lanes_of(left, right) and channel(0), channel(1)
    // below.
    biquad.b0 = {scalar_left.b0, scalar_right.b0}, biquad.b1 = {scalar_left.b1, scalar_right.b1};
    biquad.b2 = {scalar_left.b2, scalar_right.b2};
    biquad.a1 = {scalar_left.a1, scalar_right.a1}, biquad.a2 = {scalar_left.a2, scalar_right.a2};
    stereo_first_order first_order;
    first_order.b0 = {0.7f, 0.3f}, first_order.b1 = {-0.7f, 0.3f}, first_order.a1 = {0.95f, 0.4f};
    const biquad_lanes biquad_coefficients(biquad);
    const first_order_lanes first_order_coefficients(first_order);
    biquad_history_lanes biquad_state({}, {});
    first_order_history_lanes first_order_state({}, {});
    std::array<biquad_history, 2> scalar_biquad{};
    std::array<first_order_history, 2> scalar_first_order{};
    for (size_t n = 0; n < left.size(); ++n) {
        const stereo_lanes b = run_biquad(biquad_coefficients, biquad_state, lanes_of(left[n], right[n]));
        // The first-order stage is fed the biquad's output, as its scalar twin is fed bl and br,
        // so comparing f covers both stages.
        const stereo_lanes f = run_first_order(first_order_coefficients, first_order_state, b);
        const float bl = run_biquad(scalar_left, scalar_biquad[0], left[n]);
        const float br = run_biquad(scalar_right, scalar_biquad[1], right[n]);
        expect_same_bits(left_lane(f), run_first_order(first_order.channel(0), scalar_first_order[0], bl));
        expect_same_bits(right_lane(f), run_first_order(first_order.channel(1), scalar_first_order[1], br));
        // The filters are recursive, so one differing sample tends to spoil those after it;
        // stopping here keeps the report to the first bad frame.
        if (HasFailure()) return;
    }
    std::array<biquad_history, 2> stored{};
    // Equal outputs alone do not show that store hands each channel's history back in the right
    // place, so its four words are compared too.
    biquad_state.store(stored[0], stored[1]);
    for (size_t c = 0; c < 2; ++c) {
        expect_same_bits(stored[c].x1, scalar_biquad[c].x1);
        expect_same_bits(stored[c].x2, scalar_biquad[c].x2);
        expect_same_bits(stored[c].y1, scalar_biquad[c].y1);
        expect_same_bits(stored[c].y2, scalar_biquad[c].y2);
    }
}

}  // namespace
}  // namespace smu2000::native_fx
