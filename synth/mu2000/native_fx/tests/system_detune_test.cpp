#include <gtest/gtest.h>

#include <cmath>

#include "synth/mu2000/native_fx/flow_registry.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr int32_t detune_kind = 2;
constexpr size_t ramp_period = 65536;  // one step of 2^-16 per sample

using params_t = std::array<uint16_t, 16>;

params_t detune_params(uint16_t detune, uint16_t left_delay = 5, uint16_t right_delay = 7) {
    params_t p{};
    p.fill(64);
    p[0] = detune;
    p[1] = left_delay;
    p[2] = right_delay;
    return p;
}

// The engine's control waveform for a word: the detune only uses the rising and falling ramps.
std::vector<float> ramp_for(uint16_t word, size_t frames) {
    const uint16_t waveform = (word >> 10) & 3;
    return ramp_wave(ramp_period, frames, waveform != 3);
}

class SystemDetune : public ::testing::Test {
protected:
    SystemDetune() {
        rom_.fill_standard_tables();
        rom_.set_system_record_number(detune_kind, 1, 0);
        rom_.set_system_value(detune_kind, 0, 12, 0.5);  // unity input gains
        rom_.set_system_value(detune_kind, 0, 17, 0.5);
        // Tap B sweeps half a period after tap A; the crossfade follows the distance from tap A's jump.
        for (int32_t k : {15, 16, 19, 20}) rom_.set_system_value(detune_kind, 0, k, 0.5);
        for (int32_t k : {0, 1, 6, 7}) rom_.set_system_value(detune_kind, 0, k, 1.0 / 16);
        // Detune down on the left, up on the right, as the record's waveforms ask.
        rom_.set_system_lfo_word(detune_kind, 0, 0, 0x0C10);
        rom_.set_system_lfo_word(detune_kind, 0, 1, 0x0810);
    }

    // Only tap A is heard, at full gain: the pitch is that of one sweeping tap.
    void hear_tap_a_alone() {
        for (int32_t k : {23, 25, 27, 28}) rom_.set_system_value(detune_kind, 0, k, 1.0);
    }

    stereo_signal run(const params_t& params, const stereo_signal& in) {
        auto flow = create_system_flow(detune_kind);
        flow->reset();
        harness_.configure_system(*flow, harness_.system_context(detune_kind, 1, params));
        harness_.set_wave(0, ramp_for(harness_.words().lfo_word[0], in.left.size() + 32));
        harness_.set_wave(1, ramp_for(harness_.words().lfo_word[1], in.left.size() + 32));
        return harness_.run(*flow, in);
    }

    synthetic_program_rom rom_;
    flow_harness harness_{rom_};
};

double cents(double ratio) {
    return 1200.0 * std::log2(ratio);
}

TEST_F(SystemDetune, CentreParameterGivesFixedDelays) {
    const size_t frames = 8192;
    const size_t left = ((50 * 18063) >> 12) + 1;
    const size_t right = ((70 * 18063) >> 12) + 1;
    for (size_t start : {size_t{0}, size_t{20000}, size_t{40000}}) {
        SCOPED_TRACE(start);  // different places on the ramps
        harness_.use_standard_waves(start + frames + 32);
        auto flow = create_system_flow(detune_kind);
        harness_.configure_system(*flow, harness_.system_context(detune_kind, 1, detune_params(64)));
        for (size_t i = 0; i < 2; ++i) harness_.set_wave(i, ramp_wave(ramp_period, start + frames + 32));
        // Skip to the start on silence, then an impulse on both channels.
        harness_.run(*flow, {std::vector<float>(start), std::vector<float>(start)});
        std::vector<float> input = impulse(frames);
        std::vector<float> out_left(frames), out_right(frames);
        for (size_t done = 0; done < frames; done += 32) {
            flow->process(input.data() + done, input.data() + done, harness_.lfo_at(start + done),
                          harness_.shared_memory(), out_left.data() + done, out_right.data() + done, 32);
        }
        // Both taps read one fixed delay, heard a sample late; the crossfade gains sum to one.
        EXPECT_EQ(nonzero_frames(out_left), std::vector<size_t>{left + 1});
        EXPECT_EQ(nonzero_frames(out_right), std::vector<size_t>{right + 1});
        EXPECT_NEAR(out_left[left + 1], 0.5f, 1e-6);
        EXPECT_NEAR(out_right[right + 1], 0.5f, 1e-6);
    }
}

