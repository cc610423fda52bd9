/*
 * Turns effect parameters into ring modulator settings and runs the signal block by block. convert
 * loads the type record, then overrides part of it from the parameters and ROM tables, and uploads
 * the carrier wave through the type words. process filters both channels, writes the oscillator
 * into a delay, reads that delay at a swept position, and multiplies the result with each
 * band-limited channel. The oscillator, its delay and the sweep are shared by both channels, while
 * the filter histories are kept per channel.
 */
#include "synth/mu2000/native_fx/ring_mod_flow.hpp"

#include <cmath>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t ring_mod_variant = 62;
constexpr uint32_t ring_wave_table = 1672622;
constexpr int32_t ring_wave_entries = 257;
constexpr uint32_t osc_step_low = 1621820;
constexpr uint32_t osc_step_high = 1621852;
constexpr uint32_t memory_mask = ring_mod_flow::memory_size - 1;

using record_values = std::array<float, 96>;
using record_words = std::array<uint32_t, 32>;

// Each index triple is in the order b0, b1, a1, which differs from the ascending order of the
// record slots.
stereo_first_order first_order_of(const record_values& v, std::array<size_t, 3> left, std::array<size_t, 3> right,
                                  float scale) {
    stereo_first_order f;
    f.b0 = {v[left[0]] * scale, v[right[0]] * scale};
    f.b1 = {v[left[1]] * scale, v[right[1]] * scale};
    f.a1 = {v[left[2]] * scale, v[right[2]] * scale};
    return f;
}

void map_ring_mod_record(ring_mod_params& p, const record_values& v, const record_words& w) {
    p.input_gain = {2 * v[1], 2 * v[12]};
    p.shelf_lo = first_order_of(v, {4, 2, 3}, {15, 13, 14}, 2);
    p.shelf_hi = first_order_of(v, {7, 5, 6}, {18, 16, 17}, 4);
    p.eq_out_gain = {2 * v[23], 2 * v[42]};
    p.lp.b0 = {4 * v[28], 4 * v[47]};
    p.lp.b1 = {4 * v[24], 4 * v[43]};
    p.lp.b2 = {4 * v[25], 4 * v[44]};
    p.lp.a1 = {4 * v[26], 4 * v[45]};
    p.lp.a2 = {4 * v[27], 4 * v[46]};
    p.hp = first_order_of(v, {33, 29, 31}, {52, 48, 50}, 4);
    p.carrier_gain = {16 * v[38], 16 * v[57]};
    p.osc_step = v[9];
    p.osc_table_scale = v[0];
    p.lfo_depth = v[19];
    p.lfo_smooth = {v[22], v[20], v[21]};
    p.osc_table_centre = static_cast<int32_t>(w[1]);
    // The difference of two 16-bit addresses is taken modulo 65536, so wrapped addresses still
    // give the distance: 0x0010 - 0xF010 gives 0x1000, or 4096 samples.
    p.osc_delay = static_cast<int32_t>((w[14] - w[5]) & 0xFFFF);
    // Turns a fraction into samples, because process adds the product of this depth and the
    // smoothed LFO directly to the delay.
    p.vibrato_depth = 32768 * v[39];
    p.mod = {v[62], v[60], v[61]};
    p.wet = {4 * v[70], 4 * v[72]};
    p.dry = {4 * v[71], 4 * v[73]};
}

// A coefficient from a ROM frequency term that makes it infinite or NaN (K = -1, a NaN float) becomes 0.
float finite_or_zero(double x) {
    return std::isfinite(x) ? static_cast<float>(x) : 0.0f;
}

