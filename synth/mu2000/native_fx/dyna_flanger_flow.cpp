/*
 * Delays each equalised channel by a time that the input's envelope sweeps, and mixes the delayed
 * signal with the direct one. convert and take_params prepare the parameters and envelope
 * coefficients that process needs. process computes the control for the whole call, then cuts the
 * call into sub-blocks short enough for run_channel to do its delay reads before its writes. Both
 * channels share the control and the write counter, but each has its own ring memory and last tap.
 */
#include "synth/mu2000/native_fx/dyna_flanger_flow.hpp"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t dyna_flanger_variant = 53;

void map_dyna_flanger_record(const loaded_type_table& record, dyna_flanger_params& p) {
    map_dyna_envelope_record(record, p.envelope);
    const auto& v = record.value;
    const auto& w = record.word;
    p.feed_input = {v[66], v[69]};
    p.feedback = {v[67], v[70]};
    p.mod_depth = {v[72] * 32768, v[78] * 32768};
    // The difference is taken modulo 65536, so words that have wrapped still give a positive
    // distance: 10 minus 65530 gives 16.
    p.base_delay = {static_cast<int32_t>((w[25] - w[23]) & 0xFFFF), static_cast<int32_t>((w[27] - w[24]) & 0xFFFF)};
    p.dry = {v[90] * 4, v[92] * 4};
    p.wet = {v[91] * 4, v[93] * 4};
}

void apply_dyna_flanger_parameters(const effect_block_context& context, dyna_flanger_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    dyna_envelope_params& e = p.envelope;
    const bool louder_lengthens = param[6] != 0;
    // The direction changes the detector constant as well as the weights below, so the two choices
    // differ in sensitivity too.
    e.detect_gain =
        dyna_detect_gain(rom, dyna_flanger_level_table, param[0], louder_lengthens ? 23401.783203125 : 38196.01171875);
    apply_dyna_envelope_parameters(context, {4, 5, 6, 8}, e);
    e.sweep_offset = q15(static_cast<int16_t>(param[8] * 129));
    // Just one weight is set: the direct one makes the delay grow with the level, the inverse one
    // makes it shrink.
    e.direct_weight = louder_lengthens ? 32767.0f / 32768.0f : 0.0f;
    e.inverse_weight = louder_lengthens ? 0.0f : 32767.0f / 32768.0f;
    apply_dyna_shelves(context, e);

    const mix_gains mix = dry_wet_gains(context, param[9]);
    p.dry = {mix.dry / 8192.0f, mix.dry / 8192.0f};
    p.wet = {mix.wet / 8192.0f, mix.wet / 8192.0f};

    const uint16_t tenths = rom.u16(delay_time_table + 2 * int64_t{param[1]});
    const auto delay = static_cast<int32_t>(samples_from_tenths(tenths) + 1);
    p.base_delay = {delay, delay};
    // The cast wraps the sum into a signed range centred on 64: 1 gives 33028, which becomes
    // -32508, 64 gives 65536, which becomes 0, and 127 gives 98044, which becomes 32508.
    const float feedback = q15(static_cast<int16_t>(param[2] * 516 + 32512));
    p.feedback = {feedback, feedback};
    // The control stays below 1, so the sweep adds less than 112 samples to the base delay.
    p.mod_depth = {112.0f, 112.0f};
}

}  // namespace

dyna_flanger_flow::dyna_flanger_flow() : memory_{aligned_buffer(memory_words), aligned_buffer(memory_words)} {}

void dyna_flanger_flow::convert(const effect_block_context& context, dyna_flanger_params& params,
                                effect_type_words& words) {
    read_type_record_words(context, words);
    map_dyna_flanger_record(read_type_table(context), params);
    if (context.variant == dyna_flanger_variant) apply_dyna_flanger_parameters(context, params);
}

// Leaves the delay memory and envelope state alone, so new parameters act on the sound already in
// flight.
void dyna_flanger_flow::take_params(const dyna_flanger_params& params) {
    params_ = params;
    coefficients_ = make_dyna_envelope_coefficients(params.envelope);
}

void dyna_flanger_flow::reset() {
    envelope_ = {};
    for (aligned_buffer& memory : memory_) memory.zero();
    last_tap_ = {};
    counter_ = 0;
}

// Needs block.length to be no more than delay, since every tap is read before the first write of
// the sub-block goes in.
void dyna_flanger_flow::run_channel(size_t channel, const channel_block& block, const float* control, int32_t delay) {
    aligned_buffer& memory = memory_[channel];
    const float depth = params_.mod_depth[channel];
    // Scratch for at most a call's frames; only the sub-block's part is written and read.
    std::array<float, max_block_frames> tap;
    for (int32_t j = 0; j < block.length; ++j) {
        const int32_t k = block.from + j;
        const float swing = control[k] * depth;
        const float whole = std::trunc(swing);
        // Signed 64-bit arithmetic lets the position go below zero, and the mask brings it back
        // into the ring. With counter and k 0, delay 10 and swing 2.25, the position is -12, so a
        // is word 4084, b is word 4083, and the tap lies a quarter of the way from a to b.
        const int64_t at = int64_t{counter_} + k - delay - saturating_int32(whole);
        const float a = memory[static_cast<size_t>(at & memory_mask)];
        const float b = memory[static_cast<size_t>((at - 1) & memory_mask)];
        tap[size_t(j)] = truncate_24(a + (b - a) * (swing - whole));
    }
    std::array<float, max_block_frames> write;
    // Feedback uses the tap of the sample before, so the last one is carried over from the
    // previous sub-block or call.
    float previous = last_tap_[channel];
    for (int32_t j = 0; j < block.length; ++j) {
        const float x = block.eq[block.from + j];
        write[size_t(j)] =
            round_delay_word(truncate_24(params_.feed_input[channel] * x + params_.feedback[channel] * previous));
        block.out[block.from + j] = truncate_24(params_.dry[channel] * x + params_.wet[channel] * tap[size_t(j)]);
        previous = tap[size_t(j)];
    }
    // The writes go in after the reads, wrapping to index 0 after 4095.
    const uint32_t start = counter_ + static_cast<uint32_t>(block.from);
    for (int32_t j = 0; j < block.length; ++j) {
        memory[(start + static_cast<uint32_t>(j)) & memory_mask] = write[size_t(j)];
    }
    last_tap_[channel] = previous;
}

void dyna_flanger_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                                float* out_left, float* out_right, int32_t frames) {
    std::array<float, max_block_frames> eq_left{}, eq_right{}, control{};
    dyna_envelope(coefficients_, envelope_, in_left, in_right, eq_left.data(), eq_right.data(), control.data(), frames);
    // A delay of 0 would make sub_block 0 and the loop below would never advance.
    const int32_t delay_left = std::max(params_.base_delay[0], 1);
    const int32_t delay_right = std::max(params_.base_delay[1], 1);
    // No tap read in a sub-block lies among that sub-block's own writes.
    const int32_t sub_block = std::min(delay_left, delay_right);
    // With delays of 10 and 20, a call of 32 frames runs as 10, 10, 10 and 2.
    for (int32_t from = 0; from < frames; from += sub_block) {
        const int32_t length = std::min(sub_block, frames - from);
        run_channel(0, {eq_left.data(), out_left, from, length}, control.data(), delay_left);
        run_channel(1, {eq_right.data(), out_right, from, length}, control.data(), delay_right);
    }
    // Advances only after both channels are done, because run_channel adds the offset within the
    // call itself. Overflow does no harm to the ring position, as 4096 divides 2 to the 32nd.
    counter_ += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
