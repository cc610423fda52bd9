/*
 * Runs a stereo phaser and builds its coefficients from a type's record and parameters. convert
 * loads the record into every field first; variants 38 and 39 then overwrite what their parameters
 * govern, so the order of those steps matters. take_params hands the results to the input filters,
 * and process filters a block, works out both coefficient sweeps and then steps the two all-pass
 * chains frame by frame. The chains cannot run as whole blocks, because each frame's chain input
 * uses stage outputs left by the frame before.
 */
#include "synth/mu2000/native_fx/phaser_flow.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/tempo_rate.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

// Keeps the low 16 bits and reads them as signed, so unsigned sums wrap into negative values:
// 33536 becomes -32000, about -0.977.
float low16_q15(uint32_t v) {
    return q15(static_cast<int16_t>(static_cast<uint16_t>(v)));
}

// floor(x x 32768) / 32768 for a 24-bit word x, without a library call so that the sweep loops vectorise.
float quant15(float x) {
    const float v = x * 32768.0f;
    const auto t = static_cast<float>(static_cast<int32_t>(v));
    // The cast rounds toward zero, which lies above a negative fraction: -2.5 gives -2, and the
    // step down makes it the floor, -3.
    return (t > v ? t - 1.0f : t) / 32768.0f;
}

// The factors 1, 2 and 4 belong to the record's slots. The variant routines write finished gains
// such as 1.0 into the same fields, so those must not be scaled again.
void load_phaser_record(const loaded_type_table& t, phaser_params& p) {
    const auto& rec = t.value;
    p.input_gain = {2 * rec[3], 2 * rec[12]};
    p.stage_a_b1 = {2 * rec[4], 2 * rec[13]};
    p.stage_a_a1 = {2 * rec[5], 2 * rec[14]};
    p.stage_a_b0 = {2 * rec[6], 2 * rec[15]};
    p.stage_c_b1 = {4 * rec[7], 4 * rec[16]};
    p.stage_c_a1 = {4 * rec[8], 4 * rec[17]};
    p.stage_c_b0 = {4 * rec[9], 4 * rec[18]};
    p.sweep_phase = rec[11];
    p.sweep_gain = {rec[19], rec[21]};
    p.sweep_offset = {rec[20], rec[22]};
    // Index i stands for stage i + 2, as process pairs tap i with y[i + 1].
    for (size_t i = 0; i < 5; ++i) {
        p.tap_left[i] = 2 * rec[23 + i];
        p.tap_right[i] = 2 * rec[30 + i];
    }
    p.coef_offset = {rec[35], rec[41]};
    p.mix_p1 = 2 * rec[37];
    p.mix_p2 = 2 * rec[38];
    p.mix_r1 = 2 * rec[39];
    p.mix_r5 = 2 * rec[40];
    p.in_l_fl = 2 * rec[43];
    p.in_l_fr = 2 * rec[44];
    p.in_l_p1 = rec[45];
    p.in_l_p2 = rec[46];
    p.in_r_fr = 2 * rec[65];
    p.in_r_p2 = rec[66];
    p.in_r_p1 = rec[67];
    p.dry_gain = {4 * rec[86], 4 * rec[88]};
    p.wet_gain = {4 * rec[87], 4 * rec[89]};
}

struct manual_depth {
    float offset = 0;
    float gain = 0;
};

// Manual sets where the sweep starts, depth how much of the remaining range it covers.
manual_depth manual_and_depth(uint16_t manual, uint16_t depth, uint32_t manual_scale) {
    // Manual 64 with a scale of 258 gives 16512, which leaves a span of 16255; depth 64 then takes
    // 16255 x 64 / 127 = 8191 of it. For depths up to 127 and a product that stays within 32767,
    // offset plus gain never passes 32767 / 32768.
    const auto m = static_cast<int16_t>(static_cast<uint16_t>(uint32_t{manual} * manual_scale));
    const uint32_t span = static_cast<uint32_t>(0x7fff - int32_t{m});
    return {q15(m), low16_q15(span * depth / 127u)};
}

