#include "synth/mu2000/native_fx/system_chorus3_flow.hpp"

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

// A tap reads the memory whose write word gives the shorter distance to its read word.
void choose_tap(system_chorus3_params& params, size_t tap, uint32_t to_left, uint32_t to_right) {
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

    const float feedback = q15(static_cast<int16_t>(p[2] * 250 - 16000));
    params.tap_feedback = {feedback, feedback, feedback, feedback};
    const float level = static_cast<float>(system_level(context)) * 256.0f / 32768.0f;
    params.tap_out_gain = {level, level, level, level};

    const int32_t a = rom.s16(chorus_depth_table_a + 2 * int64_t{p[1] & 0xFF});
    const int32_t b = rom.s16(chorus_depth_table_b + 2 * int64_t{p[1] & 0xFF});
    params.tap_depth = {float(a), float(b), float(a), float(b)};

    const bool mono_in = p[14] == 1;
    params.left_to_memory_left = mono_in ? 32767.0f / 32768.0f : 0.5f;
    params.right_to_memory_left = mono_in ? 0.0f : 0.5f;

    const uint32_t t = rom.u16(delay_time_table + 2 * int64_t{p[3]});
    const uint32_t base = samples_from_tenths(t);
    const uint32_t half = static_cast<uint32_t>((a - b) >> 1);
    const uint32_t u = (mono_in && t == 0 && (a - b == 0 || a - b == 1)) ? 1 : 0;
    const uint32_t n = mono_in ? 0 : 0x4000;
    const uint32_t s = mono_in ? 0x4000 : 0;
    const uint32_t e = base + u + (mono_in ? 0x4000 : 1);
    const std::array<uint32_t, 4> first = {base + u + 1, base + half + u + 1, e, e + half - 1};
    const std::array<uint32_t, 4> second = {first[0] + 1 - s, first[1] + n - 0x3FFF, first[2] + n - 0x3FFF,
                                            first[3] + 1 - s};
    for (size_t tap = 0; tap < 4; ++tap) choose_tap(params, tap, first[tap], second[tap]);

    const system_equaliser eq = design_system_equaliser(context);
    const auto& low = eq.low_shelf;
    const auto& high = eq.high_shelf;
    params.stage_a_a1 = {low[0], low[0]};
    params.stage_a_b1 = {low[1], low[1]};
    params.stage_a_b0 = {low[2], low[2]};
    params.stage_c_a1 = {high[0], high[0]};
    params.stage_c_b1 = {high[1], high[1]};
    params.stage_c_b0 = {high[2], high[2]};
}

}  // namespace

system_chorus3_flow::system_chorus3_flow() : memory_left_(memory_words), memory_right_(memory_words) {}

void system_chorus3_flow::convert(const system_block_context& context, system_chorus3_params& params,
                                  effect_type_words& words) {
    const system_type_record record = read_system_type_record(context);
    fill_system_chorus3_params(record, params);
    write_system_lfo_words(record, words);
    if (context.type_index == 1) apply_chorus3_parameters(context, params, words);
}

void system_chorus3_flow::take_params(const system_chorus3_params& params) {
    input_gain_ = params.input_gain;
    filter_chain* chains[2] = {&chain_left_, &chain_right_};
    for (size_t ch = 0; ch < 2; ++ch) {
        chains[ch]->stage_a = {params.stage_a_b0[ch], params.stage_a_b1[ch], params.stage_a_a1[ch]};
        chains[ch]->stage_c = {params.stage_c_b0[ch], params.stage_c_b1[ch], params.stage_c_a1[ch]};
        chains[ch]->biquad = {};
        chains[ch]->biquad_on = false;
    }
    tap_delay_ = params.tap_delay;
    tap_depth_ = params.tap_depth;
    left_to_memory_left_ = params.left_to_memory_left;
    right_to_memory_left_ = params.right_to_memory_left;
    right_to_memory_right_ = params.right_to_memory_right;
    tap_feedback_ = params.tap_feedback;
    tap_out_gain_ = params.tap_out_gain;
    wet_gain_ = params.wet_gain;
    dry_gain_ = {0.0f, 0.0f};
    // Taps 0 and 1 always read the left memory.
    tap_memory_ = {0, 0, uint8_t(params.tap_memory[2] != 0), uint8_t(params.tap_memory[3] != 0)};
    block_size_ = max_block_frames;
    for (size_t tap = 0; tap < 4; ++tap) {
        tap_feeds_back_[tap] = tap_feedback_[tap] != 0.0f;
        if (tap_feeds_back_[tap] && tap_delay_[tap] < block_size_) block_size_ = tap_delay_[tap];
    }
    block_size_ = std::max(block_size_, 1);
}

