/*
 * Mixes both inputs to mono, filters the mix in two first-order stages and sends it through six
 * all-pass stages whose shared coefficient follows an LFO wave. convert builds the parameters and
 * LFO words from the type's ROM record, with type 1 overriding part of them from the context's
 * parameters. process keeps the filter and chain history in members that carry over between blocks
 * until reset clears them.
 */
#include "synth/mu2000/native_fx/system_phaser_flow.hpp"

#include <cmath>

#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

// The coefficient path keeps 16 bits: floor to a multiple of 2^-15.
float q16(float x) {
    // Floor goes towards minus infinity, so a tiny negative value becomes -1/32768 and not 0.
    return std::floor(32768.0f * x) / 32768.0f;
}

void fill_defaults(const system_type_record& r, system_phaser_params& p) {
    const auto& rec = r.rec;
    // Record values lie from -1 to just under 1, so the factors 2 and 4 widen the range a
    // coefficient can have: a stored 0.5 becomes 1.0 or 2.0.
    p.input_gain_l = 2 * rec[0];
    p.input_gain_r = 2 * rec[1];
    p.stage1_b1 = 2 * rec[2];
    p.stage1_a1 = 2 * rec[3];
    p.stage1_b0 = 2 * rec[4];
    p.stage2_b1 = 4 * rec[5];
    p.stage2_a1 = 4 * rec[6];
    p.stage2_b0 = 4 * rec[7];
    p.sweep_scale = rec[8];
    p.sweep_offset = rec[9];
    p.left_tap_3 = 2 * rec[10];
    p.left_tap_4 = 2 * rec[11];
    p.left_tap_5 = 2 * rec[12];
    p.feedback_tap_4 = 2 * rec[14];
    p.feedback_tap_5 = 2 * rec[15];
    p.feedback_tap_6 = 2 * rec[16];
    p.coefficient_offset = rec[17];
    p.input_to_chain = 2 * rec[19];
    p.feedback_gain = rec[20];
    p.out_l_left_tap = 4 * rec[24];
    p.out_l_feedback = 4 * rec[25];
    p.out_r_feedback = 4 * rec[28];
}

void apply_parameters(const system_block_context& context, system_phaser_params& p, effect_type_words& words) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    // process reads only wave[1], so the rate goes into that wave's control word.
    words.lfo_word[1] = with_rate_code(words.lfo_word[1], lfo_rate_code(rom, param[0]));

    const int16_t o = static_cast<int16_t>(param[2] * 258);
    p.sweep_offset = q15(o);
    // The scale takes a share of the room left above the offset. With param[2] = 64, o is 16512
    // and the room 16255; param[1] = 127 uses it all, so the two add up to 32767, just below full
    // scale.
    const uint32_t span = static_cast<uint32_t>(0x7FFF - int32_t{o}) * param[1] / 127u;
    p.sweep_scale = q15(static_cast<int16_t>(span));
    // 64 gives no feedback, 1 gives -31500 and 127 gives 31500, both within 16 bits.
    p.feedback_gain = q15(static_cast<int16_t>(param[3] * 500 - 32000));

    const system_equaliser eq = design_system_equaliser(context);
    p.stage1_a1 = eq.low_shelf[0], p.stage1_b1 = eq.low_shelf[1], p.stage1_b0 = eq.low_shelf[2];
    p.stage2_a1 = eq.high_shelf[0], p.stage2_b1 = eq.high_shelf[1], p.stage2_b0 = eq.high_shelf[2];

    const uint16_t stages = param[10];
    // The left tap sits one stage before the feedback tap: 4 and 5 for a count of 5, 5 and 6 above
    // that. feedback_tap_4 is not set here and keeps its record value.
    p.left_tap_3 = stages <= 4 ? 1.0f : 0.0f;
    p.left_tap_4 = p.feedback_tap_5 = stages == 5 ? 1.0f : 0.0f;
    p.left_tap_5 = p.feedback_tap_6 = stages > 5 ? 1.0f : 0.0f;

    const int32_t level =
        rom.u8(system_level_table + int64_t{system_level_stride} * context.system_kind + context.type_index);
    // The 16-bit cast turns bytes from 128 up negative: 64 gives 2.0, while 200 gives -1.75.
    const float gain = static_cast<float>(static_cast<int16_t>(level * 256)) / 8192.0f;
    const float inverted = static_cast<float>(static_cast<int16_t>(-level * 256)) / 8192.0f;
    if (param[11] == 5) {
        p.out_l_left_tap = 0.0f;
        p.out_l_feedback = p.out_r_feedback = gain;
    } else {
        p.out_l_left_tap = gain;
        p.out_l_feedback = 0.0f;
        p.out_r_feedback = inverted;
    }
}

}  // namespace

