/*
 * Pitch-shifts each input channel by writing it to its own delay memory and reading it back
 * through a detune voice. convert fills the parameters and LFO words from the type's ROM record,
 * and type 1 then overrides part of them from the context's parameters. take_params installs the
 * result for process to use. Both channels share one write position, so process advances it only
 * after both have run.
 */
#include "synth/mu2000/native_fx/system_detune_flow.hpp"

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

// Samples of sweep per unit of detune ratio.
constexpr double detune_sweep_scale = 65527.48885586924;
// Bits 10 and 11 of an LFO control word; the two ramps are the field values 2 and 3.
constexpr uint16_t waveform_bits = 0x0C00;
constexpr uint16_t rising_ramp = 0x0800;
constexpr uint16_t falling_ramp = 0x0C00;

void fill_defaults(const system_type_record& r, system_detune_params& p) {
    const auto& rec = r.rec;
    const auto& w = r.w;
    p.input_gain = {2 * rec[12], 2 * rec[17]};
    detune_voice& left = p.voice[0];
    detune_voice& right = p.voice[1];
    // Each delay is the difference of two record addresses modulo 32768, so a wrapped pair still
    // gives a positive distance: 0x0010 - 0x7FF0 gives 0x0020, or 32 samples.
    left.delay_a = int32_t((uint32_t{w[1]} - w[5]) & 0x7FFF);
    right.delay_a = int32_t((uint32_t{w[3]} - w[6]) & 0x7FFF);
    left.delay_b = int32_t((uint32_t{w[7]} - w[5]) & 0x7FFF);
    right.delay_b = int32_t((uint32_t{w[9]} - w[6]) & 0x7FFF);
    // Undoes the division by 32768 in rec, so a raw word of 200 becomes a depth of 200.
    left.depth_a = 32768 * rec[3];
    right.depth_a = 32768 * rec[9];
    left.depth_b = 32768 * rec[21];
    right.depth_b = 32768 * rec[26];
    left.sweep_offset = rec[16];
    right.sweep_offset = rec[20];
    left.sweep_slope = rec[15];
    right.sweep_slope = rec[19];
    left.fade_a_bias = rec[23];
    right.fade_a_bias = rec[25];
    left.fade_b_bias = rec[27];
    right.fade_b_bias = rec[28];
    left.fade_a_scale = 16 * rec[0];
    right.fade_a_scale = 16 * rec[6];
    left.fade_b_scale = 16 * rec[1];
    right.fade_b_scale = 16 * rec[7];
    p.output_gain = {4 * rec[29], 4 * rec[31]};
}

double detune_ratio(const program_rom& rom, int64_t i) {
    return rom.f32(detune_ratio_table + 4 * i);
}

void apply_parameters(const system_block_context& context, system_detune_params& p, effect_type_words& words) {
    const program_rom& rom = context.rom;
    // p0 is centred on 64, where both depths are 0. The table is read at mirrored places, so 60
    // and 68 use the same two entries with the depths swapped between channels. p0 must not exceed
    // 128, or the left index goes negative.
    const uint16_t p0 = context.param[0];
    const double fa = detune_ratio(rom, int64_t{128} - p0);
    const double fb = detune_ratio(rom, p0);
    const double k = detune_sweep_scale;
    double a = 0.0;
    double b = 0.0;
    if (p0 < 64) {
        a = fa * k - k;
        b = k - fb * k;
    } else if (p0 > 64) {
        a = k - fa * k;
        b = fb * k - k;
        // Pitch up on one side needs a falling sweep: the left ramps up, the right down.
        words.lfo_word[0] = static_cast<uint16_t>((words.lfo_word[0] & ~waveform_bits) | rising_ramp);
        // This ramp has both field bits set, so OR is enough without clearing them first.
        words.lfo_word[1] = static_cast<uint16_t>(words.lfo_word[1] | falling_ramp);
    }
    const float depth_left = saturating_low_16(a);
    const float depth_right = saturating_low_16(b);
    p.voice[0].depth_a = p.voice[0].depth_b = depth_left;
    p.voice[1].depth_a = p.voice[1].depth_b = depth_right;

    const int32_t left_delay = static_cast<int32_t>(delay_samples(rom, context.param[1]) + 1);
    const int32_t right_delay = static_cast<int32_t>(delay_samples(rom, context.param[2]) + 1);
    p.voice[0].delay_a = p.voice[0].delay_b = left_delay;
    p.voice[1].delay_a = p.voice[1].delay_b = right_delay;

    const float level = static_cast<float>(system_level(context)) / 32.0f;
    p.output_gain = {level, level};
}

}  // namespace

system_detune_flow::system_detune_flow() : memory_{aligned_buffer(memory_words), aligned_buffer(memory_words)} {}

void system_detune_flow::convert(const system_block_context& context, system_detune_params& params,
                                 effect_type_words& words) {
    const system_type_record record = read_system_type_record(context);
    fill_defaults(record, params);
    write_system_lfo_words(record, words);
    // Runs last, since it edits waveform bits in words already copied from the record and leaves
    // input gain, sweep and fade values at their record settings.
    if (context.type_index == 1) apply_parameters(context, params, words);
}

void system_detune_flow::take_params(const system_detune_params& params) {
    input_gain_ = params.input_gain;
    voice_ = params.voice;
    output_gain_ = params.output_gain;
}

void system_detune_flow::reset() {
    for (aligned_buffer& m : memory_) m.zero();
    write_pos_ = 0;
    held_output_ = {};
}

// frames must be from 1 to max_block_frames: the voice buffer has that size, and its last element
// is read without a check for an empty block.
void system_detune_flow::run_channel(size_t ch, const float* in, const float* wave, float* out, int32_t frames) {
    aligned_buffer& memory = memory_[ch];
    // The whole block is written before the taps read it.
    for (int32_t j = 0; j < frames; ++j) {
        memory[(write_pos_ + uint32_t(j)) & memory_mask] = round_delay_word(truncate_24(in[j] * input_gain_[ch]));
    }
    float voice[max_block_frames];
    run_detune_voice(memory.data(), memory_mask, write_pos_, voice_[ch], wave, voice, frames);
    // The voice is heard one sample late.
    out[0] = truncate_24(held_output_[ch] * output_gain_[ch]);
    for (int32_t j = 1; j < frames; ++j) out[j] = truncate_24(voice[j - 1] * output_gain_[ch]);
    // With 4 frames the output is the held value, v0, v1, v2, and v3 waits here for the next
    // block. It is kept before the gain, so a changed output gain applies to it too.
    held_output_[ch] = voice[frames - 1];
}

void system_detune_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                                 shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    run_channel(0, in_left, lfo.wave[0], out_left, frames);
    run_channel(1, in_right, lfo.wave[1], out_right, frames);
    // Unsigned wrap at 2^32 is harmless, as that is a multiple of the 8192-word memory.
    write_pos_ += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