void convert_ring_mod(const effect_block_context& context, ring_mod_params& p, effect_type_words& words) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    const int32_t base = coefficient_base_for(context.selector, context.block_class);
    // 257 entries bound 256 intervals, so interpolation between k and k + 1 still has an upper
    // neighbour in the last one. Each 16-bit entry goes into the upper half of its 32-bit word.
    for (int32_t i = 0; i < ring_wave_entries; ++i) {
        const int16_t entry = rom.s16(ring_wave_table + 2 * int64_t{i});
        upload_entry(words, base, i, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(entry)) << 16));
    }
    // When base has bit 7 clear, phase 0 lands on entry 128, the middle of entries 0 to 256.
    p.osc_table_centre = base | 0x80;
    p.osc_delay = 4096;
    // param[0] picks a low and a high step, and param[1] interpolates between them, reaching the
    // high one at 127. With h = 100, h2 = 354 and param[1] = 64 the step is 100 + 254 * 64 / 127 =
    // 228.
    const int64_t h = rom.s16(osc_step_low + 2 * int64_t{param[0]});
    const int64_t h2 = rom.s16(osc_step_high + 2 * int64_t{param[0]});
    // The span times a parameter of up to 65535 needs more than 32 bits.
    p.osc_step = q15_scaled(static_cast<int32_t>(h + (h2 - h) * param[1] / 127), 1.0f);
    // Bits 10 and 11 are cleared before the new choice goes in, so no earlier setting survives;
    // bit 10 is set only when param[2] is 0.
    const uint16_t shape = param[2] == 0 ? 0x0400 : 0x0000;
    const uint16_t word = static_cast<uint16_t>((words.lfo_word[1] & ~0x0C00u) | shape);
    words.lfo_word[1] = with_rate_code(word, lfo_rate_code(rom, param[4]));
    p.lfo_depth = q15_scaled(32 * int32_t{param[3]}, 1.0f);
    const double k = rom.f32(eq_frequency_table + 4 * 6);
    // b0 and b1 are both K / (K + 1) and a1 is (1 - K) / (K + 1), each rounded down to a multiple
    // of 1/32768. K = 0.25 gives 0.2 and 0.6 before rounding.
    const float b = finite_or_zero(std::floor(32768.0 * k / (k + 1)) / 32768.0);
    p.lfo_smooth = {b, b, finite_or_zero(std::floor(32768.0 * (1 - k) / (k + 1)) / 32768.0)};
    // The first-order design comes back as a biquad, of which only b0, b1 and a1 are kept.
    const biquad_section hp = scaled_biquad(rom, filter_type::first_order_high_pass, 2, param[5], 64, 7);
    p.hp.set_both({hp.b0, hp.b1, hp.a1});
    p.lp.set_both(scaled_biquad(rom, filter_type::low_pass, 2, param[6], 64, 7));
    p.shelf_lo.set_both(scaled_first_order(rom, filter_type::first_order_low_shelf, 1, param[12], param[13]));
    p.shelf_hi.set_both(scaled_first_order(rom, filter_type::first_order_high_shelf, 2, param[14], param[15]));
    const mix_gains gains = dry_wet_gains(context, param[9]);
    p.wet.fill(4.0f * gains.wet / 32768.0f);
    p.dry.fill(4.0f * gains.dry / 32768.0f);
}

// Rounds towards minus infinity in steps of 1/32768, so a tiny negative value becomes -1/32768 and
// not 0.
float floor15(float v) {
    return std::floor(32768.0f * v) / 32768.0f;
}

}  // namespace

void ring_mod_flow::convert(const effect_block_context& context, ring_mod_params& params, effect_type_words& words) {
    // The words must be read first, because the converter edits lfo_word[1] in place. The record
    // must be loaded before the converter too, since fields such as osc_table_scale and
    // carrier_gain come only from it.
    read_type_record_words(context, words);
    load_type_table(context, params, map_ring_mod_record);
    if (context.variant == ring_mod_variant) convert_ring_mod(context, params, words);
}

void ring_mod_flow::reset() {
    channel_ = {};
    lfo_smooth_ = mod_ = {};
    osc_phase_ = 0;
    write_position_ = 0;
    memory_.zero();
}

