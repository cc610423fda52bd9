#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"

namespace smu2000 {

inline constexpr int32_t reverb_lines = 6;

// Everything the system reverb runs on: delays in samples, gains and coefficients as the 24-bit DSP holds them.
// L comes before R throughout. An all-zero record is the reverb switched off.
struct reverb_setup {
    std::array<float, 2> input_gain;
    std::array<float, 2> filter1_feedback, filter1_previous, filter1_input;
    std::array<float, 2> filter2_feedback, filter2_previous, filter2_input;
    std::array<float, 2> early_feedback;
    std::array<std::array<int32_t, 4>, 2> early_tap_delay;
    std::array<std::array<float, 4>, 2> early_tap_gain;
    std::array<int32_t, 2> early_feed_delay;
    std::array<float, 2> diffuser_mix;
    float diffuser_feedback, diffuser_previous, diffuser_input;
    std::array<int32_t, 2> diffuser_delay;
    std::array<float, 2> diffuser_write_delayed, diffuser_write_input, diffuser_out_delayed, diffuser_out_input;
    std::array<int32_t, reverb_lines> tank_length;  // 0: line off
    std::array<float, reverb_lines> tank_damp_delayed, tank_damp_previous, tank_feedback, tank_input_gain;
    std::array<std::array<int32_t, reverb_lines>, 2> tank_tap_delay;
    std::array<std::array<float, reverb_lines>, 2> tank_tap_gain;
    // Output allpasses L 1, L 2, R 1, R 2.
    std::array<int32_t, 4> output_delay;
    std::array<float, 4> output_write_delayed, output_write_input, output_out_delayed, output_out_input;
    int32_t shared_tap_delay;
    std::array<float, 2> output_gain;
};
static_assert(sizeof(reverb_setup) == 126 * 4);
static_assert(offsetof(reverb_setup, early_tap_delay) == 16 * 4);
static_assert(offsetof(reverb_setup, tank_length) == 49 * 4);
static_assert(offsetof(reverb_setup, output_delay) == 103 * 4);
static_assert(offsetof(reverb_setup, output_gain) == 124 * 4);

// The 24-bit register step (clamp to [-1, 1 - 2^-23], truncate toward zero) and the delay-memory step (12
// significant bits).
float reverb_q24(float x);
float reverb_qmem(float x);

// A tap that a stage of the system reverb sums: its ring, how far back from the sub-block's first word it reads,
// and its gain.
struct reverb_tap {
    const float* ring;
    uint32_t delay;
    float gain;
};

// The taps with a gain of one stage, in their order.
struct reverb_tap_list {
    std::array<reverb_tap, reverb_lines> taps;
    size_t count;
};

// The tank's values per line, eight lanes wide (lanes 6 and 7 zero), so that each is one aligned load: the filters'
// coefficients, taken from the setup, and their state; and each line's ring, none where the line is off.
struct alignas(32) reverb_tank_lanes {
    std::array<float, 8> feedback{}, damp_delayed{}, damp_previous{}, input_gain{};
    std::array<float, 8> previous{}, filtered{};
    std::array<float*, reverb_lines> ring{};
};

// The system reverb: an input filter pair, an early-reflection delay with four taps, a mono diffuser of two
// allpasses, a tank of six damped delay lines and two output allpasses per side. Its delay lines are never cleared:
// a new setup lets the old tail decay through it.
class reverb_unit {
public:
    reverb_unit();
    reverb_unit(const reverb_unit&) = delete;
    reverb_unit& operator=(const reverb_unit&) = delete;

    // Takes the setup over and derives the sub-block length; buffers and filter states stay.
    void configure(const reverb_setup& setup);
    // n frames (1-32) of input to n frames of output.
    void process(const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t n);

    const reverb_setup& setup() const { return setup_; }
    int32_t sub_block_length() const { return sub_block_; }
    uint32_t position() const { return position_; }

private:
    static constexpr uint32_t early_mask = 0x3FFF;
    static constexpr uint32_t allpass_mask = 0x7FF;
    static constexpr uint32_t line_mask = 0x1FFF;

    struct allpass {
        float* buffer;
        int32_t delay;
        float write_delayed, write_input, out_delayed, out_input;
    };

    void input_stage(const float* in_left, const float* in_right, float* out_left, float* out_right, int32_t n);
    void early_stage(int32_t ch, const float* in, float* feed, float* early, int32_t b);
    void diffuser(const float* feed_left, const float* feed_right, float* tank_in, int32_t b);
    void run_allpass(const allpass& stage, float* samples, int32_t b) const;
    void output_stage(int32_t ch, const float* early, float* out, int32_t b);
    void output_stage_wide(int32_t ch, const float* early, float* out, int32_t b);
    void tank(const float* tank_in, int32_t b);
    allpass diffuser_stage(int32_t i);
    allpass output_allpass(int32_t i);
    reverb_tap_list early_taps(int32_t ch) const;
    reverb_tap_list output_taps(int32_t ch) const;

    reverb_setup setup_{};
    int32_t sub_block_ = 32;
    uint32_t position_ = 0;
    std::array<float, 2> filter1_x_{}, filter1_y_{}, filter2_y_{};
    float diffuser_x_ = 0, diffuser_y_ = 0;
    reverb_tank_lanes tank_{};
    std::array<native_fx::aligned_buffer, 2> early_;
    std::array<native_fx::aligned_buffer, 2> diffuser_buffer_;
    std::array<native_fx::aligned_buffer, reverb_lines> line_;
    std::array<native_fx::aligned_buffer, 4> output_buffer_;
    // Found when a setup is taken, as the setup and the rings stay until the next.
    std::array<reverb_tap_list, 2> early_taps_{};
    std::array<reverb_tap_list, 2> output_taps_{};
};

}  // namespace smu2000