// The parameter is centred on 64, which gives no feedback; 1 gives -31500 and 127 gives 31500,
// about 0.961 either way. Values below 64 wrap the unsigned subtraction, and low16_q15 turns them
// negative.
float feedback_of(uint16_t p) {
    return low16_q15(uint32_t{p} * 500u - 32000u);
}

// A gain word of 8192 is unity, since 8192 x 4 / 32768 = 1.
void set_levels(phaser_params& p, const mix_gains& gains) {
    const float dry = float(gains.dry) * 4.0f / 32768.0f;
    const float wet = float(gains.wet) * 4.0f / 32768.0f;
    p.dry_gain = {dry, dry};
    p.wet_gain = {wet, wet};
}

// Both chains sweep alike, and the right tap sum p2 feeds back into the left chain. Gains not set
// here, such as in_l_p1 and in_r_p2, keep the record's values.
void phaser_variant_38(const effect_block_context& context, phaser_params& p, effect_type_words& words) {
    const auto& param = context.param;
    words.lfo_word[0] = with_rate_code(words.lfo_word[0], lfo_rate_code(context.rom, param[0] & 0xFF));
    const manual_depth md = manual_and_depth(param[2], param[1], 258);
    p.sweep_offset = {md.offset, md.offset};
    p.sweep_gain = {md.gain, md.gain};
    p.in_l_p2 = feedback_of(param[3]);
    const int32_t a = param[10];
    // Picks the left tap: values below 5 give stage 2, 5 to 8 give stages 3 to 6, and 9 to 12 run
    // through stages 3 to 6 again, this time with the right tap at stage 6. From 13 on no left tap
    // matches and p1 is zero.
    const int32_t h = a < 5 ? 0 : a < 9 ? a - 4 : a - 8;
    for (int32_t i = 0; i < 5; ++i) p.tap_left[size_t(i)] = i == h ? 1.0f : 0.0f;
    p.tap_right = a < 9 ? std::array<float, 5>{1, 0, 0, 0, 0} : std::array<float, 5>{0, 0, 0, 0, 1};
    const bool inverted = param[11] != 0;
    // When inverted, the mix takes the right chain one stage earlier than its tap: stage 1 in
    // place of stage 2, or stage 5 in place of stage 6.
    p.mix_p2 = inverted ? 0.0f : 1.0f;
    p.mix_r1 = inverted && a < 9 ? 1.0f : 0.0f;
    p.mix_r5 = inverted && a >= 9 ? 1.0f : 0.0f;
    const mix_gains gains = dry_wet_gains(context, param[9]);
    set_levels(p, gains);
    if (inverted) {
        // Negates within 16 bits, so 8192 becomes -8192 and the right wet gain -1.0. The left wet
        // gain keeps its sign.
        const auto negated = static_cast<uint16_t>(0u - static_cast<uint16_t>(gains.wet));
        p.wet_gain[1] = float(static_cast<int16_t>(negated)) * 4.0f / 32768.0f;
    }
}

uint8_t tempo_or_table_rate(const effect_block_context& context) {
    const uint16_t p1 = context.param[0];
    if (context.type_index != 6) return lfo_rate_code(context.rom, p1 & 0xFF);
    const float f = tempo_note(context.rom, p1);
    // Works out to 48 / f, so an f of 24 gives 2.0. Each division rounds on its own, so folding
    // them into one could change the last bit.
    const float r = 960.0f / (f + f) / 10.0f;
    return static_cast<uint8_t>(static_cast<uint32_t>(saturating_int32(tempo_rate_code(r))));
}

