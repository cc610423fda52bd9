// Blocks of one family run side by side, one per lane, must give every sample they give alone: for any number of
// lanes, any mix of settings, any call sizes, and a block that moves between runs beside others and runs alone.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/distortion_delay_flow.hpp"
#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/v_flanger_flow.hpp"

namespace smu2000::native_fx {
namespace {

using namespace testing;

constexpr size_t run_frames = 3000;

const flow_case& case_named(const std::string& name) {
    for (const flow_case& c : flow_cases()) {
        if (c.name == name) return c;
    }
    throw std::invalid_argument(name);
}

// One block: its ROM, its harness (with the memory its uploads went to) and its flow.
struct configured_block {
    explicit configured_block(const std::string& name) {
        const flow_case& c = case_named(name);
        c.prepare_rom(*rom);
        harness = std::make_unique<flow_harness>(*rom);
        flow = create_effect_flow(c.kind);
        flow->reset();
        c.configure(*harness, *flow);
    }

    std::unique_ptr<synthetic_program_rom> rom = std::make_unique<synthetic_program_rom>();
    std::unique_ptr<flow_harness> harness;
    std::unique_ptr<effect_flow> flow;
};

// The settings a block's flow holds.
template <class X_flow>
auto params_of(const configured_block& block) {
    return static_cast<const detail::flow_holder<X_flow>&>(*block.flow).state().params();
}

// Word i of a slow positive wave, a sweep table every delay follows.
float slow_sweep(size_t i) {
    return float(0.3 + 0.25 * std::sin(double(i) * 0.01));
}

// A lane's input: noise of its own, silent over a stretch for odd lanes so that a silent lane sits beside others.
stereo_signal lane_input(size_t lane) {
    stereo_signal in{white_noise(run_frames, uint32_t(10 + lane), 0.9f), white_noise(run_frames, uint32_t(20 + lane))};
    if (lane % 2 == 1) {
        std::fill(in.left.begin() + 400, in.left.begin() + 1400, 0.0f);
        std::fill(in.right.begin() + 400, in.right.begin() + 1400, 0.0f);
    }
    return in;
}

// Every lane's samples, bit for bit.
void expect_same_lanes(const std::vector<stereo_signal>& side, const std::vector<stereo_signal>& alone) {
    for (size_t l = 0; l < side.size(); ++l) {
        for (size_t i = 0; i < run_frames; ++i) {
            ASSERT_EQ(std::bit_cast<uint32_t>(side[l].left[i]), std::bit_cast<uint32_t>(alone[l].left[i]))
                << "lane " << l << " left frame " << i;
            ASSERT_EQ(std::bit_cast<uint32_t>(side[l].right[i]), std::bit_cast<uint32_t>(alone[l].right[i]))
                << "lane " << l << " right frame " << i;
        }
    }
}

// Sets the lanes' test seam for its lifetime.
class baseline_lanes_scope {
public:
    explicit baseline_lanes_scope(bool on) { baseline_block_lanes = on; }
    ~baseline_lanes_scope() { baseline_block_lanes = false; }
    baseline_lanes_scope(const baseline_lanes_scope&) = delete;
    baseline_lanes_scope& operator=(const baseline_lanes_scope&) = delete;
};

template <class X_flow, class X_params>
void expect_side_by_side_as_alone_once(const std::vector<X_params>& settings, shared_memory_view memory) {
    std::vector<std::unique_ptr<X_flow>> side, alone;
    for (const X_params& p : settings) {
        for (auto* list : {&side, &alone}) {
            list->push_back(std::make_unique<X_flow>());
            list->back()->take_params(p);
        }
    }
    std::vector<stereo_signal> in, out(side.size()), ref(side.size());
    for (size_t l = 0; l < side.size(); ++l) {
        in.push_back(lane_input(l));
        out[l] = ref[l] = {std::vector<float>(run_frames), std::vector<float>(run_frames)};
    }
    for (size_t done = 0; done < run_frames; done += 30) {
        std::vector<X_flow*> flows;
        std::vector<lane_signals> signals;
        for (size_t l = 0; l < side.size(); ++l) {
            flows.push_back(side[l].get());
            signals.push_back({in[l].left.data() + done, in[l].right.data() + done, out[l].left.data() + done,
                               out[l].right.data() + done, memory});
            alone[l]->process(in[l].left.data() + done, in[l].right.data() + done, effect_lfo_set{}, memory,
                              ref[l].left.data() + done, ref[l].right.data() + done, 30);
        }
        X_flow::process_lanes(flows, signals, 30);
    }
    expect_same_lanes(out, ref);
}

// Blocks of one family made from the given settings, run side by side in calls of 30 frames and each alone: every
// lane's samples must match, with the lanes as the machine runs them and in their four-lane forms.
template <class X_flow, class X_params>
void expect_side_by_side_as_alone(const std::vector<X_params>& settings, shared_memory_view memory) {
    for (const bool baseline : {false, true}) {
        SCOPED_TRACE(baseline ? "four-lane forms" : "as the machine runs");
        const baseline_lanes_scope scope(baseline);
        expect_side_by_side_as_alone_once<X_flow>(settings, memory);
    }
}

struct lanes_case {
    std::string name;
    std::vector<std::string> blocks;
    std::vector<int32_t> call_sizes;
    bool regroup = false;  // each call, a changing subset of the lanes runs alone
};

class FlowLanes : public ::testing::TestWithParam<lanes_case> {};

void expect_case_side_by_side_as_alone(const lanes_case& c) {
    std::vector<std::unique_ptr<configured_block>> side, alone;
    std::vector<stereo_signal> in, out_side, out_alone;
    for (size_t l = 0; l < c.blocks.size(); ++l) {
        side.push_back(std::make_unique<configured_block>(c.blocks[l]));
        alone.push_back(std::make_unique<configured_block>(c.blocks[l]));
        in.push_back(lane_input(l));
        out_side.push_back({std::vector<float>(run_frames), std::vector<float>(run_frames)});
        out_alone.push_back(out_side.back());
    }
    size_t done = 0;
    for (size_t call = 0; done < run_frames; ++call) {
        const auto n = int32_t(std::min<size_t>(size_t(c.call_sizes[call % c.call_sizes.size()]), run_frames - done));
        std::vector<effect_flow*> flows;
        std::vector<lane_signals> signals;
        for (size_t l = 0; l < side.size(); ++l) {
            const lane_signals s{in[l].left.data() + done, in[l].right.data() + done, out_side[l].left.data() + done,
                                 out_side[l].right.data() + done, side[l]->harness->shared_memory()};
            if (c.regroup && (call + l) % 3 == 0) {
                side[l]->flow->process(s.in_left, s.in_right, effect_lfo_set{}, s.memory, s.out_left, s.out_right, n);
            } else {
                flows.push_back(side[l]->flow.get());
                signals.push_back(s);
            }
            alone[l]->flow->process(in[l].left.data() + done, in[l].right.data() + done, effect_lfo_set{},
                                    alone[l]->harness->shared_memory(), out_alone[l].left.data() + done,
                                    out_alone[l].right.data() + done, n);
        }
        if (!flows.empty()) flows[0]->process_side_by_side(flows, signals, n);
        done += size_t(n);
    }
    expect_same_lanes(out_side, out_alone);
}

TEST_P(FlowLanes, SideBySideGivesEverySampleOfTheBlockAlone) {
    for (const bool baseline : {false, true}) {
        SCOPED_TRACE(baseline ? "four-lane forms" : "as the machine runs");
        const baseline_lanes_scope scope(baseline);
        expect_case_side_by_side_as_alone(GetParam());
    }
}

const std::string vca = "DistortionDelayVca", stereo_times = "DistortionDelayStereoTimes";
const std::string record = "VFlangerRecordValues", no_table = "VFlangerWithoutSweepTable";

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowLanes,
    ::testing::Values(lanes_case{"DriveDelayOneLane", {vca}, {32}},
                      lanes_case{"DriveDelayTwoSettings", {vca, stereo_times}, {32}},
                      lanes_case{"DriveDelayThreeLanesMixedCalls", {stereo_times, vca, stereo_times}, {1, 7, 32, 13}},
                      lanes_case{"DriveDelayFourLanesRegrouped", {vca, stereo_times, vca, stereo_times}, {32, 5}, true},
                      lanes_case{"FlangerOneLane", {record}, {32}},
                      lanes_case{"FlangerTwoSettings", {record, no_table}, {1, 7, 32, 13}},
                      lanes_case{"FlangerFourLanesRegrouped", {no_table, record, no_table, record}, {32, 3}, true}),
    [](const ::testing::TestParamInfo<lanes_case>& info) { return info.param.name; });

// Tap delays that reach around the flanger's memory, lie at or below zero, saturate or are shorter than a call,
// beside ordinary ones: the lanes must keep the sub-block cut of a block alone wherever the two cuts would read
// different words. The sweep table is a slow positive wave, so every delay follows the sweep.
TEST(FlowLanesFlanger, DelaysAroundTheMemoryOrBelowOneMatchTheBlockAlone) {
    const configured_block source(record);
    const v_flanger_params base = params_of<v_flanger_flow>(source);
    std::vector<float> table(shared_memory_floats);
    for (size_t i = 0; i < table.size(); ++i) table[i] = slow_sweep(i);
    const shared_memory_view memory(table);
    struct layout {
        const char* name;
        std::vector<float> delay_scales;
    };
    const std::vector<layout> layouts = {
        {"ordinary", {2000.0f, 700.0f, 5000.0f, 1200.0f}},
        {"shorter than a call", {40.0f, 2000.0f, 8.0f, 70.0f}},
        {"ordinary and around the memory", {2000.0f, 3.0e5f, 1000.0f, 36000.0f}},
        {"ordinary and below one", {2000.0f, -400.0f, 0.25f, 3.0f}},
        {"saturating", {1.0e12f, -1.0e12f, 2000.0f, std::numeric_limits<float>::infinity()}},
    };
    for (const layout& lay : layouts) {
        SCOPED_TRACE(lay.name);
        std::vector<v_flanger_params> settings;
        for (float scale : lay.delay_scales) {
            v_flanger_params p = base;
            p.delay_scale = {scale, scale * 0.75f};
            p.feedback = {0.6f, -0.5f};
            settings.push_back(p);
        }
        expect_side_by_side_as_alone<v_flanger_flow>(settings, memory);
    }
}

// Sweep tables that run past either end of the shared memory in some lanes, beside ones inside it: the words outside
// read 0 in every lane that reaches them, whatever the others do. The words just beyond the view are not 0, so a
// read past either end shows.
TEST(FlowLanesFlanger, SweepTablesPastTheEndsOfTheMemoryMatchTheBlockAlone) {
    const configured_block source(record);
    const v_flanger_params base = params_of<v_flanger_flow>(source);
    constexpr size_t margin = 64;
    std::vector<float> words(shared_memory_floats + 2 * margin, 0.875f);
    for (size_t i = 0; i < shared_memory_floats; ++i) words[margin + i] = slow_sweep(i);
    const shared_memory_view memory(std::span<const float>(words.data() + margin, shared_memory_floats));
    const auto end = int32_t(shared_memory_floats);
    // A table scale of 0.5 without offset keeps the position between the table's first two words.
    const struct {
        const char* name;
        float table_scale, table_offset;
        std::vector<std::array<int32_t, 2>> bases;
    } layouts[] = {
        {"inside", 30000.0f, 16384.0f, {{0, 4000}, {end - 40000, 100}}},
        {"across the end", 30000.0f, 16384.0f, {{100, 200}, {end - 16384, end - 1}, {end - 2, 5000}, {300, 400}}},
        {"between the last word and the end", 0.5f, 0.0f, {{end - 1, 100}, {100, end - 2}, {200, 300}}},
        {"below the start", 30000.0f, 16384.0f, {{-16384, 100}, {100, -1}, {200, 300}}},
        {"between the word before the start and the start", 0.5f, 0.0f, {{-1, 100}, {100, -1}, {200, 300}}},
        {"all outside", 30000.0f, 16384.0f, {{end, -40000}, {-40000, end + 5}}},
    };
    for (const auto& lay : layouts) {
        SCOPED_TRACE(lay.name);
        std::vector<v_flanger_params> settings;
        for (const auto& b : lay.bases) {
            v_flanger_params p = base;
            p.table_base = b;
            p.table_scale = lay.table_scale;
            p.table_offset = lay.table_offset;
            settings.push_back(p);
        }
        expect_side_by_side_as_alone<v_flanger_flow>(settings, memory);
    }
}

// Sweep rates whose phase steps saturate the phase register upward or downward or are not numbers, beside an
// ordinary one: each lane's phase must step as the block alone steps it.
TEST(FlowLanesFlanger, SweepRatesBeyondThePhaseRangeMatchTheBlockAlone) {
    const configured_block source(record);
    const v_flanger_params base = params_of<v_flanger_flow>(source);
    const std::vector<float> rates = {
        0.01f,   1.0e30f, -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
        255.99f, -256.01f};
    std::vector<float> table(shared_memory_floats);
    for (size_t i = 0; i < table.size(); ++i) table[i] = slow_sweep(i);
    const shared_memory_view memory(table);
    for (size_t first = 0; first + 4 <= rates.size(); first += 2) {
        std::vector<v_flanger_params> settings;
        for (size_t l = first; l < first + 4; ++l) {
            v_flanger_params p = base;
            p.lfo_rate = rates[l];
            p.lfo_rate_scale = 1.0f;
            settings.push_back(p);
        }
        expect_side_by_side_as_alone<v_flanger_flow>(settings, memory);
    }
}

// All-pass gains that the sweep carries through zero, to just below zero, to either end of the 24-bit range or
// through not-a-number settings, beside ordinary ones: each lane's gain must floor to the same multiple of 2^-15 as
// the block alone floors it.
TEST(FlowLanesFlanger, AllPassGainsAcrossTheirWholeRangeMatchTheBlockAlone) {
    const configured_block source(record);
    const v_flanger_params base = params_of<v_flanger_flow>(source);
    std::vector<float> table(shared_memory_floats);
    for (size_t i = 0; i < table.size(); ++i) table[i] = slow_sweep(i);
    const shared_memory_view memory(table);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        std::vector<std::array<float, 3>> scale_left_right_offset;
    } layouts[] = {
        {"through zero", {{0.5f, -0.5f, 0.0f}, {1.0f, 1.0f, -0.25f}, {0.0f, 0.0f, 0.0f}, {-1.0f, 2.0f, 0.1f}}},
        {"just below zero",
         {{0.0f, 0.0f, -0x1p-23f}, {0.0f, 0.0f, -0x1p-15f}, {0.0f, 0.0f, -0x1.8p-15f}, {1.0e-6f, -1.0e-6f, 0.0f}}},
        {"at the ends", {{64.0f, -64.0f, 0.0f}, {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, -1.0f}, {1.0e30f, -1.0e30f, 0.5f}}},
        {"not numbers",
         {{nan, 0.5f, 0.0f},
          {0.25f, 0.25f, nan},
          {std::numeric_limits<float>::infinity(), 0.0f, 0.0f},
          {0.3f, -0.3f, 0.2f}}},
    };
    for (const auto& lay : layouts) {
        SCOPED_TRACE(lay.name);
        std::vector<v_flanger_params> settings;
        for (const auto& g : lay.scale_left_right_offset) {
            v_flanger_params p = base;
            p.allpass_scale = {g[0], g[1]};
            p.allpass_offset = g[2];
            settings.push_back(p);
        }
        expect_side_by_side_as_alone<v_flanger_flow>(settings, memory);
    }
}