// Writes two signals per frame: dry is taken after the two shelves, and carrier is that same dry
// signal after the low-pass, the high-pass and its own gain.
void ring_mod_flow::run_channel(size_t c, const float* in, float* dry, float* carrier, int32_t frames) {
    const ring_mod_params& p = params_;
    channel_state& s = channel_[c];
    const first_order_stage lo = p.shelf_lo.channel(c), hi = p.shelf_hi.channel(c), hp = p.hp.channel(c);
    const biquad_section lp = p.lp.channel(c);
    for (int32_t j = 0; j < frames; ++j) {
        float x = truncate_24(in[j] * p.input_gain[c]);
        x = run_first_order(hi, s.shelf_hi, run_first_order(lo, s.shelf_lo, x));
        dry[j] = truncate_24(x * p.eq_out_gain[c]);
        const float w = run_first_order(hp, s.hp, run_biquad(lp, s.lp, dry[j]));
        carrier[j] = truncate_24(w * p.carrier_gain[c]);
    }
}

void ring_mod_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                            shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) {
    const ring_mod_params& p = params_;
    std::array<float, max_block_frames> dry_left{}, dry_right{}, carrier_left{}, carrier_right{}, v{};
    run_channel(0, in_left, dry_left.data(), carrier_left.data(), frames);
    run_channel(1, in_right, dry_right.data(), carrier_right.data(), frames);
    // Scales the step to 24-bit phase units. It is held in 64 bits so that adding it to the phase
    // can't overflow before the mask is applied.
    const int64_t step = saturating_int32(double{p.osc_step} * 8388608.0);
    for (int32_t j = 0; j < frames; ++j) {
        const float phase = static_cast<float>(osc_phase_) * step_24;
        // The phase is a 24-bit register: it wraps from just below +1 to -1.
        const auto next = static_cast<uint32_t>(int64_t{osc_phase_} + step) & 0xFFFFFFu;
        // Shifting up and back down by 8 copies bit 23 into the upper byte: 0x7FFFFF plus 1 gives
        // 0x800000, which becomes -8388608.
        osc_phase_ = static_cast<int32_t>(next << 8) >> 8;
        // Maps the phase to a table position around the centre. A scale of 1/256, for example,
        // spreads phases -1 to +1 over 128 entries on each side.
        const float r = p.osc_table_scale * 32768.0f * phase + static_cast<float>(p.osc_table_centre);
        const float whole = std::floor(r);
        const int64_t k = saturating_int32(whole);
        const float t = shared_memory.read(k) + (shared_memory.read(k + 1) - shared_memory.read(k)) * (r - whole);
        memory_[(write_position_ + uint32_t(j)) & memory_mask] = round_delay_word(truncate_24(t));
    }
    // Runs after the whole block is in the delay, so a read less than one block behind finds this
    // block's samples.
    for (int32_t j = 0; j < frames; ++j) {
        const float depth = truncate_24(lfo.wave[1][j] * p.lfo_depth);
        const float m = run_first_order(p.lfo_smooth, lfo_smooth_, depth);
        const float x = m * p.vibrato_depth;
        // Floor keeps the fraction in 0 to 1 for negative sweeps too. For x = -2.25, whole is -3
        // and f is 0.75, so the blend of the samples at offsets -3 and -2 lands on -2.25.
        const float whole = std::floor(x);
        const float f = x - whole;
        const uint32_t q = (write_position_ + uint32_t(j) - static_cast<uint32_t>(p.osc_delay) -
                            static_cast<uint32_t>(saturating_int32(whole))) &
                           memory_mask;
        const float newer = memory_[q];
        v[size_t(j)] = run_first_order(p.mod, mod_, truncate_24(newer + (memory_[(q - 1) & memory_mask] - newer) * f));
    }
    for (int32_t j = 0; j < frames; ++j) {
        const auto i = size_t(j);
        const float carrier = floor15(v[i]);
        out_left[j] = truncate_24(dry_left[i] * p.dry[0] + truncate_24(carrier * carrier_left[i]) * p.wet[0]);
        out_right[j] = truncate_24(dry_right[i] * p.dry[1] + truncate_24(carrier * carrier_right[i]) * p.wet[1]);
    }
    // The 16-bit position wraps at 65536, exactly the memory size, so it stays a valid index.
    write_position_ = static_cast<uint16_t>(write_position_ + frames);
}

}  // namespace smu2000::native_fx
