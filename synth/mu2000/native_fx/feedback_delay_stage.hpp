#pragma once

#include <emmintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/filter_chain.hpp"

namespace smu2000::native_fx {

// The stereo feedback delay that ends the drive-and-delay families.
struct feedback_delay_settings {
    int32_t feedback_delay = 0, left_delay = 0, right_delay = 0;  // in samples
    first_order_stage feedback_filter;
    float feedback = 0;
    float send_left = 0, send_right = 0;
    float tap_level_left = 0, tap_level_right = 0;
    float tap_gain_left = 0, tap_gain_right = 0;
    float dry_left = 0, dry_right = 0;
};
static_assert(sizeof(feedback_delay_settings) == 15 * 4);

struct feedback_delay_memory {
    static constexpr uint32_t size = 131072;
    static constexpr uint32_t mask = size - 1;
    // The longest delay the memory serves; longer table delays act as this one.
    static constexpr int32_t longest_delay = 65531;

    aligned_buffer samples{size};
    uint32_t write_count = 0;
    float filter_x1 = 0, filter_y1 = 0;

    void reset();
};

// One feedback line (the mono sum of both sends and the filtered repeat) read by a left and a right tap. With all
// three delays below 1 the stage passes the dry signals only and leaves the memory alone. Every delay is at least one
// sample, so a block longer than the feedback delay reads back words it wrote itself.
void feedback_delay_stage(feedback_delay_memory& memory, const feedback_delay_settings& settings, const float* in_left,
                          const float* in_right, float* out_left, float* out_right, int32_t frames);

// One stage of up to four run side by side, each with its own memory, settings and outputs.
struct feedback_delay_lane {
    feedback_delay_memory* memory = nullptr;
    const feedback_delay_settings* settings = nullptr;
    float* out_left = nullptr;
    float* out_right = nullptr;
};

// The settings of up to four stages in lane form, one stage per lane: built once and kept while the same settings run
// side by side. Lanes past count, and the gains of the taps of a lane that passes its dry signal only, hold 0.
struct feedback_delay_lane_settings {
    size_t count = 0;
    std::array<bool, 4> runs{};  // false: all three delays below 1, the dry signal only
    std::array<uint32_t, 4> feedback{}, left{}, right{};  // in samples, within the memory; 0 where a lane does not run
    uint32_t shortest_feedback = 0;                       // of the lanes that run; 0 where none runs
    bool finite_line = false;  // every gain of the feedback line (filter, feedback, sends) is finite
    bool whole_line = false;   // and each is 0 or between 2^-100 and 2^100 in magnitude
    __m128 filter_b0, filter_b1, filter_a1, feedback_gain, send_left, send_right;
    __m128 tap_left, tap_right, dry_left, dry_right;
};

feedback_delay_lane_settings feedback_delay_lanes_of(std::span<const feedback_delay_settings* const> settings);

// feedback_delay_stage of every lane, the same samples as a call each, on inputs given a frame to an SSE register
// and a lane to a stage; the feedback lines step in the four lanes. Every input lies within [-1, 1], as a
// truncation's output does.
void feedback_delay_stage_lanes(std::span<const feedback_delay_lane> lanes, const __m128* in_left,
                                const __m128* in_right, int32_t frames);

// The same with the lanes' settings given in lane form: settings must be feedback_delay_lanes_of the lanes' settings.
void feedback_delay_stage_lanes(const feedback_delay_lane_settings& settings, std::span<const feedback_delay_lane> lanes,
                                const __m128* in_left, const __m128* in_right, int32_t frames);

}  // namespace smu2000::native_fx
