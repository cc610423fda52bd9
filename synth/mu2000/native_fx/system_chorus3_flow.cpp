/*
 * Builds the settings of a four-tap chorus and hands them to a shared chorus core that does the
 * audio work. convert fills everything from the type record and, for type index 1 only, replaces
 * much of it with values computed from the block's parameters. take_params then spreads the
 * settings over the core's fields, and process just passes the audio and four LFO waves on to the
 * core.
 */
#include "synth/mu2000/native_fx/system_chorus3_flow.hpp"

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

// A tap reads the memory whose write word gives the shorter distance to its read word.
void choose_tap(system_chorus3_params& params, size_t tap, uint32_t to_left, uint32_t to_right) {
    // Distances are kept modulo 65536, so a read word behind the write word becomes a large
    // distance and loses: -1 turns into 65535. On a tie the left memory wins.
    to_left &= 0xFFFF;
    to_right &= 0xFFFF;
    const bool right = to_right < to_left;
    params.tap_delay[tap] = static_cast<int32_t>(right ? to_right : to_left);
    params.tap_memory[tap] = right ? 1 : 0;
}

void fill_system_chorus3_params(const system_type_record& r, system_chorus3_params& params) {
    const auto& rec = r.rec;
    params.input_gain = {2 * rec[1], 2 * rec[9]};
    params.stage_a_b1 = {2 * rec[2], 2 * rec[10]};
    params.stage_a_a1 = {2 * rec[3], 2 * rec[11]};
    params.stage_a_b0 = {2 * rec[4], 2 * rec[12]};
    params.stage_c_b1 = {4 * rec[5], 4 * rec[13]};
    params.stage_c_a1 = {4 * rec[6], 4 * rec[14]};
    params.stage_c_b0 = {4 * rec[7], 4 * rec[15]};
    params.tap_depth = {32768 * rec[0], 32768 * rec[8], 32768 * rec[16], 32768 * rec[28]};
    const std::array<uint16_t, 4> read_word = {r.w[0], r.w[3], r.w[5], r.w[9]};
    for (size_t tap = 0; tap < 4; ++tap) {
        // w[8] and w[11] are the write words of the left and right memory. The subtraction may
        // wrap below zero; choose_tap masks the result.
        choose_tap(params, tap, uint32_t{read_word[tap]} - r.w[8], uint32_t{read_word[tap]} - r.w[11]);
    }
    params.left_to_memory_left = rec[22];
    params.right_to_memory_left = rec[23];
    params.tap_feedback = {rec[24], rec[25], rec[34], rec[35]};
    params.right_to_memory_right = rec[33];
    params.tap_out_gain = {rec[31], rec[32], rec[38], rec[39]};
    params.wet_gain = {4.0f, 4.0f};
}

