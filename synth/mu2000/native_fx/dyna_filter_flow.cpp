/*
 * Runs a stereo resonant filter whose frequency, damping and smoothing follow the level of its own
 * input. convert fills the parameters from the type record and, for one variant, from the block's
 * parameters; take_params must run before process, since it derives the envelope coefficients.
 * process makes three passes over a call: the envelope yields equalised input and one control per
 * frame, set_coefficients turns the controls into filter coefficients, and the recurrence then
 * runs both channels. envelope_ and filter_ carry the state from call to call until reset clears
 * them.
 */
#include "synth/mu2000/native_fx/dyna_filter_flow.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t dyna_filter_variant = 55;
constexpr uint32_t dyna_damping_table = 1627092;

// The shared mapping has to run first, because the two envelope weights set after it replace what
// it stored.
void map_dyna_filter_record(const loaded_type_table& record, dyna_filter_params& p) {
    map_dyna_envelope_record(record, p.envelope);
    const auto& v = record.value;
    p.envelope.direct_weight = v[56];
    p.envelope.inverse_weight = v[57];
    p.damping_slope = v[60];
    p.damping = v[63];
    p.damping_offset = v[45];
    p.freq_curve = v[67];
    p.band_leak = v[81] * 4;
    p.smooth_curve = v[85];
    p.tap_x = {v[75], v[76]};
    p.tap_h = {v[23], v[48]};
    p.tap_l = {v[24], v[49]};
    p.tap_m = {v[58], v[61]};
    p.tap_o = {v[59], v[62]};
    p.tap_p = {v[65], v[69]};
    p.tap_r = {v[66], v[70]};
}

// Parameter 1 picks the node that is heard: 1 p, 2 r, 3 l, 4 m, 5 h, anything else o.
std::array<float, 2>& heard_node(dyna_filter_params& p, uint16_t choice) {
    const std::array<std::array<float, 2>*, 5> nodes = {&p.tap_p, &p.tap_r, &p.tap_l, &p.tap_m, &p.tap_h};
    // Choice 0 wraps to 65535, so the one comparison below sends both it and choices above 5 to
    // tap_o; choice 3 gives index 2, tap_l.
    const auto index = static_cast<uint16_t>(choice - 1);
    return index <= 4 ? *nodes[index] : p.tap_o;
}

// Overrides the record's values with the block's. damping_offset, freq_curve, band_leak and
// smooth_curve are not touched and stay as the record set them.
void apply_dyna_filter_parameters(const effect_block_context& context, dyna_filter_params& p) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    dyna_envelope_params& e = p.envelope;
    const bool louder_lowers = param[7] != 0;
    e.detect_gain = dyna_detect_gain(rom, dyna_level_table, param[1], louder_lowers ? 17103.8515625 : 9521.9521484375);
    // The product has to fit a signed 16-bit word: 127 gives 16383 and 254 gives 32766, but 255
    // gives 32895, which wraps to -32641.
    e.sweep_offset = q15(static_cast<int16_t>(param[2] * 129));
    p.damping = q15(rom.s16(dyna_damping_table + 2 * int64_t{param[3]}));
    apply_dyna_envelope_parameters(context, {5, 6, 7, 9}, e);
    // One weight is zero, so the control is either the mapped envelope or its inversion, which
    // falls as the input gets louder.
    e.direct_weight = louder_lowers ? 0.0f : 32767.0f / 32768.0f;
    e.inverse_weight = louder_lowers ? 32767.0f / 32768.0f : 0.0f;
    apply_dyna_shelves(context, e);
    // With node l or h heard, the damping ignores the control. For the other nodes its scale falls
    // with the control, to 0.95 at control 0.5.
    p.damping_slope = (param[0] == 3 || param[0] == 5) ? 0.0f : -3277.0f / 32768.0f;

    const mix_gains mix = dry_wet_gains(context, param[9]);
    // Tap weights are a quarter of the final gain, which heard restores with its factor of 4: a
    // mix value of 8192 becomes 0.25 here and 1 at the output.
    p.tap_x = {mix.dry / 32768.0f, mix.dry / 32768.0f};
    // Clearing the nodes first keeps the record's taps from sounding beside the chosen one.
    p.tap_h = p.tap_l = p.tap_m = p.tap_o = p.tap_p = p.tap_r = {};
    heard_node(p, param[0]) = {mix.wet / 32768.0f, mix.wet / 32768.0f};
}

}  // namespace

void dyna_filter_flow::convert(const effect_block_context& context, dyna_filter_params& params,
                               effect_type_words& words) {
    read_type_record_words(context, words);
    map_dyna_filter_record(read_type_table(context), params);
    if (context.variant == dyna_filter_variant) apply_dyna_filter_parameters(context, params);
}

void dyna_filter_flow::take_params(const dyna_filter_params& params) {
    params_ = params;
    coefficients_ = make_dyna_envelope_coefficients(params.envelope);
}

