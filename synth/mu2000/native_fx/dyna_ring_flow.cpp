/*
 * Turns a stored effect record and the block's parameters into coefficients, then ring-modulates a
 * stereo signal with a table oscillator steered by the input's envelope. convert fills a parameter
 * struct, take_params installs it, and process works frame by frame: the envelope step yields two
 * equalised samples and one control value, the oscillator supplies one carrier sample, and both
 * channels are filtered, multiplied by that carrier and mixed with their unfiltered signal. Phase,
 * envelope and filter histories last between calls until reset.
 */
#include "synth/mu2000/native_fx/dyna_ring_flow.hpp"

#include <cmath>

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t dyna_ring_variant = 56;

void map_dyna_ring_record(const loaded_type_table& record, dyna_ring_params& p) {
    map_dyna_envelope_record(record, p.envelope);
    const auto& v = record.value;
    p.osc_scale = v[57] * 32768;
    p.osc_base = static_cast<int32_t>(record.word[20]);
    p.osc_gain = v[75];
    p.filter_gain = {v[58] * 2, v[76] * 2};
    // The right channel's values sit 18 places after the left's, and b0 is stored behind the other
    // four coefficients, so the left low-pass reads 63, 59, 60, 61, 62.
    p.lpf = {v[63] * 2, v[81] * 2, v[59] * 2, v[77] * 2, v[60] * 2,
             v[78] * 2, v[61] * 2, v[79] * 2, v[62] * 2, v[80] * 2};
    p.hpf = {v[68] * 2, v[86] * 2, v[64] * 2, v[82] * 2, v[65] * 2,
             v[83] * 2, v[66] * 2, v[84] * 2, v[67] * 2, v[85] * 2};
    p.dry = {v[92] * 4, v[95] * 4};
    p.wet = {v[90] * 4, v[93] * 4};
}

// With a shift of 1 the divisor is 16384 rather than 32768, so a word of 16384 becomes 1.0. The
// one filter is written to neighbouring left and right slots, the layout biquad indexes.
std::array<float, 10> both_channels(const program_rom& rom, filter_type type, uint16_t frequency) {
    std::array<int16_t, 5> c{};
    biquad_coefficients(c, rom, type, 1, frequency, unity_filter_gain, 7);
    std::array<float, 10> out{};
    for (size_t i = 0; i < c.size(); ++i) out[2 * i] = out[2 * i + 1] = c[i] / 16384.0f;
    return out;
}

// The waveform goes to the block's own coefficient area as Q15 words.
void upload_ring_wave(const effect_block_context& context, effect_type_words& words) {
    const int32_t base = words.coefficient_base;
    for (int32_t i = 0; i < dyna_ring_flow::wave_entries; ++i) {
        const int16_t word = context.rom.s16(dyna_ring_flow::ring_wave_table + 2 * int64_t{i});
        upload_entry(words, base, i, static_cast<int32_t>(static_cast<uint32_t>(int32_t{word}) << 16));
    }
}

void apply_dyna_ring_parameters(const effect_block_context& context, dyna_ring_params& p, effect_type_words& words) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    upload_ring_wave(context, words);
    // Every base is a multiple of 256, so the centre of the 257-entry cycle is 128 above it.
    p.osc_base = words.coefficient_base | 128;
    dyna_envelope_params& e = p.envelope;
    const bool louder_lowers = param[6] != 0;
    e.detect_gain =
        dyna_detect_gain(rom, dyna_level_table, param[0], louder_lowers ? 14650.974609375 : 12010.6435546875);
    e.sweep_offset = q15(static_cast<int16_t>(param[8] * 129));
    apply_dyna_envelope_parameters(context, {4, 5, 6, 8}, e);
    e.direct_weight = louder_lowers ? 0.0f : 32767.0f / 32768.0f;
    e.inverse_weight = louder_lowers ? 32767.0f / 32768.0f : 0.0f;
    apply_dyna_shelves(context, e);

    const mix_gains mix = dry_wet_gains(context, param[9]);
    p.dry = {mix.dry / 8192.0f, mix.dry / 8192.0f};
    p.wet = {mix.wet / 8192.0f, mix.wet / 8192.0f};
    p.hpf = both_channels(rom, filter_type::high_pass, param[1]);
    p.lpf = both_channels(rom, filter_type::low_pass, param[2]);
}

