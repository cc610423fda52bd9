/*
 * Turns ROM constants and user parameters into turntable_params, then renders the effect from
 * them. convert loads the type record first and, for variant 63, overwrites many of its fields and
 * uploads a staircase table that the crusher later reads from shared memory. In process,
 * run_shared fills one noise ring and two ramp rings for the whole block, and run_channel then
 * taps them for each side. ring_position_ moves on only after both channels, since all three
 * passes count from it. Taps reach back up to 32 samples in a 128-sample ring, so a block may hold
 * at most 96 frames.
 */
#include "synth/mu2000/native_fx/turntable_flow.hpp"

#include <algorithm>
#include <cmath>

#include "synth/mu2000/native_fx/converter_steps.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"

namespace smu2000::native_fx {
namespace {

constexpr int32_t turntable_variant = 63;
constexpr int32_t staircase_entries = 8192;
constexpr int32_t staircase_centre = 4096;
// Works as a modulo only while ring_size is a power of two.
constexpr uint32_t ring_mask = turntable_flow::ring_size - 1;

using record_values = std::array<float, 96>;
using record_words = std::array<uint32_t, 32>;
using pair = std::array<float, 2>;

pair pair_of(const record_values& v, size_t left, size_t right, float scale) {
    return {v[left] * scale, v[right] * scale};
}

// Distance modulo 65536, hence never negative: 2 and 5 give 65533, not -3. The audio code clamps
// such a result to 31.
int32_t word_distance(uint32_t a, uint32_t b) {
    return static_cast<int32_t>((a - b) & 0xFFFFu);
}

// Fills the parameters from the type record alone, taking left and right constants from separate
// slots. For variants other than 63 these values are final.
void map_turntable_record(turntable_params& p, const record_values& v, const record_words& w) {
    p.input_gain = pair_of(v, 0, 13, 1);
    p.direct_weight = pair_of(v, 5, 18, 2);
    p.previous_weight = pair_of(v, 1, 14, 2);
    p.noise_weight = pair_of(v, 2, 15, 2);
    p.dry_filter.b0 = pair_of(v, 10, 21, 2);
    p.dry_filter.b1 = pair_of(v, 11, 22, 2);
    p.dry_filter.a1 = pair_of(v, 12, 23, 2);
    p.crusher_gain = pair_of(v, 41, 43, 16);
    p.crusher_scale = pair_of(v, 46, 61, 32768);
    // The sum is formed in double and rounded to float once, so the word loses nothing before the
    // addition.
    p.crusher_base = {static_cast<float>(double{v[45]} * 32768.0 + w[17]),
                      static_cast<float>(double{v[60]} * 32768.0 + w[22])};
    p.crusher_level = pair_of(v, 64, 79, 1);
    p.crusher_biquad.b0 = pair_of(v, 69, 84, 2);
    p.crusher_biquad.b1 = pair_of(v, 65, 80, 2);
    p.crusher_biquad.b2 = pair_of(v, 66, 81, 2);
    p.crusher_biquad.a1 = pair_of(v, 67, 82, 2);
    p.crusher_biquad.a2 = pair_of(v, 68, 83, 2);
    p.dry_weight = pair_of(v, 48, 53, 4);
    p.ramp_weight = pair_of(v, 49, 54, 4);
    p.crusher_weight = pair_of(v, 51, 56, 4);
    p.ramp_1 = pair_of(v, 7, 6, 2);
    p.ramp_2 = pair_of(v, 9, 8, 2);
    p.ramp_2_delay = word_distance(w[0], w[4]);
    p.ramp_mix = pair_of(v, 32, 33, 1);
    p.ramp_filter = {2 * v[36], 2 * v[34], 2 * v[35]};
    p.ramp_depth = pair_of(v, 71, 73, 1);
    p.ramp_offset = pair_of(v, 70, 72, 1);
    p.noise_map = pair_of(v, 20, 19, 16);
    p.noise_gain = v[24];
    p.noise_depth = v[39];
    p.noise_offset = v[38];
    p.noise_scale = pair_of(v, 93, 94, 2);
    p.noise_delay = {word_distance(w[14], w[16]), word_distance(w[15], w[16])};
    p.ramp_tap_delay = {word_distance(w[12], w[26]), word_distance(w[13], w[27])};
    p.output_gain = pair_of(v, 62, 63, 1);
}

// Staircase entry i for hold exponent p2: a step from -1 every 2^(6 + p2) entries. From an exponent of 13 on the
// hold covers the whole table, so only entry 0 steps; the entries near the centre always follow the line so
// small signals keep their resolution.
std::array<int16_t, staircase_entries> staircase(uint16_t p2) {
    // With p2 = 0 an entry is held for 64 places, with p2 = 2 for 256. The cap also keeps the
    // shift below from reaching 32 or more, which would be undefined.
    const uint32_t hold_bits = std::min<uint32_t>(6u + p2, 13u);
    const uint32_t mask = (1u << hold_bits) - 1u;
    std::array<int16_t, staircase_entries> v{};
    for (int32_t i = 0; i < staircase_entries; ++i) {
        // Entry 0 passes the mask test for every exponent, so the look back at i - 1 never leaves
        // the array. The centre exception covers entries 4081 to 4111.
        const bool steps = (static_cast<uint32_t>(i) & mask) == 0 || std::abs(i - staircase_centre) < 16;
        // The line runs from -32768 at entry 0 through 0 at 4096 to 32760 at 8191, so it fits 16
        // bits. With p2 = 0, entries 0 to 63 hold -32768 and entry 64 jumps to -32256.
        v[size_t(i)] = steps ? static_cast<int16_t>(8 * i - 32768) : v[size_t(i - 1)];
    }
    return v;
}

void upload_staircase(effect_type_words& words, int32_t base, uint16_t p2) {
    const std::array<int16_t, staircase_entries> v = staircase(p2);
    for (int32_t i = 0; i < staircase_entries; ++i) {
        // The sample goes into the upper half of a 32-bit word; the unsigned casts keep the sign
        // bits of negative entries out of the shift.
        const auto entry = static_cast<uint32_t>(static_cast<uint16_t>(v[size_t(i)])) << 16;
        upload_entry(words, base, i, static_cast<int32_t>(entry));
    }
}

// Control words 3 and 4 run as sines at eight times speed.
void set_ramp_lfos(const program_rom& rom, effect_type_words& words) {
    for (const auto& [word, rate] : {std::pair{size_t{3}, 16}, {size_t{4}, 12}}) {
        // Bits 8 to 11 are cleared before 3 is put there, so nothing of the record's own setting
        // survives in them.
        const auto shaped = static_cast<uint16_t>((words.lfo_word[word] & ~0x0F00u) | 0x0300u);
        words.lfo_word[word] = with_rate_code(shaped, lfo_rate_code(rom, rate));
    }
}

// A product of 8192 is unity here, and 32768 gives a weight of 4.
float level_weight(uint32_t level, int32_t v) {
    return static_cast<float>(level_product(level, v)) * 4.0f / 32768.0f;
}

void set_ramps(const effect_block_context& context, turntable_params& p, effect_type_words& words) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    // The added 2 keeps ramp 1 moving when the parameter is 0.
    p.ramp_1 = {1.0f, q15_scaled(param[0] + 2, 2.0f)};
    p.ramp_2 = {1.0f, 1.0f / 4096.0f};
    // Parameter 4 gives a delay of 12. Above 16 the difference wraps to a large number, which
    // run_shared clamps to 31; at exactly 16 the clamp raises 0 to 1.
    p.ramp_2_delay = static_cast<int32_t>((16u - param[0]) & 0xFFFFu);
    p.ramp_filter = scaled_first_order(rom, filter_type::first_order_high_pass, 1, 42, 69);
    p.ramp_depth.fill(0.999969482421875f);
    p.ramp_offset.fill(0.125f);
    // Keeps the low ten bits of the parameter as a signed number times 64: 127 becomes 8128, and
    // 512 becomes -32768.
    const int32_t r = static_cast<int32_t>(static_cast<uint32_t>(param[1]) << 22) >> 16;
    p.ramp_weight.fill(level_weight(output_level_byte(context), r));
    set_ramp_lfos(rom, words);
}

void finish_turntable(const effect_block_context& context, turntable_params& p, effect_type_words& words) {
    const program_rom& rom = context.rom;
    const auto& param = context.param;
    const int32_t base = coefficient_base_for(context.selector, context.block_class);
    // The staircase must go to the same base that crusher_base gets below, or the crusher would
    // read other entries of shared memory.
    upload_staircase(words, base, param[2]);
    words.lfo_word[1] = with_rate_code(words.lfo_word[1], lfo_rate_code(rom, param[3]));
    p.noise_map = {14.42919921875f, 11.40283203125f};
    // For depths up to 32767 the XOR yields 32767 - depth, so depth and offset always add up to
    // 32767. Parameter 100 gives 1000 and 31767: more modulation lowers the resting level, not the
    // sum.
    const int32_t depth = 10 * int32_t{param[4]};
    p.noise_depth = q15_scaled(depth, 1.0f);
    p.noise_offset = q15_scaled(depth ^ 0x7FFF, 1.0f);
    p.crusher_biquad.set_both(scaled_biquad(rom, filter_type::low_pass, 1, param[6], 64, param[7] & 0xFF));
    p.direct_weight.fill(q15_scaled(16 * int32_t{param[5]}, 2.0f));
    // Equal weights make the crusher input a sum of two neighbouring samples, which softens high
    // frequencies. The copy has to follow the line that sets direct_weight.
    p.previous_weight = p.direct_weight;
    // Coarser stairs play more quietly: 20480 at exponent 0, 12288 at 4 and 0 at 10. Larger
    // exponents turn the sign.
    p.crusher_level.fill(q15_scaled(20480 - 2048 * int32_t{param[2]}, 1.0f));
    p.noise_delay = {1, 3};
    p.noise_weight.fill(1.0f / 128.0f);
    const int64_t record = type_record_offset(context);
    // Byte offsets 90 and 120 are twice 45 and 60, the value slots behind the mapped crusher_base;
    // the coefficient base now takes the place of words 17 and 22.
    p.crusher_base = {static_cast<float>(rom.s16(record + 90) + base),
                      static_cast<float>(rom.s16(record + 120) + base)};
    // 129 x p[8] times a level byte needs the full unsigned 32 bits.
    p.crusher_weight.fill(level_weight(output_level_byte(context), 129 * int32_t{param[8]}));
}

void convert_turntable(const effect_block_context& context, turntable_params& p, effect_type_words& words) {
    const auto& param = context.param;
    set_ramps(context, p, words);
    finish_turntable(context, p, words);
    p.dry_filter.set_both(scaled_first_order(context.rom, filter_type::first_order_low_pass, 1, param[11], 64));
    // Parameter 64 gives 8256, just above the 8192 that is unity at scale 4.
    p.dry_weight.fill(q15_scaled(129 * int32_t{param[10]}, 4.0f));
}

// Folds x into the range from -1 up to but not including 1: 1.25 becomes -0.75, and 1 becomes -1.
float wrap(float x) {
    return x - 2.0f * std::floor((x + 1.0f) * 0.5f);
}

// A delay of 0 would read a history slot before this sample is written to it, and 32 would alias
// to the same slot of the 32-entry ramp history.
int32_t clamped_delay(int32_t d) {
    return std::clamp(d, 1, 31);
}

}  // namespace

