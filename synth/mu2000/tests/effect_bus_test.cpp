// The effect bus: bus sums from the two bus areas, the block order with sends, returns and insertion links, and
// the one- and two-sample paths between them.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <vector>

#include "synth/mu2000/effect_bus/flow_runner.hpp"
#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/tests/kit/stub_flow.hpp"

namespace smu2000 {
namespace {

using testing::stub_flow;

constexpr return_matrix straight = {1.0f, 0.0f, 0.0f, 1.0f};

// The left row of bus b in a bus area.
std::array<float, 32>& left_row(bus_area& area, int32_t b) {
    return area.rows[size_t(2 * b)];
}

// A reverb that passes half its input straight through its first early tap.
reverb_setup half_through_reverb() {
    reverb_setup s{};
    s.input_gain = {1.0f, 1.0f};
    s.filter1_input = {1.0f, 1.0f};
    s.filter2_input = {1.0f, 1.0f};
    s.early_tap_gain[0][0] = 0.5f;
    s.early_tap_gain[1][0] = 0.5f;
    s.output_delay = {40, 40, 40, 40};
    s.output_out_input = {1.0f, 1.0f, 1.0f, 1.0f};
    s.output_gain = {1.0f, 1.0f};
    return s;
}

// An engine as constructed: no flow active, every return 0, every link -1, the output not enabled.
class EffectBus : public ::testing::Test {
protected:
    void process(native_engine& e, int32_t frames) {
        left_.assign(size_t(frames), -9.0f);
        right_.assign(size_t(frames), -9.0f);
        e.bus.process(frames, areas_[0], areas_[1], e, left_.data(), right_.data());
    }
    void activate(effect_block& block, stub_flow& flow) {
        block.active_flow = &flow;
        block.silence_limit = block_silence_limit;
    }
    // Both engines, one on the wide passes and one on the baseline, through calls of every length, with the returns
    // of the blocks returns_from picks.
    void check_every_call_length(const std::function<bool(size_t)>& returns_from);