TEST_F(SystemDetune, DetuneParameterShiftsThePitchOfASine) {
    hear_tap_a_alone();
    const size_t frames = ramp_period - 512;
    const std::vector<float> sine = sine_signal(1000.0, frames);
    struct pitch_case {
        uint16_t detune;
        double left_cents, right_cents;
    };
    for (const pitch_case c : {pitch_case{74, -10, 10}, {54, 10, -10}, {94, -30, 30}, {64, 0, 0}}) {
        SCOPED_TRACE(c.detune);
        const stereo_signal out = run(detune_params(c.detune), {sine, sine});
        // The sweep depth is a whole number of samples per ramp: the shift comes within a few hundredths of a cent.
        EXPECT_NEAR(cents(zero_crossing_frequency(out.left, 2000, frames) / 1000.0), c.left_cents, 0.05);
        EXPECT_NEAR(cents(zero_crossing_frequency(out.right, 2000, frames) / 1000.0), c.right_cents, 0.05);
    }
}

TEST_F(SystemDetune, DetuningUpwardsFlipsTheWaveforms) {
    run(detune_params(74), {std::vector<float>(64), std::vector<float>(64)});
    EXPECT_EQ(harness_.words().lfo_word[0], 0x0810);  // rising ramp
    EXPECT_EQ(harness_.words().lfo_word[1], 0x0C10);  // falling ramp
    run(detune_params(40), {std::vector<float>(64), std::vector<float>(64)});
    EXPECT_EQ(harness_.words().lfo_word[0], 0x0C10);
    EXPECT_EQ(harness_.words().lfo_word[1], 0x0810);
}

TEST_F(SystemDetune, CrossfadedVoiceKeepsTheShiftedPitch) {
    // With both taps crossfading the pitch stays the detuned one. Each tap's jump is hidden in its fade, so the
    // output is periodic in the ramp: its pitch is only defined to a line spacing of 1 / period (2.6 cents at
    // 440 Hz), within which it must lie.
    const size_t frames = 3 * ramp_period;
    const std::vector<float> sine = sine_signal(440.0, frames);
    const stereo_signal out = run(detune_params(74), {sine, sine});
    const double level = rms(out.left, 1000, frames);
    EXPECT_GT(level, 0.2);
    const double line_spacing = cents(1.0 + 44100.0 / ramp_period / 440.0);
    EXPECT_NEAR(cents(zero_crossing_frequency(out.left, 1000, frames - 1000) / 440.0), -10, line_spacing);
    EXPECT_NEAR(cents(zero_crossing_frequency(out.right, 1000, frames - 1000) / 440.0), 10, line_spacing);
}

TEST_F(SystemDetune, ATotalDelayOfZeroReadsNothingNew) {
    // The record's tap A and tap B both read at the write word itself, unswept.
    rom_.set_system_record_number(detune_kind, 0, 1);
    rom_.set_system_value(detune_kind, 1, 12, 0.5);
    rom_.set_system_value(detune_kind, 1, 29, 0.25);
    rom_.set_system_value(detune_kind, 1, 23, 1.0);
    rom_.set_system_value(detune_kind, 1, 0, 1.0 / 16);
    for (int32_t k : {1, 5, 7}) rom_.set_system_word(detune_kind, 1, k, 500);
    auto flow = create_system_flow(detune_kind);
    harness_.configure_system(*flow, harness_.system_context(detune_kind, 0, detune_params(100)));
    const std::vector<float> noise = white_noise(256, 3);
    const stereo_signal out = harness_.run(*flow, {noise, noise});
    // The older of the two interpolated samples is read with weight 0: nothing reaches the output.
    EXPECT_TRUE(nonzero_frames(out.left).empty());
}

}  // namespace
}  // namespace smu2000::native_fx::testing