// The record words must be read before convert_turntable, which edits the control words already in
// place.
void turntable_flow::convert(const effect_block_context& context, turntable_params& params, effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, map_turntable_record);
    if (context.variant == turntable_variant) convert_turntable(context, params, words);
}

// Copies only coefficients into the channels. Histories stay as they are, so new parameters take
// effect in the middle of a sound without restarting it.
void turntable_flow::take_params(const turntable_params& params) {
    params_ = params;
    for (size_t c = 0; c < 2; ++c) {
        channel_[c].dry_filter = params.dry_filter.channel(c);
        channel_[c].crusher_biquad = params.crusher_biquad.channel(c);
    }
}

// Clears signal state but leaves parameters and filter coefficients in place, so no new
// take_params is needed afterwards.
void turntable_flow::reset() {
    for (channel_state& s : channel_) {
        s.dry_history = {};
        s.crusher_history = {};
        s.last_input = s.last_crushed = 0;
    }
    noise_ring_.zero();
    ramp_ring_left_.zero();
    ramp_ring_right_.zero();
    ramp_history_ = {};
    noise_state_ = 0;
    ramp_1_history_ = {};
    ramp_2_history_ = {};
    ring_position_ = 0;
}

// Runs once per block for both channels and leaves ring_position_ alone, because run_channel must
// locate the same samples from it.
void turntable_flow::run_shared(const effect_lfo_set& lfo, int32_t frames) {
    const turntable_params& p = params_;
    const auto q = truncate_24;
    const auto ramp_2_delay = static_cast<uint32_t>(clamped_delay(p.ramp_2_delay));
    for (int32_t i = 0; i < frames; ++i) {
        const uint32_t at = ring_position_ + static_cast<uint32_t>(i);
        // Multiplying by a factor far above 1 and folding back gives a noise-like sequence. With
        // the variant 63 constants the offset moves it off the zero start: the first value is
        // 11.403 - 12 = -0.597.
        noise_state_ = wrap(noise_state_ * p.noise_map[0] + p.noise_map[1]);
        const float noise_level = q(lfo.wave[1][i] * p.noise_depth + p.noise_offset);
        noise_ring_[at & ring_mask] = round_delay_word(noise_level * (noise_state_ * p.noise_gain));
        // Generator 1 feeds back the value of five samples earlier: five interleaved ramps.
        const float a = wrap(ramp_1_history_[(at + 3) & 7] * p.ramp_1[0] + p.ramp_1[1]);
        // Both generators read their old values before the new ones are stored. With a factor of
        // 1, a delay of d yields d interleaved ramps.
        const float b = wrap(ramp_2_history_[(at - ramp_2_delay) & 31] * p.ramp_2[0] + p.ramp_2[1]);
        ramp_1_history_[at & 7] = a;
        ramp_2_history_[at & 31] = b;
        const float ramp = run_first_order(p.ramp_filter, ramp_history_, q(a * p.ramp_mix[0] + b * p.ramp_mix[1]));
        // Control waves 3 and 4 scale the same ramp separately, which is where the left and right
        // ramp rings begin to differ.
        const float left = q(lfo.wave[3][i] * p.ramp_depth[0] + p.ramp_offset[0]);
        const float right = q(lfo.wave[4][i] * p.ramp_depth[1] + p.ramp_offset[1]);
        ramp_ring_left_[at & ring_mask] = round_delay_word(left * ramp);
        ramp_ring_right_[at & ring_mask] = round_delay_word(right * ramp);
    }
}