    std::unique_ptr<native_engine> e_ = std::make_unique<native_engine>();
    mix_buses areas_{};
    std::vector<float> left_, right_;
};

TEST_F(EffectBus, AsConstructedTheOutputIsTheDryBusWithTheSecondAreaOneSampleLateAndClamped) {
    for (int32_t i = 0; i < 32; ++i) left_row(areas_[0], 0)[size_t(i)] = float(i);  // 20 and more pass unclamped
    left_row(areas_[1], 0)[5] = 100.0f;
    left_row(areas_[1], 0)[31] = -0.5f;
    areas_[1].rows[1][9] = 0.25f;
    process(*e_, 32);
    for (int32_t i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(left_[size_t(i)], float(i) + (i == 6 ? 8.0f : 0.0f));
        EXPECT_EQ(right_[size_t(i)], i == 10 ? 0.25f : 0.0f);
    }
    areas_ = {};
    process(*e_, 32);
    EXPECT_EQ(left_[0], -0.5f) << "the last sample of the late area carries into the next sub-block";
    EXPECT_EQ(left_[1], 0.0f);
}

TEST_F(EffectBus, AReverbReturnReachesTheOutputOneSampleAfterTheReverbProducedIt) {
    e_->reverb.configure(half_through_reverb());
    e_->output_enabled = 1;
    e_->bus.return_gain[6][0] = straight;
    left_row(areas_[0], 1)[3] = 0.5f;  // reverb send
    process(*e_, 32);
    EXPECT_EQ(e_->bus.block_left(6)[3], 0.25f);
    for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(left_[size_t(i)], i == 4 ? 0.25f : 0.0f) << i;
}

TEST_F(EffectBus, WithTheOutputNotEnabledTheReverbIsSilentWhileTheOtherBlocksRun) {
    e_->reverb.configure(half_through_reverb());
    stub_flow insertion(1.0f, 0.125f);
    activate(e_->insertion1_block, insertion);
    left_row(areas_[0], 1).fill(0.5f);
    process(*e_, 32);
    for (int32_t i = 0; i < 32; ++i) ASSERT_EQ(e_->bus.block_left(6)[i], 0.0f);
    EXPECT_EQ(insertion.calls, 1);
    EXPECT_EQ(e_->bus.block_left(0)[7], 0.125f);
}

TEST_F(EffectBus, AnInsertionTwoReturnOnTheDryBusArrivesTwoSamplesAfterItsOutput) {
    stub_flow insertion2;
    activate(e_->insertion_blocks[0].block, insertion2);
    e_->bus.return_gain[1][0] = straight;
    left_row(areas_[1], 5)[3] = 0.5f;  // bus 5 is at home in the second area
    process(*e_, 32);
    EXPECT_EQ(e_->bus.block_left(1)[3], 0.5f);
    for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(left_[size_t(i)], i == 5 ? 0.5f : 0.0f) << i;
}

TEST_F(EffectBus, AnInsertionLinkAddsTheEarlierInsertionsOutputOfTheSameFrame) {
    stub_flow insertion1(0.0f, 0.25f), insertion2;
    activate(e_->insertion1_block, insertion1);
    activate(e_->insertion_blocks[0].block, insertion2);
    left_row(areas_[1], 5).fill(0.1f);
    e_->bus.insertion_link[0] = 5;
    e_->bus.insertion_link_gain[0] = 0.5f;
    process(*e_, 32);
    ASSERT_EQ(insertion2.heard_left.size(), 32u);
    for (float x : insertion2.heard_left) ASSERT_EQ(x, 0.1f + 0.5f * 0.25f);
    e_->bus.insertion_link[0] = -1;
    process(*e_, 32);
    for (size_t i = 32; i < 64; ++i) ASSERT_EQ(insertion2.heard_left[i], 0.1f) << "unlinked, it runs after insertion 4";
}

TEST_F(EffectBus, ABlockOutputIsClampedToOneBeforeAnyReturnUsesIt) {
    stub_flow loud(0.0f, 1.5f);
    activate(e_->insertion1_block, loud);
    e_->bus.return_gain[0][0] = straight;
    e_->bus.return_gain[0][1] = {2.0f, 0.0f, 0.0f, 0.0f};
    process(*e_, 32);
    EXPECT_EQ(e_->bus.block_left(0)[0], 1.0f);
    for (size_t i = 1; i < 32; ++i) ASSERT_EQ(left_[i], 1.0f) << i;
}

TEST_F(EffectBus, AMutedOrEmptyBlockGivesZerosAndItsFlowDoesNotRun) {
    stub_flow variation(0.0f, 0.5f);
    activate(e_->variation_block, variation);
    e_->variation_block.mute_until = e_->now + 1;
    process(*e_, 32);
    EXPECT_EQ(variation.calls, 0);
    EXPECT_EQ(e_->bus.block_left(4)[0], 0.0f);
    e_->now += 1;
    process(*e_, 32);
    EXPECT_EQ(variation.calls, 1);
}

TEST_F(EffectBus, SendsAndReturnsFollowTheFixedOrderOfTheBlocks) {
    // Insertion 1 returns into the variation send, the variation into the chorus send, the chorus into the reverb
    // send and the reverb into the dry bus: one sample each.
    stub_flow insertion1, variation, chorus;
    activate(e_->insertion1_block, insertion1);
    activate(e_->variation_block, variation);
    activate(e_->chorus_block, chorus);
    e_->reverb.configure(half_through_reverb());
    e_->output_enabled = 1;
    e_->bus.return_gain[0][3] = straight;
    e_->bus.return_gain[4][2] = straight;
    e_->bus.return_gain[5][1] = straight;
    e_->bus.return_gain[6][0] = straight;
    left_row(areas_[0], 4)[2] = 0.5f;
    process(*e_, 32);
    EXPECT_EQ(e_->bus.block_left(4)[3], 0.5f);
    EXPECT_EQ(e_->bus.block_left(5)[4], 0.5f);
    EXPECT_EQ(e_->bus.block_left(6)[5], 0.25f);
    for (int32_t i = 0; i < 32; ++i) EXPECT_EQ(left_[size_t(i)], i == 6 ? 0.25f : 0.0f) << i;
}

// Return gains written between sub-blocks hold from the next sub-block's first frame on, for the returns one sample
// late and those two samples late alike, whether a gain turns on, changes, crosses the channels or turns off.
TEST_F(EffectBus, ReturnGainsWrittenBetweenSubBlocksHoldFromTheNextFrame) {
    stub_flow insertion1(0.0f, 0.25f), insertion2(0.0f, 0.5f);
    activate(e_->insertion1_block, insertion1);
    activate(e_->insertion_blocks[0].block, insertion2);
    const struct {
        return_matrix insertion1_gain, insertion2_gain;
        float left, right;
    } steps[] = {
        {straight, {0.0f, 0.0f, 0.0f, 0.0f}, 0.25f, 0.25f},
        {{0.5f, 0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f}, 0.125f, 0.125f},
        {{0.0f, 0.0f, 0.0f, 0.0f}, straight, 0.5f, 0.5f},
        {{0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.25f, 0.0f}, 0.125f, 0.25f},
        {{0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f, 0.0f},
    };
    process(*e_, 8);  // both blocks' outputs constant from here on
    for (const auto& step : steps) {
        e_->bus.return_gain[0][0] = step.insertion1_gain;
        e_->bus.return_gain[1][0] = step.insertion2_gain;
        process(*e_, 8);
        for (size_t i = 0; i < 8; ++i) {
            ASSERT_EQ(left_[i], step.left) << "frame " << i;
            ASSERT_EQ(right_[i], step.right) << "frame " << i;
        }
    }
}

// Two engines, one rendered in sub-blocks of 32 and one frame by frame, give the same output: a one-frame sub-block
// takes its late terms and returns from the history.
TEST_F(EffectBus, OneFrameSubBlocksTakeTheirLateTermsFromTheHistory) {
    auto other = std::make_unique<native_engine>();
    std::array<stub_flow, 2> insertion2 = {stub_flow(0.5f), stub_flow(0.5f)};
    std::array<stub_flow, 2> insertion1 = {stub_flow(-0.75f), stub_flow(-0.75f)};
    std::vector<float> whole, single;
    for (int32_t n = 0; n < 2; ++n) {
        native_engine& e = n == 0 ? *e_ : *other;
        activate(e.insertion_blocks[0].block, insertion2[size_t(n)]);
        activate(e.insertion1_block, insertion1[size_t(n)]);
        e.bus.return_gain[1][0] = {0.5f, 0.25f, 0.125f, 1.0f};
        e.bus.return_gain[0][0] = {1.0f, 0.5f, 0.0f, 0.25f};
        e.bus.insertion_link[0] = 5;
        e.bus.insertion_link_gain[0] = 0.5f;
    }
    for (int32_t block = 0; block < 3; ++block) {
        mix_buses input{};
        for (size_t i = 0; i < 32; ++i) {
            const float x = float((block * 32 + int32_t(i)) % 9) / 16.0f - 0.25f;
            for (int32_t area = 0; area < 2; ++area) {
                for (int32_t b : {0, 4, 5}) {
                    input[size_t(area)].rows[size_t(2 * b)][i] = x * float(area + 1);
                    input[size_t(area)].rows[size_t(2 * b + 1)][i] = -x;
                }
            }
        }
        areas_ = input;
        process(*e_, 32);
        whole.insert(whole.end(), left_.begin(), left_.end());
        whole.insert(whole.end(), right_.begin(), right_.end());
        std::vector<float> l, r;
        for (size_t i = 0; i < 32; ++i) {
            for (auto& area : areas_) {
                for (auto& row : area.rows) row[0] = 0.0f;
            }
            for (size_t a = 0; a < 2; ++a) {
                for (size_t row = 0; row < 16; ++row) areas_[a].rows[row][0] = input[a].rows[row][i];
            }
            process(*other, 1);
            l.push_back(left_[0]);
            r.push_back(right_[0]);
        }
        single.insert(single.end(), l.begin(), l.end());
        single.insert(single.end(), r.begin(), r.end());
    }
    EXPECT_EQ(whole, single);
}

// Calls of every length from 1 to 32 frames, with every block running and inputs beyond the late clamp: the buses
// formed eight frames at a time, whose last group ends inside the call, give every sample of those formed four at a
// time. The returns routed are every one the bus reads, those of insertions 2-4 only (the late terms alone), all
// but those (the one-sample-back terms alone) and none.
TEST_F(EffectBus, EveryCallLengthFormsTheSameBusesEightOrFourFramesAtATime) {
    const auto late_only = [](size_t s) { return s >= 1 && s <= 3; };
    const std::array<std::function<bool(size_t)>, 4> routed = {
        [](size_t) { return true; }, late_only, [&](size_t s) { return !late_only(s); }, [](size_t) { return false; }};
    for (const auto& returns_from : routed) check_every_call_length(returns_from);
}

void EffectBus::check_every_call_length(const std::function<bool(size_t)>& returns_from) {
    std::array<std::unique_ptr<native_engine>, 2> engines = {std::make_unique<native_engine>(),
                                                             std::make_unique<native_engine>()};
    std::array<std::vector<std::unique_ptr<stub_flow>>, 2> flows;
    for (size_t n = 0; n < 2; ++n) {
        native_engine& e = *engines[n];
        for (size_t k = 0; k < 6; ++k) {
            flows[n].push_back(std::make_unique<stub_flow>(0.75f - 0.25f * float(k), 0.0625f * float(k)));
        }
        activate(e.insertion1_block, *flows[n][0]);
        for (size_t k = 0; k < 3; ++k) activate(e.insertion_blocks[k].block, *flows[n][k + 1]);
        activate(e.variation_block, *flows[n][4]);
        activate(e.chorus_block, *flows[n][5]);
        e.reverb.configure(half_through_reverb());
        e.output_enabled = 1;
        for (size_t s = 0; s < size_t(return_blocks); ++s) {
            for (size_t d = 0; d < size_t(return_buses); ++d) {
                const float g = returns_from(s) ? 0.125f * float(1 + (s + 2 * d) % 5) : 0.0f;
                // Some routes carry one channel or cross over only, so that gains of 0 fall between the others.
                e.bus.return_gain[s][d] = {g, (s + d) % 3 == 0 ? 0.0f : -g, (s + d) % 2 == 0 ? 0.0f : 0.5f * g,
                                           s == d ? 0.0f : g};
            }
        }
    }
    std::array<std::vector<uint32_t>, 2> out;
    uint32_t noise = 1;
    for (int32_t call = 0; call < 96; ++call) {
        const int32_t frames = call % 32 + 1;
        for (bus_area& area : areas_) {
            for (auto& row : area.rows) {
                for (float& x : row) {
                    noise = noise * 1664525u + 1013904223u;
                    x = noise >> 28 == 0 ? 0.0f : float(int32_t(noise >> 8) - (1 << 23)) * 0x1p-19f;  // up to 16
                }
            }
        }
        for (size_t n = 0; n < 2; ++n) {
            native_fx::baseline_block_lanes = n == 1;
            process(*engines[n], frames);
            native_fx::baseline_block_lanes = false;
            for (size_t i = 0; i < size_t(frames); ++i) {
                out[n].push_back(std::bit_cast<uint32_t>(left_[i]));
                out[n].push_back(std::bit_cast<uint32_t>(right_[i]));
            }
        }
    }
    EXPECT_EQ(out[0], out[1]);
}

}  // namespace
}  // namespace smu2000