void apply_chorus3_parameters(const system_block_context& context, system_chorus3_params& params,
                              effect_type_words& words) {
    const program_rom& rom = context.rom;
    const auto& p = context.param;
    const uint8_t rate = lfo_rate_code(rom, p[0] & 0xFF);
    for (size_t k = 0; k < 4; ++k) words.lfo_word[k] = with_rate_code(words.lfo_word[k], rate);

    // A parameter of 64 gives 64 * 250 - 16000 = 0, lower values give negative feedback and higher
    // ones positive.
    const float feedback = q15(static_cast<int16_t>(p[2] * 250 - 16000));
    params.tap_feedback = {feedback, feedback, feedback, feedback};
    // The scaling divides by 128, so a system level of 128 gives a gain of 1.0.
    const float level = static_cast<float>(system_level(context)) * 256.0f / 32768.0f;
    params.tap_out_gain = {level, level, level, level};

    const int32_t a = rom.s16(chorus_depth_table_a + 2 * int64_t{p[1] & 0xFF});
    const int32_t b = rom.s16(chorus_depth_table_b + 2 * int64_t{p[1] & 0xFF});
    params.tap_depth = {float(a), float(b), float(a), float(b)};

    const bool mono_in = p[14] == 1;
    // With mono_in the left input alone feeds the left memory, at just under 1; otherwise both
    // inputs go in at half gain. right_to_memory_right is not touched and stays as the record gave
    // it.
    params.left_to_memory_left = mono_in ? 32767.0f / 32768.0f : 0.5f;
    params.right_to_memory_left = mono_in ? 0.0f : 0.5f;

    const uint32_t t = rom.u16(delay_time_table + 2 * int64_t{p[3]});
    const uint32_t base = samples_from_tenths(t);
    const uint32_t half = static_cast<uint32_t>((a - b) >> 1);
    // Set only when half is 0 and the table time is 0. With mono_in, tap 3's distance is base + u
    // + half, one less than tap 2's, and u lengthens it by a sample.
    const uint32_t u = (mono_in && t == 0 && (a - b == 0 || a - b == 1)) ? 1 : 0;
    const uint32_t n = mono_in ? 0 : 0x4000;
    const uint32_t s = mono_in ? 0x4000 : 0;
    const uint32_t e = base + u + (mono_in ? 0x4000 : 1);
    // Distances to the left and the right write word. With base 100, half 10 and mono_in, taps 0
    // and 1 get 101 and 111 in the left memory, while taps 2 and 3 start at 16484 and 16493 there
    // but at 101 and 110 in the right, so they read the right. Without mono_in each second
    // distance is one longer than the first, and the taps read the left memory at 101, 111, 101
    // and 110.
    const std::array<uint32_t, 4> first = {base + u + 1, base + half + u + 1, e, e + half - 1};
    const std::array<uint32_t, 4> second = {first[0] + 1 - s, first[1] + n - 0x3FFF, first[2] + n - 0x3FFF,
                                            first[3] + 1 - s};
    for (size_t tap = 0; tap < 4; ++tap) choose_tap(params, tap, first[tap], second[tap]);

    const system_equaliser eq = design_system_equaliser(context);
    const auto& low = eq.low_shelf;
    const auto& high = eq.high_shelf;
    // The shelves list their coefficients as a1, b1, b0, and both channels share them.
    params.stage_a_a1 = {low[0], low[0]};
    params.stage_a_b1 = {low[1], low[1]};
    params.stage_a_b0 = {low[2], low[2]};
    params.stage_c_a1 = {high[0], high[0]};
    params.stage_c_b1 = {high[1], high[1]};
    params.stage_c_b0 = {high[2], high[2]};
}

}  // namespace

void system_chorus3_flow::convert(const system_block_context& context, system_chorus3_params& params,
                                  effect_type_words& words) {
    const system_type_record record = read_system_type_record(context);
    fill_system_chorus3_params(record, params);
    write_system_lfo_words(record, words);
    // Has to come last: it edits the LFO words and parameters that the record has just filled in,
    // and leaves input_gain and wet_gain alone.
    if (context.type_index == 1) apply_chorus3_parameters(context, params, words);
}

void system_chorus3_flow::take_params(const system_chorus3_params& params) {
    chorus_core& c = core_;
    c.input_gain = params.input_gain;
    for (size_t ch = 0; ch < 2; ++ch) {
        c.chain[ch].stage_a = {params.stage_a_b0[ch], params.stage_a_b1[ch], params.stage_a_a1[ch]};
        c.chain[ch].stage_c = {params.stage_c_b0[ch], params.stage_c_b1[ch], params.stage_c_a1[ch]};
        c.chain[ch].biquad = {};
        c.chain[ch].biquad_on = false;
    }
    c.tap_delay = params.tap_delay;
    c.tap_depth = params.tap_depth;
    c.left_to_memory_left = params.left_to_memory_left;
    c.right_to_memory_left = params.right_to_memory_left;
    c.right_to_memory_right = params.right_to_memory_right;
    c.tap_feedback = params.tap_feedback;
    c.tap_out_gain = params.tap_out_gain;
    c.wet_gain = params.wet_gain;
    c.dry_gain = {0.0f, 0.0f};
    // Called once the other core fields have been assigned, with the memory choice of each tap.
    c.apply_settings(params.tap_memory);
}

void system_chorus3_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                                  shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    // The shared memory view is not used.
    core_.run(in_left, in_right, {lfo.wave[0], lfo.wave[1], lfo.wave[2], lfo.wave[3]}, out_left, out_right, frames,
              true);
}

}  // namespace smu2000::native_fx