void phaser_variant_39(const effect_block_context& context, phaser_params& p, effect_type_words& words) {
    const auto& param = context.param;
    words.lfo_word[0] = with_rate_code(words.lfo_word[0], tempo_or_table_rate(context));
    const manual_depth left = manual_and_depth(param[2], param[1], 258);
    // The smaller scale starts the right sweep lower than the left: manual 64 gives 15488 against
    // 16512.
    const manual_depth right = manual_and_depth(param[2], param[1], 242);
    p.sweep_offset = {left.offset, right.offset};
    p.sweep_gain = {left.gain, right.gain};
    // Each chain feeds back its own tap sum, p1 on the left and p2 on the right; the cross gains
    // in_l_p2 and in_r_p1 stay as the record has them.
    p.in_l_p1 = p.in_r_p2 = feedback_of(param[3]);
    const int32_t a = param[10];
    // Values 2 to 6 name the tapped stage directly. Any other value clears all taps, which removes
    // p1 and p2 and with them the right channel's wet signal.
    for (int32_t i = 0; i < 5; ++i) p.tap_left[size_t(i)] = p.tap_right[size_t(i)] = a - 2 == i ? 1.0f : 0.0f;
    // 64 gives 65536, which wraps to a phase of 0; 4 gives -32760 and 124 gives 32760, close to
    // either end of the range.
    p.sweep_phase = low16_q15((param[12] & 0xFFu) * 546u + 30592u);
    set_levels(p, dry_wet_gains(context, param[9]));
}

void redesign_input_stages(const effect_block_context& context, phaser_params& p) {
    const auto& param = context.param;
    std::array<float, 3> a{}, c{};
    first_order_coefficients(a, context.rom, filter_type::first_order_low_shelf, 1, param[5], param[6]);
    first_order_coefficients(c, context.rom, filter_type::first_order_high_shelf, 2, param[7], param[8]);
    // The design results are read in the order a1, b1, b0, whereas take_params passes b0, b1, a1
    // to the filters.
    p.stage_a_a1 = {a[0], a[0]};
    p.stage_a_b1 = {a[1], a[1]};
    p.stage_a_b0 = {a[2], a[2]};
    p.stage_c_a1 = {c[0], c[0]};
    p.stage_c_b1 = {c[1], c[1]};
    p.stage_c_b0 = {c[2], c[2]};
}

}  // namespace

void phaser_flow::convert(const effect_block_context& context, phaser_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_phaser_record(read_type_table(context), params);
    if (context.variant == 38) {
        phaser_variant_38(context, params, words);
    } else if (context.variant == 39) {
        phaser_variant_39(context, params, words);
    } else {
        // Other variants keep the record's input filters as well, so the redesign below must not
        // run for them.
        return;
    }
    redesign_input_stages(context, params);
}

// Leaves the all-pass chains as they are, so new settings act on the running signal; only reset
// silences them.
void phaser_flow::take_params(const phaser_params& params) {
    params_ = params;
    for (size_t ch = 0; ch < 2; ++ch) {
        input_stage_[ch].stage_a = {params.stage_a_b0[ch], params.stage_a_b1[ch], params.stage_a_a1[ch]};
        input_stage_[ch].stage_c = {params.stage_c_b0[ch], params.stage_c_b1[ch], params.stage_c_a1[ch]};
        input_stage_[ch].biquad_on = false;
    }
}

void phaser_flow::reset() {
    for (filter_chain& stage : input_stage_) stage.clear_history();
    allpass_left_ = {};
    allpass_right_ = {};
}

// Raises the rectified, offset sweep to its fourth power by squaring twice, with one factor of
// each square cut to 15 fraction bits. A scaled wave of 0.25 and an offset of 0.5 give 0.75, then
// 0.5625, then about 0.3164 before coef_offset is taken off.
float phaser_flow::left_coefficient(float w) const {
    const float x1 = truncate_24(std::abs(truncate_24(w * params_.sweep_gain[0])) + params_.sweep_offset[0]);
    const float x2 = truncate_24(quant15(x1) * x1);
    return quant15(truncate_24(quant15(x2) * x2 - params_.coef_offset[0]));
}