void dyna_filter_flow::reset() {
    envelope_ = {};
    filter_ = {};
}

// A loop of independent frames: it vectorises in the packed steps.
template <class Steps>
void dyna_filter_flow::set_coefficients(const float* control, coefficients& k, int32_t frames) const {
    const dyna_filter_params& p = params_;
    for (size_t n = 0; n < size_t(frames); ++n) {
        const float c = control[n];
        const float a = Steps::truncate(Steps::truncate(p.damping_slope * c + 1.0f) * p.damping + p.damping_offset);
        const float c2 = Steps::truncate(Steps::floor_q15(c) * c);
        const float bend = Steps::floor_q15(Steps::truncate(Steps::truncate(-2.0f * a) * p.freq_curve));
        // The square of the control bends the frequency curve: with a at -0.25, freq_curve 0.5 and
        // control 0.5, bend is 0.25 and w is 0.0625 + 0.5 = 0.5625.
        const float w = Steps::unipolar(bend * c2 + c);
        k.k1[n] = Steps::floor_q15(w);
        // Apart from truncation and clamping this is a itself, but each step of the detour through
        // w truncates, so dropping it can change the last bits.
        k.k2[n] = Steps::floor_q15(Steps::truncate(Steps::truncate(a - w) + w));
        // The factor of 4 opens the smoothers early: with smooth_curve 0, control 0.1 gives 0.4,
        // and from 0.25 up the clamp holds.
        k.k3[n] = Steps::floor_q15(Steps::unipolar((c2 * p.smooth_curve + c) * 4.0f));
    }
}

// The output from the state the sample before left. A zero tap adds exactly nothing to a 24-bit sum, so the nodes
// that are not heard are left out; that changes no sample.
float dyna_filter_flow::heard(size_t ch, const filter_state& f) const {
    const dyna_filter_params& p = params_;
    const auto add = [](float tap, float node, float s) {
        return tap == 0.0f ? s : truncate_24_serial(tap * node + s);
    };
    float s = truncate_24_serial(p.tap_x[ch] * f.x);
    s = add(p.tap_h[ch], f.h, s);
    s = add(p.tap_l[ch], f.l, s);
    s = add(p.tap_m[ch], f.m, s);
    s = add(p.tap_o[ch], f.o, s);
    s = add(p.tap_p[ch], f.p, s);
    return truncate_24_serial((p.tap_r[ch] * f.r + s) * 4.0f);
}

// Each output comes from the state the sample before left, so the filter lags its input by one sample. The envelope
// and the coefficients it sets run first over the call; then both channels' filters side by side on local copies of
// their state, so that the two recurrences overlap.
void dyna_filter_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&, shared_memory_view,
                               float* out_left, float* out_right, int32_t frames) {
    // Left uninitialised, as only the first frames entries are written and read; frames must not
    // exceed max_block_frames.
    std::array<float, max_block_frames> eq_left, eq_right, control;
    {
        // The stepper stores its state into envelope_ only when this scope ends.
        dyna_envelope_stepper<dyna_control_mapping::unipolar> envelope(coefficients_, envelope_);
        for (size_t n = 0; n < size_t(frames); ++n) {
            control[n] = envelope.step(in_left[n], in_right[n], eq_left[n], eq_right[n]);
        }
    }
    coefficients k;
    if (frames < packed_min_frames) {
        set_coefficients<plain_steps>(control.data(), k, frames);
    } else {
        set_coefficients<packed_steps>(control.data(), k, frames);
    }
    std::array<filter_state, 2> f = filter_;
    const std::array<const float*, 2> eq = {eq_left.data(), eq_right.data()};
    const float band_leak = params_.band_leak;
    for (int32_t j = 0; j < frames; ++j) {
        const size_t n = size_t(j);
        std::array<float, 2> out{};
        for (size_t ch = 0; ch < 2; ++ch) {
            filter_state& s = f[ch];
            out[ch] = heard(ch, s);
            s.x = eq[ch][n];
            // The order matters: h uses the old m and l the old o, while o, p and r use values
            // just made. From silence, x 0.5 with k1 0.125 gives h and l 0.5, m 0.25 and o
            // 0.03125.
            s.h = truncate_24_serial(k.k2[n] * s.m + s.x);
            s.l = truncate_24_serial(s.h - s.o);
            s.m = truncate_24_serial(k.k1[n] * 4.0f * s.l + band_leak * s.m);
            s.o = truncate_24_serial(k.k1[n] * s.m + s.o);
            // k3 is below 1, so each smoother moves part of the way to its input, and holds still
            // at 0.
            s.p = s.p + (s.o - s.p) * k.k3[n];
            s.r = s.r + (s.p - s.r) * k.k3[n];
        }
        out_left[j] = out[0];
        out_right[j] = out[1];
    }
    filter_ = f;
}

}  // namespace smu2000::native_fx