// Ladder gains that are not finite in one lane, beside finite ones: a NaN must still store as 0 wherever the block
// alone stores it so.
TEST(FlowLanesDriveDelay, NonFiniteLadderGainsMatchTheBlockAlone) {
    const configured_block source(vca);
    const distortion_delay_params base = params_of<distortion_delay_flow>(source);
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const auto with = [&](size_t stage, float gain, size_t tap, float weight) {
        distortion_delay_params p = base;
        p.stage_gains[stage] = gain;
        p.tap_weights[tap] = weight;
        return p;
    };
    const std::vector<distortion_delay_params> lanes = {base, with(4, inf, 0, base.tap_weights[0]),
                                                        with(0, 1.0e38f, 2, nan), with(7, -inf, 4, inf)};
    expect_side_by_side_as_alone<distortion_delay_flow>(lanes, shared_memory_view{});
}

// Settings far beyond the block's own: non-finite ones anywhere before the ladder, and finite ones large enough for
// every sum that meets them to overflow, beside ordinary ones.
TEST(FlowLanesDriveDelay, ExtremeSettingsBeforeAndAfterTheLadderMatchTheBlockAlone) {
    const configured_block source(vca);
    const distortion_delay_params base = params_of<distortion_delay_flow>(source);
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float huge = std::numeric_limits<float>::max();
    using P = distortion_delay_params;
    const auto with = [&](auto change) {
        P p = base;
        change(p);
        return p;
    };
    const std::vector<std::vector<P>> groups = {
        {base, with([&](P& p) { p.input_filter.b0 = inf; }), with([&](P& p) { p.follower.decay_2 = nan; }),
         with([&](P& p) { p.cabinet_1.a1 = -inf; })},
        {with([&](P& p) { p.input_level = huge, p.detect_gain = huge; }),
         with([&](P& p) { p.cabinet_1.b0 = huge, p.cabinet_1.b1 = -huge, p.cabinet_2.a2 = huge; }),
         with([&](P& p) { p.follower.feed_2 = huge, p.follower.attack_2 = -huge, p.control_gain = huge; }),
         with([&](P& p) {
             p.vca_depth = -huge, p.curve.smooth_a1 = huge, p.pre_filter.a1 = -huge, p.post_filter.b1 = huge;
         })},
        {with([&](P& p) { p.curve.smooth_b1 = nan; }),
         with([&](P& p) { p.post_filter.a1 = inf, p.vca_direct = huge; })},
    };
    for (size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        expect_side_by_side_as_alone<distortion_delay_flow>(groups[g], shared_memory_view{});
    }
}