// The right sweep is the waveform moved by the phase and folded back into -1 to 1.
float phaser_flow::right_coefficient(float w) const {
    float s = w + params_.sweep_phase;
    // Folding has to come before the gain and the register clamp, which would hold the sum at the
    // limit instead of wrapping it. A wave of 0.75 with a phase of 0.5 gives 1.25, which folds to
    // -0.75.
    s = (s - 2.0f * std::floor((s + 1.0f) * 0.5f)) * params_.sweep_gain[1];
    const float x1 = truncate_24(std::abs(truncate_24(s)) + params_.sweep_offset[1]);
    const float x2 = truncate_24(quant15(x1) * x1);
    return quant15(truncate_24(quant15(x2) * x2 - params_.coef_offset[1]));
}

// Each stage computes its old input + c x (new input - old output). With c at 0 a stage is a plain
// one-sample delay.
void phaser_flow::run_chain(all_pass_chain& chain, float c, float input) {
    float z = input;
    float previous = chain.x;
    for (float& y : chain.y) {
        const float next = truncate_24(previous + (c * z - c * y));
        // A stage's old output is the next stage's old input, so it has to be saved before it is
        // overwritten. That is why the chain stores only one input besides the six outputs.
        previous = y;
        y = next;
        z = next;
    }
    chain.x = input;
}

void phaser_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo, shared_memory_view,
                          float* out_left, float* out_right, int32_t frames) {
    // The local buffers hold max_block_frames, so frames beyond that are neither processed nor
    // written.
    frames = std::min(frames, max_block_frames);
    const auto& p = params_;
    float fl[max_block_frames], fr[max_block_frames];
    // Both inputs are read in full here, before any output is written, so the output buffers may
    // be the input buffers.
    run_filter_chain_pair(input_stage_, p.input_gain, in_left, in_right, fl, fr, frames);
    // The sweep coefficients depend on the waveform alone: computed for the whole call before the chains.
    const float* wave = lfo.wave[0];
    float cl[max_block_frames], cr[max_block_frames];
    for (int32_t j = 0; j < frames; ++j) cl[j] = left_coefficient(wave[j]);
    for (int32_t j = 0; j < frames; ++j) cr[j] = right_coefficient(wave[j]);
    for (int32_t j = 0; j < frames; ++j) {
        // These still hold the previous frame's outputs, since run_chain comes later in the loop.
        // Feedback and wet signal therefore both lag by one frame, and moving the chain calls up
        // would change the sound.
        const auto& yl = allpass_left_.y;
        const auto& yr = allpass_right_.y;
        const float p1 = truncate_24(
            (((p.tap_left[0] * yl[1] + p.tap_left[1] * yl[2]) + p.tap_left[2] * yl[3]) + p.tap_left[3] * yl[4]) +
            p.tap_left[4] * yl[5]);
        const float p2 = truncate_24(
            (((p.tap_right[0] * yr[1] + p.tap_right[1] * yr[2]) + p.tap_right[2] * yr[3]) + p.tap_right[3] * yr[4]) +
            p.tap_right[4] * yr[5]);
        const float m = truncate_24(((p.mix_p1 * p1 + p.mix_p2 * p2) + p.mix_r1 * yr[0]) + p.mix_r5 * yr[4]);
        const float xl = truncate_24(((p.in_l_fl * fl[j] + p.in_l_fr * fr[j]) + p.in_l_p1 * p1) + p.in_l_p2 * p2);
        const float xr = truncate_24((p.in_r_fr * fr[j] + p.in_r_p2 * p2) + p.in_r_p1 * p1);
        run_chain(allpass_left_, cl[j], xl);
        run_chain(allpass_right_, cr[j], xr);
        // The left wet signal is the mix m, which can hold both chains; the right one is the right
        // tap sum alone.
        out_left[j] = truncate_24(p.dry_gain[0] * fl[j] + p.wet_gain[0] * m);
        out_right[j] = truncate_24(p.dry_gain[1] * fr[j] + p.wet_gain[1] * p2);
    }
}

}  // namespace smu2000::native_fx
