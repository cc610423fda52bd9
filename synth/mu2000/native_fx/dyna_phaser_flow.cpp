/*
 * Sends each equalised channel through six first-order all-pass stages whose shared coefficient
 * follows the input's envelope, and mixes a tap of the chain with the direct signal. convert and
 * take_params must come before process; take_params also regroups the weights by channel. In
 * process the envelope, the feedback and the stages advance together, frame by frame, and
 * envelope_ and chain_ hold their state between calls.
 */
#include "synth/mu2000/native_fx/dyna_phaser_flow.hpp"

#include <cmath>

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t dyna_phaser_variant = 54;

// The three envelope fields set here replace those of the shared mapping, so that call has to stay
// first.
void map_dyna_phaser_record(const loaded_type_table& record, dyna_phaser_params& p) {
    map_dyna_envelope_record(record, p.envelope);
    const auto& v = record.value;
    p.envelope.direct_weight = v[54];
    p.envelope.inverse_weight = v[55];
    p.envelope.inverse_ref = v[52];
    p.tap4 = {v[23] * 2, v[24] * 2};
    p.tap5 = {v[32] * 2, v[41] * 2};
    p.tap6 = {v[42] * 2, v[45] * 2};
    p.chain_input = {v[56] * 2, v[76] * 2};
    p.feedback = {v[57], v[77]};
    p.dry = {v[46] * 4, v[48] * 4};
    p.wet = {v[49] * 4, v[53] * 4};
}

std::array<float, 2> both(float v) {
    return {v, v};
}

// chain_input is not set here, so it keeps the value from the record.
void apply_dyna_phaser_parameters(const effect_block_context& context, dyna_phaser_params& p) {
    const auto& param = context.param;
    dyna_envelope_params& e = p.envelope;
    const bool louder_lowers = param[6] != 0;
    e.detect_gain =
        dyna_detect_gain(context.rom, dyna_level_table, param[0], louder_lowers ? 17103.8515625 : 21532.595703125);
    // The factor uses the whole positive range: 127 gives 32766, while 128 gives 33024 and wraps
    // negative.
    e.sweep_offset = q15(static_cast<int16_t>(param[1] * 258));
    apply_dyna_envelope_parameters(context, {4, 5, 6, 8}, e);
    // The negative weight makes the control fall below zero as the level rises: a mapped envelope
    // of 0.5 gives about -0.4985. In the other direction the signed mapping adds inverse_ref to
    // the envelope, so the control rises.
    e.direct_weight = louder_lowers ? -32672.0f / 32768.0f : 0.0f;
    e.inverse_weight = louder_lowers ? 0.0f : 32767.0f / 32768.0f;
    apply_dyna_shelves(context, e);

    const mix_gains mix = dry_wet_gains(context, param[9]);
    p.dry = both(mix.dry / 8192.0f);
    p.wet = both(mix.wet / 8192.0f);
    p.feedback = both(q15(static_cast<int16_t>(param[2] * 516 + 32512)));
    // Only stages 4 to 6 can be tapped; any other choice leaves the dry signal alone.
    p.tap4 = both(param[10] == 4 ? 1.0f : 0.0f);
    p.tap5 = both(param[10] == 5 ? 1.0f : 0.0f);
    p.tap6 = both(param[10] == 6 ? 1.0f : 0.0f);
}

}  // namespace

void dyna_phaser_flow::convert(const effect_block_context& context, dyna_phaser_params& params,
                               effect_type_words& words) {
    read_type_record_words(context, words);
    map_dyna_phaser_record(read_type_table(context), params);
    if (context.variant == dyna_phaser_variant) apply_dyna_phaser_parameters(context, params);
}

void dyna_phaser_flow::take_params(const dyna_phaser_params& params) {
    params_ = params;
    coefficients_ = make_dyna_envelope_coefficients(params.envelope);
    for (size_t c = 0; c < 2; ++c) {
        // The values are matched by position, so their order must follow the members of
        // channel_weights.
        weights_[c] = {params.tap4[c],     params.tap5[c], params.tap6[c], params.chain_input[c],
                       params.feedback[c], params.dry[c],  params.wet[c]};
    }
}

void dyna_phaser_flow::reset() {
    envelope_ = {};
    chain_ = {};
}

// The tap comes from the stage outputs of the sample before, so feedback and wet signal lag the chain by one.
void dyna_phaser_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                               float* out_left, float* out_right, int32_t frames) {
    // The envelope and both chains run in one loop on local copies of their state, stage by stage side by side,
    // so that their long serial paths overlap.
    dyna_envelope_stepper<dyna_control_mapping::signed_control> envelope(coefficients_, envelope_);
    // chain_ needs the explicit store at the end, whereas the stepper writes envelope_ back when
    // it is destroyed on return.
    std::array<chain_state, 2> s = chain_;
    std::array<float, 2> x{}, h{}, input{};
    for (int32_t k = 0; k < frames; ++k) {
        const float c = floor_to_q15_serial(envelope.step(in_left[k], in_right[k], x[0], x[1]));
        for (size_t ch = 0; ch < 2; ++ch) {
            const channel_weights& w = weights_[ch];
            // Index 0 holds the last chain input, so indexes 4 to 6 are the outputs of stages 4 to
            // 6. They must be read before the stage loop overwrites them.
            h[ch] = truncate_24_serial(w.tap6 * s[ch][6] + (w.tap4 * s[ch][4] + w.tap5 * s[ch][5]));
            input[ch] = truncate_24_serial(w.chain_input * x[ch] + w.feedback * h[ch]);
        }
        for (size_t j = 1; j <= stages; ++j) {
            for (size_t ch = 0; ch < 2; ++ch) {
                // On entry s[ch][j] is this stage's last output and s[ch][j - 1] its last input.
                // From silence, with c 0.5 and input 0.5, the stages give 0.25, 0.125 and so on
                // down to 0.0078125.
                const float output = truncate_24_serial(c * (input[ch] - s[ch][j]) + s[ch][j - 1]);
                // Stored only after the output is computed, which needs the old value; s[ch][j]
                // stays old for the next stage, whose last input it is.
                s[ch][j - 1] = input[ch];
                input[ch] = output;
            }
        }
        // The loop stores only stage inputs, so the output of the last stage has to be saved here.
        for (size_t ch = 0; ch < 2; ++ch) s[ch][stages] = input[ch];
        out_left[k] = truncate_24_serial(x[0] * weights_[0].dry + h[0] * weights_[0].wet);
        out_right[k] = truncate_24_serial(x[1] * weights_[1].dry + h[1] * weights_[1].wet);
    }
    chain_ = s;
}

}  // namespace smu2000::native_fx