// Gains at the ends of the range the wide ladder, the cabinets and the VCA take in whole numbers of 2^-23 (2^-100 and
// 2^100, the VCA's depth 2^-50 and 2^50) and just past them, on a saturated ladder: its opposite taps, a cabinet's
// two input terms on a held sample, or the VCA's direct and depth terms under a smoothing held at full scale, cancel.
// Beyond 2^100 the scaled products can overflow where the block's own do not, so those lanes must take the unscaled
// stages and still cancel.
TEST(FlowLanesDriveDelay, GainsAtAndPastTheWholeNumberRangeMatchTheBlockAlone) {
    const configured_block source(vca);
    const distortion_delay_params base = params_of<distortion_delay_flow>(source);
    distortion_delay_params saturated = base;
    saturated.stage_gains.fill(4.0f);
    saturated.tap_weights = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const auto cancelling = [&](float weight, float smallest_gain) {
        distortion_delay_params p = saturated;
        p.stage_gains[7] = smallest_gain;
        p.tap_weights = {0.0f, weight, -weight, 0.0f, 0.0f};
        return p;
    };
    const auto cabinet = [&](float gain) {
        distortion_delay_params p = saturated;
        p.cabinet_1 = {gain, -gain, 0.0f, 0.0f, 0.0f};
        return p;
    };
    // A smoothing held at full scale by large input gains, and a VCA whose direct and depth terms cancel there:
    // times 2^23 its terms overflow once the gains pass 2^100.
    const auto held_vca = [&](float gain) {
        distortion_delay_params p = base;
        p.curve.curve_slopes.fill(0.0f);
        p.curve.curve_base = 0.5f;
        p.curve.smooth_a1 = 0.5f;
        p.curve.smooth_b0 = p.curve.smooth_b1 = 0x1p20f;
        p.vca_direct = gain * max_24;
        p.vca_depth = -gain;
        return p;
    };
    const struct {
        const char* name;
        std::vector<distortion_delay_params> lanes;
    } cases[] = {
        {"ladder within the range", {base, cancelling(0x1p100f, 4.0f), cancelling(0x1p99f, 0x1p-100f), base}},
        {"smoothing and VCA within the range", {held_vca(0x1p50f), base, held_vca(0x1p-50f)}},
        {"VCA past the top", {base, held_vca(0x1p110f), held_vca(0x1p51f)}},
        {"VCA depth past the bottom", {held_vca(0x1p-51f), base}},
        {"ladder past the top", {base, cancelling(0x1p101f, 4.0f), cancelling(0x1p110f, 4.0f)}},
        {"ladder past the bottom", {cancelling(0x1p100f, 0x1p-101f), base, cancelling(0x1p100f, 1e-40f)}},
        {"cabinet within the range", {cabinet(0x1p100f), base, cabinet(-0x1p-100f)}},
        {"cabinet past the top", {base, cabinet(0x1p101f), cabinet(0x1p120f)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_side_by_side_as_alone<distortion_delay_flow>(c.lanes, shared_memory_view{});
    }
}

// A follower whose level reaches the output through a sloped curve and a deep VCA, its peak both rising and
// released, with negative attacks, no release and no subtracted input, and beside it followers that meet a NaN or
// an infinity and curves with offsets that are not finite: every step of the follower, the curve and the smoothing
// must show in the samples as they do alone.
TEST(FlowLanesDriveDelay, AFollowerThatShapesTheVcaMatchesTheBlockAlone) {
    const configured_block source(vca);
    distortion_delay_params shaped = params_of<distortion_delay_flow>(source);
    shaped.input_level = 1.0f;
    shaped.detect_gain = 4.0f;
    shaped.follower = {0.4f, 0.95f, 0.5f, 0.3f, 0.9f, 0.2f};
    shaped.control_gain = 1.0f;
    shaped.curve.curve_offsets = {0.0f, -0.1f, -0.2f, -0.3f, -0.4f, -0.5f, -0.6f, -0.7f};
    shaped.curve.curve_slopes = {0.5f, 0.75f, 1.0f, 0.5f, -0.25f, 0.5f, 1.0f, 2.0f};
    shaped.curve.curve_base = 0.0625f;
    shaped.curve.smooth_b0 = shaped.curve.smooth_b1 = 0.25f;
    shaped.curve.smooth_a1 = 0.5f;
    shaped.vca_direct = 0.5f;
    shaped.vca_depth = 2.0f;
    using P = distortion_delay_params;
    const auto with = [&](auto change) {
        P p = shaped;
        change(p);
        return p;
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const std::vector<std::vector<P>> groups = {
        {shaped, with([](P& p) { p.follower.decay_1 = 0.999f; }), with([](P& p) { p.follower.attack_1 = -0.5f; }),
         with([](P& p) { p.follower.decay_1 = 0.0f, p.follower.subtract_2 = 0.0f; })},
        // Attacks that take each step's sum below full scale's negative end, where the bottom of the clamp acts,
        // and a level fed back strongly enough from the peak for the clamped value to show in the next step.
        {shaped, with([](P& p) { p.follower.attack_1 = -4.0f; }),
         with([](P& p) { p.follower.attack_2 = -4.0f, p.follower.feed_2 = 8.0f; }),
         with([](P& p) { p.follower.attack_2 = -2.0f, p.follower.feed_2 = 3.0f, p.follower.decay_2 = 0.99f; })},
        // The NaN on the lane whose input falls silent for a stretch: elsewhere the curve stays saturated.
        {shaped, with([](P& p) { p.follower.decay_1 = nan; }), with([](P& p) { p.follower.feed_2 = inf; })},
        {shaped, with([](P& p) { p.curve.curve_offsets[3] = nan; }), shaped,
         with([](P& p) { p.curve.curve_offsets[1] = inf, p.curve.curve_offsets[6] = -inf; })},
        // Follower gains at the end of the range it takes in whole numbers of 2^-23 (2^50) and far past it, where
        // the scaled terms of the level would overflow and cancel where the block's own do not.
        {shaped, with([](P& p) { p.follower.decay_2 = p.follower.subtract_2 = 0x1p120f; }), shaped,
         with([](P& p) { p.follower.decay_2 = p.follower.subtract_2 = 0x1p50f; })},
        {shaped},
    };
    for (size_t g = 0; g < groups.size(); ++g) {
        SCOPED_TRACE("group " + std::to_string(g));
        expect_side_by_side_as_alone<distortion_delay_flow>(groups[g], shared_memory_view{});
    }
}

// Blocks that take new settings between calls, and two groups taking turns on one thread: the lanes must run each
// call on the settings each block holds at that call.
TEST(FlowLanesDriveDelay, SettingsTakenBetweenCallsReachTheLanes) {
    const configured_block first(vca), second(stereo_times);
    std::vector<distortion_delay_params> choices = {params_of<distortion_delay_flow>(first),
                                                    params_of<distortion_delay_flow>(second),
                                                    params_of<distortion_delay_flow>(first)};
    choices[2].follower.decay_2 = std::numeric_limits<float>::quiet_NaN();
    constexpr size_t lanes = 8;  // lanes 0 to 3 make one group, 4 to 7 the other
    std::vector<distortion_delay_flow> side(lanes), alone(lanes);
    for (size_t l = 0; l < lanes; ++l) side[l].take_params(choices[l % 3]), alone[l].take_params(choices[l % 3]);
    std::vector<stereo_signal> in, out(lanes), ref(lanes);
    for (size_t l = 0; l < lanes; ++l) {
        in.push_back(lane_input(l));
        out[l] = ref[l] = {std::vector<float>(run_frames), std::vector<float>(run_frames)};
    }
    for (const bool baseline : {false, true}) {
        SCOPED_TRACE(baseline ? "four-lane forms" : "as the machine runs");
        const baseline_lanes_scope scope(baseline);
        for (size_t call = 0, done = 0; done < run_frames; ++call, done += 30) {
            if (call % 5 == 2) {
                const size_t l = call % lanes;
                const distortion_delay_params& p = choices[(call / 5) % choices.size()];
                side[l].take_params(p), alone[l].take_params(p);
            }
            // The second group runs in every other stretch of ten calls; its lanes' reference keeps pace.
            const bool both = (call / 10) % 2 == 1;
            for (const auto& [from, to] : {std::pair<size_t, size_t>{0, 4}, {4, lanes}}) {
                if (from == 4 && !both) {
                    for (size_t l = from; l < to; ++l) {
                        side[l].process(in[l].left.data() + done, in[l].right.data() + done, effect_lfo_set{},
                                        shared_memory_view{}, out[l].left.data() + done, out[l].right.data() + done,
                                        30);
                        alone[l].process(in[l].left.data() + done, in[l].right.data() + done, effect_lfo_set{},
                                         shared_memory_view{}, ref[l].left.data() + done, ref[l].right.data() + done,
                                         30);
                    }
                    continue;
                }
                std::vector<distortion_delay_flow*> flows;
                std::vector<lane_signals> signals;
                for (size_t l = from; l < to; ++l) {
                    flows.push_back(&side[l]);
                    signals.push_back({in[l].left.data() + done, in[l].right.data() + done, out[l].left.data() + done,
                                       out[l].right.data() + done, shared_memory_view{}});
                    alone[l].process(in[l].left.data() + done, in[l].right.data() + done, effect_lfo_set{},
                                     shared_memory_view{}, ref[l].left.data() + done, ref[l].right.data() + done, 30);
                }
                distortion_delay_flow::process_lanes(flows, signals, 30);
            }
        }
        expect_same_lanes(out, ref);
    }
}

}  // namespace
}  // namespace smu2000::native_fx