void turntable_flow::run_channel(size_t c, const float* in, const aligned_buffer& ramp_ring, shared_memory_view m,
                                 float* out, int32_t frames) {
    const turntable_params& p = params_;
    channel_state& s = channel_[c];
    const auto q = truncate_24;
    // The extra sample puts the noise tap one further back than a ramp tap of equal delay, so
    // variant 63's delays of 1 and 3 read 2 and 4 samples behind.
    const auto noise_back = static_cast<uint32_t>(clamped_delay(p.noise_delay[c]) + 1);
    const auto ramp_back = static_cast<uint32_t>(clamped_delay(p.ramp_tap_delay[c]));
    for (int32_t i = 0; i < frames; ++i) {
        const uint32_t at = ring_position_ + static_cast<uint32_t>(i);
        const float x = in[i] * p.input_gain[c];
        const float previous = s.last_input;
        s.last_input = x;
        const float dry = run_first_order(s.dry_filter, s.dry_history, x);
        const float noise = noise_ring_[(at - noise_back) & ring_mask];
        const float v =
            q(noise * p.noise_scale[c] * p.noise_weight[c] + previous * p.previous_weight[c] + x * p.direct_weight[c]);
        // The signal becomes a table address. At 5000.25, entries 5000 and 5001 are blended with a
        // quarter of their difference.
        const float r = q(v * p.crusher_gain[c]) * p.crusher_scale[c] + p.crusher_base[c];
        const float whole = std::floor(r);
        // Saturating gives huge values a defined index, and the 64-bit type lets k + 1 pass the
        // 32-bit limit without overflow.
        const int64_t k = saturating_int32(whole);
        const float lower = m.read(k);
        const float crushed = q(lower + (m.read(k + 1) - lower) * (r - whole)) * p.crusher_level[c];
        // The crushed path is heard one sample late: the output takes the previous filter result
        // and the new one waits for the next frame.
        const float delayed = s.last_crushed;
        s.last_crushed = run_biquad(s.crusher_biquad, s.crusher_history, crushed);
        const float ramp = ramp_ring[(at - ramp_back) & ring_mask];
        out[i] =
            q(q(delayed * p.crusher_weight[c] + dry * p.dry_weight[c] + ramp * p.ramp_weight[c]) * p.output_gain[c]);
    }
}

// The left channel is finished before the right input is read, so out_left may share memory with
// in_left but not with in_right.
void turntable_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                             shared_memory_view shared_memory, float* out_left, float* out_right, int32_t frames) {
    run_shared(lfo, frames);
    run_channel(0, in_left, ramp_ring_left_, shared_memory, out_left, frames);
    run_channel(1, in_right, ramp_ring_right_, shared_memory, out_right, frames);
    // Unsigned wrap-around is harmless, as 2^32 is a multiple of the ring and history lengths 128,
    // 32 and 8.
    ring_position_ += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
