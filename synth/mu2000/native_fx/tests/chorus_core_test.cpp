// The four-tap chorus core: its memory words and output mix eight frames at a time where AVX2 is there, four at a
// time in the baseline form.
#include "synth/mu2000/native_fx/chorus_core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/mu2000/native_fx/block_lanes_wide.hpp"

namespace smu2000::native_fx::testing {
namespace {

struct core_case {
    const char* name;
    std::array<int32_t, 4> delay;
    std::array<float, 4> feedback;
    std::array<int32_t, 4> memory;
    bool delay_tap3;
};

struct stereo_bits {
    std::vector<uint32_t> left, right;
};

// The core's output bits over more frames than its memories hold, from loud noise on the left and a gated, scaled
// copy on the right, with slowly swept controls, in calls of mixed lengths up to its sub-block.
stereo_bits run_core(const core_case& c, bool baseline) {
    constexpr size_t frames = 9000;
    std::vector<float> left(frames), right(frames);
    uint32_t noise = 99;
    for (size_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        left[i] = float(int32_t(noise >> 8) - (1 << 23)) * 0x1.8p-23f;
        right[i] = i % 500 < 60 ? 0.0f : -0.7f * left[i];
    }
    std::array<std::vector<float>, 4> control;
    for (size_t t = 0; t < 4; ++t) {
        control[t].resize(frames);
        for (size_t i = 0; i < frames; ++i) control[t][i] = 0.5f + 0.45f * std::sin(0.0021f * float(i) + float(t));
    }
    auto core = std::make_unique<chorus_core>();
    for (filter_chain& chain : core->chain) {
        chain.stage_a = {0.9f, 0.1f, 0.05f};
        chain.stage_c = {1.0f, 0.0f, 0.0f};
    }
    core->input_gain = {1.0f, 0.8f};
    core->tap_delay = c.delay;
    core->tap_depth = {30.5f, 0.0f, 12.25f, 44.0f};
    core->left_to_memory_left = 0.6f;
    core->right_to_memory_left = 0.3f;
    core->right_to_memory_right = 0.9f;
    core->tap_feedback = c.feedback;
    core->tap_out_gain = {0.7f, -0.5f, 0.45f, 0.8f};
    core->dry_gain = {0.5f, -0.25f};
    core->wet_gain = {0.9f, 1.1f};
    core->apply_settings(c.memory);
    core->reset();
    stereo_bits out{std::vector<uint32_t>(frames), std::vector<uint32_t>(frames)};
    std::vector<float> out_left(frames), out_right(frames);
    const std::array<int32_t, 5> calls = {32, 7, 1, 13, 29};
    baseline_block_lanes = baseline;
    for (size_t at = 0, call = 0; at < frames; ++call) {
        const int32_t n = std::min({calls[call % calls.size()], core->block_size(), int32_t(frames - at)});
        const std::array<const float*, 4> controls = {control[0].data() + at, control[1].data() + at,
                                                      control[2].data() + at, control[3].data() + at};
        core->run(left.data() + at, right.data() + at, controls, out_left.data() + at, out_right.data() + at, n,
                  c.delay_tap3);
        at += size_t(n);
    }
    baseline_block_lanes = false;
    for (size_t i = 0; i < frames; ++i) {
        out.left[i] = std::bit_cast<uint32_t>(out_left[i]);
        out.right[i] = std::bit_cast<uint32_t>(out_right[i]);
    }
    return out;
}

// Taps feeding back (so the sub-block shortens to the shortest of them), taps reading the right memory, and tap 3
// heard a sample late or not: both forms give every sample, in calls of whole groups of eight and of odd lengths, as
// the memories' words run across their ends.
TEST(ChorusCore, TheMemoryWordsAndMixGiveTheSameSamplesInBothInstructionForms) {
    const core_case cases[] = {
        {"feedback on taps 0 and 2", {400, 37, 900, 1500}, {0.4f, 0.0f, -0.35f, 0.0f}, {0, 0, 1, 1}, true},
        {"short feedback on tap 1", {400, 13, 900, 1500}, {0.0f, 0.55f, 0.0f, 0.3f}, {0, 0, 0, 1}, false},
        {"no feedback, one memory", {20, 370, 1900, 4000}, {0.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}, true},
    };
    for (const core_case& c : cases) {
        SCOPED_TRACE(c.name);
        const stereo_bits wide = run_core(c, false);
        const stereo_bits four = run_core(c, true);
        EXPECT_EQ(wide.left, four.left);
        EXPECT_EQ(wide.right, four.right);
        EXPECT_NE(std::count(wide.right.begin(), wide.right.end(), 0u), ptrdiff_t(wide.right.size()));
    }
}

}  // namespace
}  // namespace smu2000::native_fx::testing
