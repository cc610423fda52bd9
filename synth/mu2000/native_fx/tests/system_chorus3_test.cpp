/*
 * Sends impulses through the flow that create_system_flow builds for kind 3 and checks tap delays,
 * gains, feedback and sub-block size. The fixture fills a synthetic ROM with standard tables and a
 * small record; run then creates, resets and configures a fresh flow before feeding it, so ROM
 * values and control waves have to be set before that call. The flow stays in the fixture
 * afterwards so that a test can ask for its block size. Type 1 follows the parameters, while type
 * 2 is expected to follow its record alone.
 */
#include <gtest/gtest.h>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/system_chorus3_flow.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t chorus3_kind = 3;
constexpr size_t frames = 2048;

using params_t = std::array<uint16_t, 16>;
using chorus3_system_flow = system_flow_of<system_chorus3_flow, system_chorus3_params>;

// Each pair is a parameter number, counted from 1, and its value; a later pair for the same number
// wins. The number indexes the array directly, so it must lie in 1 to 16. By default parameter 4
// gives the 2 ms delay and parameter 3, at 64, gives no feedback.
params_t chorus3_params(std::initializer_list<std::pair<int, uint16_t>> set) {
    params_t p = {10, 0, 64, 2, 64, 30, 64, 40, 64, 64, 64, 64, 64, 64, 0, 64};
    for (const auto& [n, v] : set) p[size_t(n - 1)] = v;
    return p;
}

class SystemChorus3 : public ::testing::Test {
protected:
    SystemChorus3() {
        rom_.fill_standard_tables();
        // Type 1 reads record 0. Tests that need a different record map type 2 to record 1 and
        // leave this one as it is.
        rom_.set_system_record_number(chorus3_kind, 1, 0);
        for (int32_t k : {1, 9, 33}) rom_.set_system_value(chorus3_kind, 0, k, 0.5);
    }

    stereo_signal run(const params_t& params, const stereo_signal& in, int32_t type_index = 1) {
        flow_ = create_system_flow(chorus3_kind);
        flow_->reset();
        harness_.configure_system(*flow_, harness_.system_context(chorus3_kind, type_index, params));
        return harness_.run(*flow_, in);
    }

    // Call this only after run, which creates flow_. The cast relies on the factory returning a
    // chorus3_system_flow for this kind.
    int32_t block_size() const { return static_cast<const chorus3_system_flow&>(*flow_).state().block_size(); }

    // Declared before harness_, which is constructed from it, because members are initialised in
    // declaration order.
    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
    std::unique_ptr<effect_flow> flow_;
};

// 2 ms of delay in the standard table.
constexpr size_t base_delay = (20 * 18063) >> 12;

TEST_F(SystemChorus3, DepthZeroGivesAnExactlyDelayedImpulse) {
    // With no sweep, the taps heard on one side land on the same frame: 361260 >> 12 is 88
    // samples, plus one, so frame 89 is the only nonzero one.
    const stereo_signal out = run(chorus3_params({{2, 0}}), {impulse(frames), std::vector<float>(frames)});
    // Half the input reaches the left memory; two taps of gain 0.25 each, wet gain 4.
    EXPECT_EQ(nonzero_frames(out.left), std::vector<size_t>{base_delay + 1});
    EXPECT_EQ(out.left[base_delay + 1], 0.5f);
    EXPECT_EQ(nonzero_frames(out.right), std::vector<size_t>{base_delay + 1});
    EXPECT_EQ(out.right[base_delay + 1], 0.5f);
}

TEST_F(SystemChorus3, EachTapMovesByItsDepthTimesTheControlValue) {
    // Depth parameter 40: taps 0 and 2 sweep 160 samples, taps 1 and 3 80, tap 1 starting 40 samples later.
    for (double c : {0.0, 0.2, 0.7}) {
        SCOPED_TRACE(c);
        for (size_t i = 0; i < 4; ++i) harness_.set_wave(i, constant_wave(c, frames + 32));
        const stereo_signal out = run(chorus3_params({{2, 40}}), {impulse(frames), std::vector<float>(frames)});
        // The expected positions use the quantised control value, since any rounding error in c is
        // multiplied by up to 160 samples.
        const double w = quantise_control(c);
        const double tap0 = base_delay + 1 + w * 160;
        const double tap1 = base_delay + 41 + w * 80;
        // The taps change order as the control rises: at 0 they lie at 89 and 129, at about 0.7
        // near 201 and 185. Cutting halfway between them, near 193 in the second case, leaves one
        // tap in each centroid window, and minmax tells which comes first.
        const double split = (tap0 + tap1) / 2;
        const auto [early, late] = std::minmax(tap0, tap1);
        EXPECT_NEAR(centroid(out.left, 0, size_t(split)), early, 1e-3);
        EXPECT_NEAR(centroid(out.left, size_t(split), frames), late, 1e-3);
    }
}

TEST_F(SystemChorus3, MonoInputFeedsTheRightMemoryFromTheRightInputOnly) {
    // With parameter 15 at 0 a left impulse is heard on both sides, as the depth-zero test
    // expects; the value 1 is what silences the opposite side here.
    const params_t mono = chorus3_params({{2, 0}, {15, 1}});
    const stereo_signal from_left = run(mono, {impulse(frames), std::vector<float>(frames)});
    EXPECT_FALSE(nonzero_frames(from_left.left).empty());
    EXPECT_TRUE(nonzero_frames(from_left.right).empty());
    const stereo_signal from_right = run(mono, {std::vector<float>(frames), impulse(frames)});
    EXPECT_TRUE(nonzero_frames(from_right.left).empty());
    EXPECT_FALSE(nonzero_frames(from_right.right).empty());
}