void system_phaser_flow::convert(const system_block_context& context, system_phaser_params& params,
                                 effect_type_words& words) {
    const system_type_record record = read_system_type_record(context);
    fill_defaults(record, params);
    write_system_lfo_words(record, words);
    if (context.type_index == 1) apply_parameters(context, params, words);
}

void system_phaser_flow::reset() {
    prev_mono_ = prev_stage1_ = prev_stage2_ = 0.0f;
    chain_ = {};
}

float system_phaser_flow::all_pass_coefficient(float w) const {
    // The curve is about the fourth power of the swept value, less an offset: l = 0.5 gives v =
    // 0.25 and then 0.0625 before the subtraction.
    const float l = truncate_24(w * params_.sweep_scale + params_.sweep_offset);
    const float v = truncate_24(q16(l) * l);
    const float u = truncate_24(q16(v) * v - params_.coefficient_offset);
    return q16(u);
}

void system_phaser_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                                 shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    const system_phaser_params& p = params_;
    const float* sweep = lfo.wave[1];
    for (int32_t j = 0; j < frames; ++j) {
        const float mono = truncate_24(in_left[j] * p.input_gain_l + in_right[j] * p.input_gain_r);
        const float h = all_pass_coefficient(sweep[j]);
        const float s1 = truncate_24(prev_stage1_ * p.stage1_a1 + (p.stage1_b0 * mono + prev_mono_ * p.stage1_b1));
        const float y = truncate_24(prev_stage2_ * p.stage2_a1 + (p.stage2_b0 * s1 + prev_stage1_ * p.stage2_b1));
        // Saved only after both stages have run, because the second stage needs the old
        // prev_stage1_ as its previous input.
        prev_mono_ = mono;
        prev_stage1_ = s1;
        prev_stage2_ = y;

        // Both tap sums read the previous sample's chain, which puts a one-sample delay in the
        // feedback loop.
        const std::array<float, 7> prev = chain_;
        const float c = truncate_24(p.left_tap_5 * prev[5] + (p.left_tap_3 * prev[3] + p.left_tap_4 * prev[4]));
        const float f =
            truncate_24(p.feedback_tap_6 * prev[6] + (p.feedback_tap_4 * prev[4] + p.feedback_tap_5 * prev[5]));
        chain_[0] = truncate_24(p.input_to_chain * y + p.feedback_gain * f);
        for (size_t k = 1; k < chain_.size(); ++k) {
            // Each stage is previous input + h * (input - previous output). The loop must go
            // upwards, as chain_[k - 1] has to be this sample's value already. With h = 0.5, an
            // impulse of 1 gives 0.5 and then 1 - 0.25 = 0.75.
            chain_[k] = truncate_24(prev[k - 1] + (h * chain_[k - 1] - h * prev[k]));
        }
        out_left[j] = truncate_24(c * p.out_l_left_tap + p.out_l_feedback * f);
        out_right[j] = truncate_24(f * p.out_r_feedback);
    }
}

}  // namespace smu2000::native_fx