float biquad(const std::array<float, 10>& c, size_t channel, auto& s, float x) {
    const float y =
        truncate_24(c[8 + channel] * s.y2 +
                    (c[6 + channel] * s.y1 + (c[4 + channel] * s.x2 + (c[channel] * x + c[2 + channel] * s.x1))));
    s.x2 = s.x1;
    s.x1 = x;
    s.y2 = s.y1;
    s.y1 = y;
    return y;
}

// The phase is a 24-bit two's-complement word: it wraps from 2^23 - 1 to -2^23.
int32_t wrap_24(int64_t phase) {
    // For example 0x800000 flips to 0 and ends at -8388608, while 0x7FFFFF comes back unchanged.
    return static_cast<int32_t>(((phase & 0xFFFFFF) ^ 0x800000) - 0x800000);
}

}  // namespace

// The record goes in first and the parameters overwrite part of it; osc_scale, osc_gain and
// filter_gain keep the record's values even for the variant handled here.
void dyna_ring_flow::convert(const effect_block_context& context, dyna_ring_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    map_dyna_ring_record(read_type_table(context), params);
    if (context.variant == dyna_ring_variant) apply_dyna_ring_parameters(context, params, words);
}

void dyna_ring_flow::take_params(const dyna_ring_params& params) {
    params_ = params;
    coefficients_ = make_dyna_envelope_coefficients(params.envelope);
}

void dyna_ring_flow::reset() {
    envelope_ = {};
    phase_ = 0;
    lpf_ = {};
    hpf_ = {};
}

// The control is the phase step: c gives c x 22050 Hz at the 44100 Hz rate.
float dyna_ring_flow::oscillator(shared_memory_view shared_memory, float control) {
    // With a scale of 128, the lowest phase reads entry 0 and the highest lies just below entry
    // 256. Interpolation also reads i + 1, which is why the cycle has a 257th entry.
    const float g = static_cast<float>(phase_) * step_24 * params_.osc_scale + static_cast<float>(params_.osc_base);
    const float whole = std::floor(g);
    const int64_t i = saturating_int32(whole);
    const float a = shared_memory.read(i);
    const float s = a + (shared_memory.read(i + 1) - a) * (g - whole);
    // The phase moves after the read, so a new control is first heard one frame later. A control
    // of 0.5 adds a quarter of the 2^24 range, giving a cycle of four frames. Double precision
    // keeps the sum from being rounded to a float.
    phase_ = wrap_24(saturating_int32(std::trunc(double{control} * scale_24 + phase_)));
    return floor_to_q15(truncate_24(truncate_24(s) * params_.osc_gain));
}

// The envelope, the oscillator and both channels' filters run in one loop on local copies of the filter state, so
// that their recurrences overlap.
void dyna_ring_flow::process(const float* in_left, const float* in_right, const effect_lfo_set&,
                             shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) {
    const dyna_ring_params& p = params_;
    dyna_envelope_stepper<dyna_control_mapping::unipolar> envelope(coefficients_, envelope_);
    std::array<biquad_state, 2> lpf = lpf_, hpf = hpf_;
    for (int32_t k = 0; k < frames; ++k) {
        std::array<float, 2> eq{};
        // Must run once per frame, ahead of the channel loop: it fills eq and advances the shared
        // phase, so a call per channel would double the carrier's pitch.
        const float mod = oscillator(shared_memory, envelope.step(in_left[k], in_right[k], eq[0], eq[1]));
        std::array<float, 2> out{};
        for (size_t ch = 0; ch < 2; ++ch) {
            const float x = truncate_24(p.filter_gain[ch] * eq[ch]);
            const float y = biquad(p.lpf, ch, lpf[ch], x);
            const float z = biquad(p.hpf, ch, hpf[ch], y);
            // The dry part is x, taken after the equaliser and filter gain but before the two
            // filters.
            out[ch] = truncate_24(p.dry[ch] * x + (mod * z) * p.wet[ch]);
        }
        out_left[k] = out[0];
        out_right[k] = out[1];
    }
    lpf_ = lpf;
    hpf_ = hpf;
}

}  // namespace smu2000::native_fx