TEST_F(SystemChorus3, FeedbackTapsBoundTheSubBlock) {
    struct block_case {
        const char* what;
        params_t params;
        int32_t block_size;
    };
    // A sub-block cannot read back feedback words it has yet to write, so the shortest feeding tap
    // limits its length. Value 90 gives a nonzero 90 * 250 - 16000 = 6500. With parameter 4 at 0
    // that forces single frames, while at 2 the 88-sample delay exceeds 32 and the block keeps its
    // full length.
    const block_case cases[] = {
        {"no feedback at the centre value", chorus3_params({{3, 64}, {4, 0}}), 32},
        {"feedback on a one-sample tap", chorus3_params({{3, 90}, {4, 0}}), 1},
        {"feedback on taps longer than a block", chorus3_params({{3, 90}, {4, 2}}), 32},
    };
    for (const block_case& c : cases) {
        SCOPED_TRACE(c.what);
        run(c.params, {impulse(frames), impulse(frames)});
        EXPECT_EQ(block_size(), c.block_size);
    }
}

TEST_F(SystemChorus3, FeedbackRecirculatesAtTheTapDelay) {
    const stereo_signal out = run(chorus3_params({{2, 0}, {3, 100}}), {impulse(frames), std::vector<float>(frames)});
    const double feedback = (100 * 250 - 16000) / 32768.0;
    // Taps 0 and 1 both feed the left memory: each round trip multiplies by twice the feedback.
    const size_t d = base_delay + 1;
    // Ratios cancel the output gain. The feedback is 9000 / 32768, about 0.275, so the echoes at
    // frames 178 and 267 should each be about 0.549 of the one before.
    EXPECT_NEAR(out.left[2 * d] / out.left[d], 2 * feedback, 2e-3);
    EXPECT_NEAR(out.left[3 * d] / out.left[2 * d], 2 * feedback, 2e-3);
}

TEST_F(SystemChorus3, AFeedbackTapAtDelayZeroHearsTheWholeMemoryBack) {
    rom_.set_system_record_number(chorus3_kind, 2, 1);
    rom_.set_system_value(chorus3_kind, 1, 1, 0.5);
    rom_.set_system_value(chorus3_kind, 1, 4, 0.5);
    rom_.set_system_value(chorus3_kind, 1, 7, 0.25);
    rom_.set_system_value(chorus3_kind, 1, 22, 0.5);
    rom_.set_system_value(chorus3_kind, 1, 24, 0.5);  // tap 0 feeds back at half gain
    rom_.set_system_value(chorus3_kind, 1, 31, 0.25);
    rom_.set_system_word(chorus3_kind, 1, 8, 700);
    rom_.set_system_word(chorus3_kind, 1, 11, 600);
    rom_.set_system_word(chorus3_kind, 1, 0, 700);  // tap 0 reads at the left write word
    // The extra 64 frames keep the third return, at frame 12288, inside the run.
    const size_t long_run = 3 * system_chorus3_flow::memory_words + 64;
    const stereo_signal out = run(chorus3_params({}), {impulse(long_run), std::vector<float>(long_run)}, 2);
    // Distance 0 acts as a whole turn of the memory, because the tap reads the word before the
    // same frame overwrites it; that is why frame 0 is absent from the list below.
    EXPECT_EQ(block_size(), 1);
    // Written at frame 0, the impulse comes back each time the write position wraps the 4096-word memory.
    EXPECT_EQ(nonzero_frames(out.left),
              (std::vector<size_t>{system_chorus3_flow::memory_words, 2 * system_chorus3_flow::memory_words,
                                   3 * system_chorus3_flow::memory_words}));
    EXPECT_EQ(out.left[2 * system_chorus3_flow::memory_words], 0.5f * out.left[system_chorus3_flow::memory_words]);
}

TEST_F(SystemChorus3, OtherTypesRunOnTheRecordAlone) {
    rom_.set_system_record_number(chorus3_kind, 2, 1);
    rom_.set_system_value(chorus3_kind, 1, 1, 0.5);
    rom_.set_system_value(chorus3_kind, 1, 4, 0.5);   // stage a b0 = 1
    rom_.set_system_value(chorus3_kind, 1, 7, 0.25);  // stage c b0 = 1
    rom_.set_system_value(chorus3_kind, 1, 22, 0.5);
    rom_.set_system_value(chorus3_kind, 1, 31, 0.25);
    rom_.set_system_word(chorus3_kind, 1, 8, 1000);  // left write word
    rom_.set_system_word(chorus3_kind, 1, 11, 0);    // right write word, further from tap 0
    rom_.set_system_word(chorus3_kind, 1, 0, 1300);
    rom_.set_system_lfo_word(chorus3_kind, 1, 0, 0x2A55);
    // Depth and feedback at 127 would move the tap or add echoes if this type obeyed them. The
    // single frame at 300 is just the tap word minus the left write word, 1300 - 1000.
    const stereo_signal out = run(chorus3_params({{2, 127}, {3, 127}}), {impulse(frames), impulse(frames)}, 2);
    EXPECT_EQ(nonzero_frames(out.left), std::vector<size_t>{300});
    EXPECT_EQ(out.left[300], 0.25f);
    // The LFO word must come through exactly as the record holds it, untouched by the parameters.
    EXPECT_EQ(harness_.words().lfo_word[0], 0x2A55);
}

}  // namespace
}  // namespace smu2000::native_fx::testing