void system_chorus3_flow::reset() {
    memory_left_.zero();
    memory_right_.zero();
    write_pos_ = 0;
    chain_left_.clear_history();
    chain_right_.clear_history();
    tap3_delay_sample_ = 0.0f;
}

void system_chorus3_flow::read_chorus_tap(size_t tap, const float* wave, float* out, int32_t frames) {
    const aligned_buffer& m = memory_of(tap);
    const uint32_t start = write_pos_ - static_cast<uint32_t>(tap_delay_[tap]);
    const float depth = tap_depth_[tap];
    if (depth == 0.0f) {
        for (int32_t j = 0; j < frames; ++j) out[j] = m[(start + uint32_t(j)) & memory_mask];
    } else {
        for (int32_t j = 0; j < frames; ++j) {
            const float f = wave[j] * depth;
            const int32_t k = saturating_int32(f);
            const uint32_t p = start + uint32_t(j) - static_cast<uint32_t>(k);
            const float newer = m[p & memory_mask];
            const float older = m[(p - 1) & memory_mask];
            out[j] = truncate_24((older - newer) * (f - static_cast<float>(k)) + newer);
        }
    }
    if (tap == 3) {
        const float last = out[frames - 1];
        for (int32_t j = frames - 1; j > 0; --j) out[j] = out[j - 1];
        out[0] = tap3_delay_sample_;
        tap3_delay_sample_ = last;
    }
}

void system_chorus3_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                                  shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    float fl[max_block_frames];
    float fr[max_block_frames];
    float taps[4][max_block_frames] = {};
    run_filter_chain(chain_left_, input_gain_[0], in_left, fl, frames);
    run_filter_chain(chain_right_, input_gain_[1], in_right, fr, frames);
    // A tap that feeds back is read before the write; block_size keeps it from reading this block's samples.
    for (size_t tap = 0; tap < 4; ++tap) {
        if (tap_feeds_back_[tap]) read_chorus_tap(tap, lfo.wave[tap], taps[tap], frames);
    }
    for (int32_t j = 0; j < frames; ++j) {
        const float wl =
            ((fl[j] * left_to_memory_left_ + fr[j] * right_to_memory_left_) + taps[0][j] * tap_feedback_[0]) +
            taps[1][j] * tap_feedback_[1];
        const float wr =
            (fr[j] * right_to_memory_right_ + taps[2][j] * tap_feedback_[2]) + taps[3][j] * tap_feedback_[3];
        const uint32_t at = (write_pos_ + uint32_t(j)) & memory_mask;
        memory_left_[at] = round_delay_word(truncate_24(wl));
        memory_right_[at] = round_delay_word(truncate_24(wr));
    }
    for (size_t tap = 0; tap < 4; ++tap) {
        if (!tap_feeds_back_[tap]) read_chorus_tap(tap, lfo.wave[tap], taps[tap], frames);
    }
    for (int32_t j = 0; j < frames; ++j) {
        out_left[j] = truncate_24(fl[j] * dry_gain_[0] +
                                  (taps[0][j] * tap_out_gain_[0] + taps[1][j] * tap_out_gain_[1]) * wet_gain_[0]);
        out_right[j] = truncate_24(fr[j] * dry_gain_[1] +
                                   (taps[2][j] * tap_out_gain_[2] + taps[3][j] * tap_out_gain_[3]) * wet_gain_[1]);
    }
    write_pos_ += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
