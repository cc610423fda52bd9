/*
 * Runs a stereo delay with four taps over two memories, A and B, and converts type records and
 * parameters into its settings. Conversion fills the settings from the record, then the variant's
 * function overwrites part of them, placing taps in the memory where their distance is shorter.
 * take_params derives from them which taps, feedback paths and controls are needed. A call filters
 * the input, delays the control waveforms by a frame, reads the feedback taps, writes both
 * memories, reads the remaining taps and mixes. The write position moves once, at the end of the
 * call.
 */
#include "synth/mu2000/native_fx/modulated_delay_flow.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "synth/mu2000/native_fx/block_lanes.hpp"
#include "synth/mu2000/native_fx/block_lanes_wide.hpp"
#include "synth/mu2000/native_fx/delay_word_lanes.hpp"
#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/modulated_tap.hpp"
#include "synth/mu2000/native_fx/system_type_record.hpp"
#include "synth/mu2000/native_fx/tempo_rate.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

using values_t = std::array<float, 96>;
using words_t = std::array<uint32_t, 32>;

// The level table of the tap-level parameters: one big-endian float per value.
constexpr uint32_t tap_level_table = 1616024;
// 0.99996948: the hardware's nearest word to unity in a send.
const float near_unity = std::bit_cast<float>(uint32_t{0x3F7FFE00});
// What a tap that is off and a feedback path that does not send give: a block of zeros.
constexpr std::array<float, max_block_frames> silent_row{};

// Wraps to a signed 16-bit word before scaling, so callers may pass sums above 32767: 49536 stands
// for -16000.
float low16_q15(int64_t v) {
    return q15(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))));
}

// Feedback gain of a parameter around its centre 64.
float feedback_of(int64_t p) {
    // 64 gives 0, 0 gives -32000 and 127 gives 31500 of 32768, so the magnitude stays below one
    // over the range 0 to 127.
    return low16_q15(p * 500 - 32000);
}

// The tap reads memory B when its distance there is the shorter; a tie reads memory A.
void place_tap(modulated_delay_params& params, size_t tap, int64_t to_b, int64_t to_a) {
    // Distances are taken modulo 65536 before they are compared, so a slightly negative one counts
    // as far away: -1 becomes 65535. to_b = 40 and to_a = 32808 select memory B with a delay of
    // 40.
    const auto b = static_cast<int32_t>(static_cast<uint64_t>(to_b) & 0xFFFF);
    const auto a = static_cast<int32_t>(static_cast<uint64_t>(to_a) & 0xFFFF);
    params.tap_delay[tap] = std::min(a, b);
    params.tap_in_b[tap] = b < a ? 1 : 0;
}

uint32_t delay_of(const program_rom& rom, int64_t p) {
    return delay_samples(rom, p);
}

int64_t samples_of(int64_t tenths) {
    // 18063 / 4096 is about 4.41 samples per tenth of a millisecond, which fits 44.1 kHz. The
    // shift rounds down: 100 tenths give 440.
    return (tenths * 18063) >> 12;
}

// The two controls that move a tap, as bits: its first (C3 to C5) and its second (C0 to C2).
uint32_t tap_controls(size_t tap) {
    // The pairs must match the rows process_filtered hands to tap_row: tap 0 uses controls 3 and
    // 0, taps 1 and 2 share 5 and 2, tap 3 uses 4 and 1. A control missing here would be skipped
    // by delay_controls, and the tap would read a row that was not filled.
    constexpr std::array<uint32_t, 4> second = {0, 2, 2, 1};
    return 1u << (3 + second[tap]) | 1u << second[tap];
}

// The factors belong to the record's slots: the input gain, the pre section and the equaliser take
// 2, the post section 16, the output gains 4, and the depths 32768, which turns a fraction into
// samples.
void fill_from_record(modulated_delay_params& params, const values_t& v, const words_t& word) {
    params.input_gain = {2 * v[10], 2 * v[29]};
    params.pre_b1 = {2 * v[11], 2 * v[30]};
    params.pre_a1 = {2 * v[13], 2 * v[32]};
    params.pre_b0 = {2 * v[15], 2 * v[34]};
    params.eq_b1 = {2 * v[16], 2 * v[35]};
    params.eq_b2 = {2 * v[17], 2 * v[36]};
    params.eq_a1 = {2 * v[18], 2 * v[37]};
    params.eq_a2 = {2 * v[19], 2 * v[38]};
    params.eq_b0 = {2 * v[20], 2 * v[39]};
    params.post_b1 = {16 * v[21], 16 * v[40]};
    params.post_a1 = {16 * v[23], 16 * v[42]};
    params.post_b0 = {16 * v[25], 16 * v[44]};
    const std::array<uint32_t, 4> address = {word[2], word[4], word[6], word[10]};
    for (size_t tap = 0; tap < 4; ++tap) {
        // word[20] and word[21] serve as the reference addresses of memories A and B; a tap's
        // distance in a memory is its own address minus that reference.
        place_tap(params, tap, int64_t{address[tap]} - word[21], int64_t{address[tap]} - word[20]);
    }
    // Taps 1 and 2 share their depths, as they share their controls.
    params.depth_a = {32768 * v[0], 32768 * v[8], 32768 * v[8], 32768 * v[26]};
    params.depth_b = {32768 * v[1], 32768 * v[9], 32768 * v[9], 32768 * v[27]};
    params.shape_c0 = {2 * v[28], 2 * v[66], 2 * v[67]};
    params.shape_c1 = {2 * v[68], 2 * v[69], 2 * v[70]};
    params.shape_c2 = {16 * v[80], 16 * v[5], 16 * v[2]};
    params.shape_c3 = {v[81], v[6], v[3]};
    params.shape_c4 = {v[82], v[7], v[4]};
    params.damp_now_0 = 2 * v[49];
    params.damp_now_3 = 2 * v[54];
    params.damp_prev_0 = 2 * v[47];
    params.damp_prev_3 = 2 * v[52];
    params.send_a_left = v[55];
    params.send_a_right = v[56];
    params.send_a_fb0 = v[57];
    params.send_a_fb3 = v[58];
    params.send_b_right = v[59];
    params.send_b_fb0 = v[60];
    params.send_b_fb3 = v[61];
    params.mix_l_tap0 = v[71];
    params.mix_l_tap1 = v[72];
    params.mix_l_tap2 = v[73];
    params.mix_r_tap1 = v[85];
    params.mix_r_tap2 = v[84];
    params.mix_r_tap3 = v[83];
    params.dry = {4 * v[86], 4 * v[89]};
    params.wet = {4 * v[88], 4 * v[91]};
}

// A quantised first-order section {b0, b1, feedback} from the raw words of biquad_coefficients.
std::array<float, 3> first_order_section(const program_rom& rom, filter_type type, int32_t shift, int32_t frequency,
                                         int32_t gain) {
    std::array<int16_t, 5> r{};
    biquad_coefficients(r, rom, type, shift, frequency, gain, 0);
    // The raw words are fractions scaled down by 2^shift, which this undoes: a shift of 1 scales
    // by 1/16384, one of 4 by 1/2048. The second-order terms r[2] and r[4] are left out of the
    // result.
    const float scale = float(1 << shift) / 32768.0f;
    return {r[0] * scale, r[1] * scale, r[3] * scale};
}

void set_shelves(const effect_block_context& context, modulated_delay_params& params, uint16_t low_frequency,
                 uint16_t low_gain, uint16_t high_frequency, uint16_t high_gain) {
    const auto low = first_order_section(context.rom, filter_type::first_order_low_shelf, 1, low_frequency, low_gain);
    // The low shelf goes to the pre section and the high shelf to the post section, whose shift of
    // 4 matches the factor 16 that the record mapping applies to the same fields.
    const auto high =
        first_order_section(context.rom, filter_type::first_order_high_shelf, 4, high_frequency, high_gain);
    params.pre_b0 = {low[0], low[0]};
    params.pre_b1 = {low[1], low[1]};
    params.pre_a1 = {low[2], low[2]};
    params.post_b0 = {high[0], high[0]};
    params.post_b1 = {high[1], high[1]};
    params.post_a1 = {high[2], high[2]};
}

void set_mix(const effect_block_context& context, modulated_delay_params& params, uint32_t curve) {
    const mix_gains gains = dry_wet_gains(context, context.param[9], curve);
    // A raw gain of 8192 comes out as 1.0.
    const float dry = float(gains.dry) * 4.0f / 32768.0f;
    const float wet = float(gains.wet) * 4.0f / 32768.0f;
    params.dry = {dry, dry};
    params.wet = {wet, wet};
}

// Variants 18 to 20: shelves from parameters 6 to 9, the peaking section from 11 to 13 and the mix curve.
void equaliser_and_mix(const effect_block_context& context, modulated_delay_params& params) {
    const auto& p = context.param;
    // The parameter numbers in the comment above count from 1 while p counts from 0, so parameter
    // 6 is p[5].
    set_shelves(context, params, p[5], p[6] & 0xFF, p[7], p[8] & 0xFF);
    std::array<int16_t, 5> r{};
    biquad_coefficients(r, context.rom, filter_type::peaking, 1, p[10], p[11], p[12]);
    const float scale = 2.0f / 32768.0f;
    params.eq_b0 = {r[0] * scale, r[0] * scale};
    params.eq_b1 = {r[1] * scale, r[1] * scale};
    params.eq_b2 = {r[2] * scale, r[2] * scale};
    params.eq_a1 = {r[3] * scale, r[3] * scale};
    params.eq_a2 = {r[4] * scale, r[4] * scale};
    set_mix(context, params, mix_curve_table);
}

// Variants 21 to 26: shelves from parameters 13 to 16, the record's peaking section and the second mix curve.
void alternative_shelves_and_mix(const effect_block_context& context, modulated_delay_params& params) {
    const auto& p = context.param;
    set_shelves(context, params, p[12], p[13], p[14], p[15] & 0xFF);
    set_mix(context, params, alt_mix_curve_table);
}

struct damping {
    float now = 0;
    float prev = 0;
};

// Splits unity between the current and the previous tap sample. p = 1 gives s = 0.5 and two
// weights of about 0.5; p = 10 gives s = 1, so now is 1 and prev is 0; above 10 prev turns
// negative, which favours fast changes over slow ones.
damping damping_of(uint16_t p) {
    const float s = (float(p) + 8.0f) / 18.0f;
    const float rest = (1.0f - s) * 16384.0f;
    damping d;
    d.now = 2.0f * q15(saturating_low_16(s * 16384.0f + 0.5f));
    d.prev = 2.0f * q15(saturating_low_16(std::round(rest)));
    return d;
}

void damp_both(modulated_delay_params& params, uint16_t p) {
    const damping d = damping_of(p);
    params.damp_now_0 = params.damp_now_3 = d.now;
    params.damp_prev_0 = params.damp_prev_3 = d.prev;
}

void damp_tap0(modulated_delay_params& params, uint16_t p) {
    const damping d = damping_of(p);
    params.damp_now_0 = d.now;
    params.damp_prev_0 = d.prev;
}

void set_rate(effect_type_words& words, const program_rom& rom, uint16_t p, size_t count) {
    const uint8_t rate = lfo_rate_code(rom, p);
    // Variant 18 passes a count of 3 and variant 20 one of 6, so that many words share one rate
    // code.
    for (size_t k = 0; k < count; ++k) words.lfo_word[k] = with_rate_code(words.lfo_word[k], rate);
}

float tap_level(const program_rom& rom, uint16_t p) {
    const float level = rom.f32(tap_level_table + 4 * int64_t{p});
    // A table level of 1.0 becomes 32767 of 32768. The float is saturated to 32 bits first and
    // then cut to its low 16 bits.
    return q15(static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(saturating_int32(level * 32767.0f)))));
}

void convert_18(const effect_block_context& context, modulated_delay_params& params, effect_type_words& words,
                const words_t& word) {
    const auto& p = context.param;
    set_rate(words, context.rom, p[0], 3);
    // The division is in integers: 127 gives 1024 samples of swing, 64 gives 516.
    params.depth_b.fill(float(((p[1] & 127) * 1024) / 127));
    // Tap 0 returns to memory A and tap 3 to memory B with one common gain, zero at 64.
    params.send_a_fb0 = params.send_b_fb3 = low16_q15(int64_t{p[2]} * 376 - 24064);
    const bool mono = p[14] != 0;
    // With p[14] set, memory A takes the left input alone at almost full level; otherwise it takes
    // half of each input.
    params.send_a_left = mono ? near_unity : 0.5f;
    params.send_a_right = mono ? 0.0f : 0.5f;
    const int64_t w20 = word[20];
    const int64_t d = delay_of(context.rom, p[3]);
    const int64_t x = mono ? 32769 : w20;
    // Counted from memory A's reference w20, the taps lie at d + 1 and d + 65. With p[14] set,
    // taps 2 and 3 count from 32769 instead, which is also the reference subtracted for memory B
    // below, so their distances there are d + 65 and d + 1.
    const std::array<int64_t, 4> address = {w20 + d + 1, w20 + d + 65, x + d + 65, x + d + 1};
    for (size_t tap = 0; tap < 4; ++tap) {
        const int64_t to_a = address[tap] - w20;
        const int64_t to_b = mono ? address[tap] - 32769 : address[tap];
        place_tap(params, tap, to_b, to_a);
    }
    equaliser_and_mix(context, params);
}

uint16_t phase_word(const program_rom& rom, uint16_t word, int32_t q, int32_t rate) {
    const uint32_t phase = rom.u8(lfo_phase_table + int64_t{q & 0xFF});
    // Bits 12 to 15 take the table's phase, bits 8 to 11 are kept from the word and the rate fills
    // the low bits: phase 4, word 0x0300 and rate 0x25 give 0x4325.
    return static_cast<uint16_t>((phase << 12) + (word & 0x0F00u) + static_cast<uint32_t>(rate));
}

void convert_19(const effect_block_context& context, modulated_delay_params& params, effect_type_words& words,
                const words_t& word) {
    const auto& p = context.param;
    const program_rom& rom = context.rom;
    int32_t rate = 0;
    int32_t q = 0;
    // This type takes its rate from a tempo note: f reduces to 48 / note, so a note of 24 gives 2.
    if (context.type_index == 34) {
        const float note = tempo_note(rom, p[0]);
        const float f = 960.0f / (note + note) / 10.0f;
        rate = saturating_int32(std::floor(tempo_rate_code(f)));
        words.lfo_word[0] =
            static_cast<uint16_t>((words.lfo_word[0] & 0x0F00u) + static_cast<uint32_t>(rate) + 0x4000u);
        // p[13] is remapped before it indexes the phase table: 64 gives q = 94, and 94 gives q =
        // 260, which phase_word masks to 4.
        const int32_t shifted = int32_t{p[13]} - 34;
        q = (shifted < 60 ? shifted : shifted + 136) + 64;
    } else {
        rate = lfo_rate_code(rom, p[0]);
        words.lfo_word[0] = with_rate_code(words.lfo_word[0], static_cast<uint8_t>(rate));
        q = p[13];
    }
    // Word 1 gets the same rate as word 0 and a phase of its own, so the two waveforms keep a
    // constant offset.
    words.lfo_word[1] = phase_word(rom, words.lfo_word[1], q, rate);
    params.depth_b[0] = params.depth_b[3] = float(((p[1] & 255) * 512) / 127);
    params.send_a_fb0 = params.send_b_fb3 = feedback_of(p[2]);
    const int64_t w20 = word[20];
    const int64_t d = delay_of(rom, p[3]);
    // Flipping bit 15 adds 32768 modulo 65536, so tap 0's address w20 + d + 1 is measured from
    // 32769 for memory B. Tap 3 is the mirror case, with d + 1 as its distance in B.
    place_tap(params, 0, (d + w20) ^ 0x8000, d + 1);
    place_tap(params, 1, int64_t{word[4]} + 0x7FFF, int64_t{word[4]} - w20);
    place_tap(params, 2, int64_t{word[6]} + 0x7FFF, int64_t{word[6]} - w20);
    place_tap(params, 3, d + 1, d - w20 + 32770);
    equaliser_and_mix(context, params);
}

void convert_20(const effect_block_context& context, modulated_delay_params& params, effect_type_words& words,
                const words_t& word) {
    const auto& p = context.param;
    set_rate(words, context.rom, p[0], 6);
    // The mask drops the low nine bits before the division, so the depth moves in coarse steps:
    // p[1] = 127 gives 40640, masked 40448, and so 318 samples here and 189 for depth_a.
    params.depth_b.fill(float(((int64_t{p[1]} * 320) & 0x1FE00) / 127));
    params.depth_a.fill(float(((int64_t{p[1]} * 192) & 0x1FE00) / 127));
    const int64_t w20 = word[20];
    const int64_t w21 = word[21];
    const int64_t d = delay_of(context.rom, p[2]);
    // Adding word[20] - word[21] turns a distance in A into the distance in B of the same address.
    // Taps 0, 1 and 3 sit 64 samples apart, at d + 2, d + 66 and d + 130; tap 2 stays at the
    // record's address.
    const int64_t m = d + w20 - w21;
    place_tap(params, 0, m + 2, d + 2);
    place_tap(params, 1, m + 66, d + 66);
    place_tap(params, 2, int64_t{word[6]} - w21, int64_t{word[6]} - w20);
    place_tap(params, 3, d + w20 - w21 + 130, d + 130);
    equaliser_and_mix(context, params);
}

// Taps 0 to 3 at the parameters' times, each in the memory that gives the shorter distance.
void place_timed_taps(modulated_delay_params& params, const words_t& word, const std::array<uint16_t, 4>& times) {
    for (size_t tap = 0; tap < 4; ++tap) {
        const int64_t f = samples_of(times[tap]);
        place_tap(params, tap, f + word[20] - word[21], f);
    }
}

void convert_21(const effect_block_context& context, modulated_delay_params& params, const words_t& word) {
    const auto& p = context.param;
    // The times are listed by tap, not by parameter: tap 0, whose feedback and damping are set
    // below, takes p[3].
    place_timed_taps(params, word, {p[3], p[0], p[2], p[1]});
    params.send_a_fb0 = feedback_of(p[4]);
    params.mix_l_tap2 = params.mix_r_tap2 = tap_level(context.rom, p[5]);
    damp_tap0(params, p[6]);
    alternative_shelves_and_mix(context, params);
}

void convert_22(const effect_block_context& context, modulated_delay_params& params, const words_t& word) {
    const auto& p = context.param;
    place_timed_taps(params, word, {p[2], p[0], p[1], p[3]});
    // Taps 0 and 3 both return to memory A, each with half of feedback_of's slope. 49536 wraps to
    // -16000, so 64 gives 0 and 127 gives 15750.
    params.send_a_fb0 = params.send_a_fb3 = low16_q15(int64_t{p[4]} * 250 + 49536);
    damp_both(params, p[5]);
    alternative_shelves_and_mix(context, params);
}

void convert_23(const effect_block_context& context, modulated_delay_params& params, const words_t& word) {
    const auto& p = context.param;
    const int64_t w20 = word[20];
    const int64_t h0 = samples_of(p[0]);
    const int64_t h1 = samples_of(p[5]);
    const int64_t t3 = samples_of(p[2]);
    const int64_t t2 = samples_of(p[6]);
    // Taps 0 and 1 are given by their distance in A, taps 3 and 2 by their distance in B, each
    // with the other memory's distance beside it. w20 + 0x7FFF equals w20 - 32769 modulo 65536.
    place_tap(params, 0, h0 + w20 + 0x7FFF, h0);
    place_tap(params, 1, h1 + w20 + 0x7FFF, h1);
    place_tap(params, 3, t3, t3 - w20 + 32769);
    place_tap(params, 2, t2, t2 - w20 + 32769);
    params.send_a_fb0 = feedback_of(p[1]);
    params.send_b_fb3 = feedback_of(p[3]);
    params.mix_l_tap1 = params.mix_r_tap2 = tap_level(context.rom, p[7]);
    damp_both(params, p[4]);
    alternative_shelves_and_mix(context, params);
}

struct cross_offsets {
    int64_t lo = 1;
    int64_t hi = 32769;
};

// Parameter a chooses the routing of the two feedback paths between the memories, b their gain.
cross_offsets cross_feedback(modulated_delay_params& params, const words_t& word, uint16_t a, uint16_t b) {
    // With a of 2 or more the left input goes to A and the right to B. Below that A takes half of
    // each input, and B gets no input of its own, just feedback.
    const bool mono = a >= 2;
    params.send_a_left = mono ? near_unity : 0.5f;
    params.send_a_right = mono ? 0.0f : 0.5f;
    params.send_b_right = mono ? near_unity : 0.0f;
    const float g = feedback_of(b);
    // crossed routes tap 0 into B and tap 3 into A; otherwise tap 0 returns to A and tap 3 to B.
    // The pair not in use is set to zero, which clears the gains the record gave it.
    const bool crossed = a == 1;
    params.send_b_fb0 = params.send_a_fb3 = crossed ? g : 0.0f;
    params.send_a_fb0 = params.send_b_fb3 = crossed ? 0.0f : g;
    const int64_t w4 = word[4];
    const int64_t w6 = word[6];
    // In the plain case w4 - 1 is the distance in A and w4 - 32769 the one in B. Crossing
    // exchanges the two, and tap 2 below is exchanged in the same way.
    const int64_t turn = crossed ? 0x8000 : 0;
    place_tap(params, 1, w4 + turn - 32769, w4 - turn - 1);
    const cross_offsets tap2 = crossed ? cross_offsets{1, 32769} : cross_offsets{32769, 1};
    place_tap(params, 2, w6 - tap2.lo, w6 - tap2.hi);
    // The caller subtracts lo for the distance in A and hi for the one in B when it places taps 0
    // and 3.
    return crossed ? cross_offsets{32769, 1} : cross_offsets{1, 32769};
}

void convert_24(const effect_block_context& context, modulated_delay_params& params, const words_t& word) {
    const auto& p = context.param;
    const cross_offsets o = cross_feedback(params, word, p[3], p[2]);
    // For times under 32768 samples and o = {1, 32769}, tap 0 lands in B at samples_of(p[1]) and
    // tap 3 in A at samples_of(p[0]); the crossed offsets swap the memories.
    const int64_t e = samples_of(p[1]) + 32769;
    const int64_t h = samples_of(p[0]) + 1;
    place_tap(params, 0, e - o.hi, e - o.lo);
    place_tap(params, 3, h - o.hi, h - o.lo);
    damp_both(params, p[4]);
    alternative_shelves_and_mix(context, params);
}

// The samples of a tempo-delay sum, or the floor value when the sum is not positive.
int64_t positive_samples(int64_t sum, int64_t floor_value) {
    return sum > 0 ? samples_of(sum) : floor_value;
}

// Halving a tempo time until its taps fit the memory. A halved time that reaches 0 changes nothing more, so the
// search stops there with the taps it has: parameters beyond their range would otherwise keep the render thread
// in the loop.
void tempo_delays_25(const effect_block_context& context, modulated_delay_params& params, const words_t& word,
                     bool stereo_type) {
    const auto& p = context.param;
    const int64_t e = word[20];
    // With stereo_type the address of tap 1 must stay below 0x8000 and taps 2 and 3 count from
    // 32769. Otherwise tap 1 has the whole range up to 0x10000 and taps 2 and 3 count from
    // word[20].
    const int64_t f = stereo_type ? 0x8000 : 0x10000;
    const int64_t g = stereo_type ? 32769 : word[20];
    const int64_t h = stereo_type ? 32769 : word[21];
    const int64_t p4 = 10 * int64_t{p[3]};
    const int64_t p5 = 10 * int64_t{p[4]};
    int64_t v = tempo_time_tenths(context.rom, p[0]);
    int64_t u = 1, t2 = 1, r = 1;
    for (;;) {
        // An offset parameter of 64 counts as zero: 10 * 64 is 640, hence 1280 for two offsets and
        // 640 for one, while p5 - p4 needs no correction. Halving acts on v alone, so the offsets
        // keep their size.
        u = positive_samples(v + p4 + p5 - 1280, 1);
        t2 = g + positive_samples(p5 + v - p4, 1);
        r = positive_samples(v + p5 - 640, 1);
        const bool fits = u + e < f && t2 <= 0xFFFF && g + r <= 0xFFFF;
        if (fits || v == 0) break;
        v /= 2;
    }
    // The gap between the two references, taken as signed 16 bits, turns the distances r and u in
    // A into those in B.
    const int64_t delta = static_cast<int16_t>(static_cast<uint16_t>(e - h));
    place_tap(params, 0, r + delta, r);
    place_tap(params, 1, u + delta, u);
    place_tap(params, 2, t2 - h, t2 - e);
    place_tap(params, 3, g + r - h, g + r - e);
}

void convert_25(const effect_block_context& context, modulated_delay_params& params, const words_t& word) {
    const auto& p = context.param;
    // Type 19 sends the left input to A and the right to B, each with feedback of its own; other
    // types send half of both to A and feed back through tap 0 alone.
    const bool t = context.type_index == 19;
    params.send_a_left = t ? near_unity : 0.5f;
    params.send_a_right = t ? 0.0f : 0.5f;
    params.send_b_right = t ? near_unity : 0.0f;
    params.send_a_fb0 = feedback_of(p[1]);
    params.send_b_fb3 = t ? feedback_of(p[1]) : 0.0f;
    params.send_b_fb0 = params.send_a_fb3 = 0.0f;
    tempo_delays_25(context, params, word, t);
    damp_both(params, p[2]);
    alternative_shelves_and_mix(context, params);
}

void tempo_delays_26(const effect_block_context& context, modulated_delay_params& params, cross_offsets o) {
    const auto& p = context.param;
    const int64_t p6 = 10 * int64_t{p[5]};
    int64_t v = tempo_time_tenths(context.rom, p[0]);
    int64_t l = 2;
    for (;;) {
        // The final 1 makes l an address with base 1, which lo or hi then takes off again. The
        // time is halved until l fits 0x7FFF or the time is 0.
        l = positive_samples(p6 + v - 640, 1) + 1;
        if (l <= 0x7FFF || v == 0) break;
        v /= 2;
    }
    place_tap(params, 3, l - o.hi, l - o.lo);
    int64_t r = tempo_time_tenths(context.rom, p[1]);
    // The start value matches o: with p[3] = 1 the added 32769 is taken off again by lo, otherwise
    // the added 1 is, which leaves the plain sample count as the distance in A.
    int64_t u = positive_samples(p6 + r - 640, 1) + (p[3] == 1 ? 32769 : 1);
    while (u > 0xFFFF && r != 0) {
        r /= 2;
        u = positive_samples(p6 + r - 640, 1) + 32769;
    }
    place_tap(params, 0, u - o.hi, u - o.lo);
}

void convert_26(const effect_block_context& context, modulated_delay_params& params, const words_t& word) {
    const auto& p = context.param;
    const cross_offsets o = cross_feedback(params, word, p[3], p[2]);
    tempo_delays_26(context, params, o);
    damp_both(params, p[4]);
    alternative_shelves_and_mix(context, params);
}

void convert_variant(const effect_block_context& context, modulated_delay_params& params, effect_type_words& words,
                     const words_t& word) {
    switch (context.variant) {
        case 18:
            return convert_18(context, params, words, word);
        case 19:
            return convert_19(context, params, words, word);
        case 20:
            return convert_20(context, params, words, word);
        case 21:
            return convert_21(context, params, word);
        case 22:
            return convert_22(context, params, word);
        case 23:
            return convert_23(context, params, word);
        case 24:
            return convert_24(context, params, word);
        case 25:
            return convert_25(context, params, word);
        case 26:
            return convert_26(context, params, word);
        default:
            // Other variants keep what the record gave.
            return;
    }
}

}  // namespace

modulated_delay_flow::modulated_delay_flow() : memory_a_(memory_a_words), memory_b_(memory_b_words) {
    // Installing default parameters sets the derived fields, so process has a defined tap and
    // feedback state before the first real set arrives.
    take_params(modulated_delay_params{});
}

void modulated_delay_flow::convert(const effect_block_context& context, modulated_delay_params& params,
                                   effect_type_words& words) {
    read_type_record_words(context, words);
    load_type_table(context, params, [&](modulated_delay_params& out, const values_t& v, const words_t& word) {
        // The record goes first: the variant's function replaces some fields and relies on the
        // rest, such as send_b_right in variant 18.
        fill_from_record(out, v, word);
        convert_variant(context, out, words, word);
    });
}

void modulated_delay_flow::take_params(const modulated_delay_params& params) {
    // Through the shapes their values came under.
    shape_unshaped_lags();
    params_ = params;
    for (size_t ch = 0; ch < 2; ++ch) {
        filter_chain& chain = input_chain_[ch];
        chain.stage_a = {params.pre_b0[ch], params.pre_b1[ch], params.pre_a1[ch]};
        chain.stage_c = {params.post_b0[ch], params.post_b1[ch], params.post_a1[ch]};
        chain.biquad = {params.eq_b0[ch], params.eq_b1[ch], params.eq_b2[ch], params.eq_a1[ch], params.eq_a2[ch]};
        chain.biquad_on = true;
    }
    for (size_t i = 0; i < shaper_.size(); ++i) {
        shaper_[i].set(params.shape_c0[i], params.shape_c1[i], params.shape_c2[i], params.shape_c3[i],
                       params.shape_c4[i]);
    }
    const auto& d = params.tap_delay;
    // Taps 0 and 3 depend on their delay alone, since they may feed back even when they are not
    // mixed. Taps 1 and 2 are heard through the mix and nowhere else, so zero levels switch them
    // off.
    tap_active_[0] = d[0] > 0;
    tap_active_[3] = d[3] > 0;
    tap_active_[1] = d[1] >= 1 && (params.mix_r_tap1 != 0.0f || params.mix_l_tap1 != 0.0f);
    tap_active_[2] = d[2] >= 1 && (params.mix_r_tap2 != 0.0f || params.mix_l_tap2 != 0.0f);
    fb_active_0_ = d[0] >= 1 && (params.send_b_fb0 != 0.0f || params.send_a_fb0 != 0.0f);
    fb_active_3_ = d[3] >= 1 && (params.send_b_fb3 != 0.0f || params.send_a_fb3 != 0.0f);
    // A feedback tap is read before the call's words are written, so a block must not outrun the
    // shorter feedback delay: delays of 100 and 40 give 40, if max_block_frames is no smaller. The
    // result is at least 1.
    int32_t x = fb_active_0_ && d[0] < max_block_frames ? d[0] : max_block_frames;
    if (fb_active_3_ && d[3] < x) x = d[3];
    block_size_ = x < 2 ? 1 : x;
    const auto finite = [](float a, float b) { return std::isfinite(a) && std::isfinite(b); };
    // An infinite or NaN gain times a silent row is NaN, not zero, so such gains keep the full
    // sums running even with both paths off.
    sends_feedback_ = fb_active_0_ || fb_active_3_ || !finite(params.send_a_fb0, params.send_b_fb0) ||
                      !finite(params.send_a_fb3, params.send_b_fb3);
    const bool any_tap = std::any_of(tap_active_.begin(), tap_active_.end(), [](uint8_t on) { return on != 0; });
    mixes_taps_ = any_tap || !finite(params.wet[0], params.wet[1]);
    uint32_t read = 0;
    for (size_t tap = 0; tap < 4; ++tap) {
        // A tap with both depths zero is read without controls, so it does not mark them as read.
        const bool moved = !(params.depth_a[tap] == 0.0f && params.depth_b[tap] == 0.0f);
        if (tap_active_[tap] != 0 && moved) read |= tap_controls(tap);
    }
    // Bits 0 to 5 stand for the six controls; a set bit lets delay_controls skip the row.
    unread_controls_ = 0x3Fu & ~read;
}

void modulated_delay_flow::reset() {
    memory_a_.zero();
    memory_b_.zero();
    write_position_ = 0;
    for (filter_chain& chain : input_chain_) chain.clear_history();
    last_tap0_ = last_tap3_ = 0.0f;
    // Zero is taken as an already shaped value, hence the cleared flags below: a flag left set
    // would have the next take_params put the zero through its shape.
    lag_ = {};
    unshaped_lags_ = 0;
}

namespace {

// A feedback tap through its damping: now times the tap plus previous times the tap one frame before, the first
// frame's from the last call.
void damp_feedback(float now, float previous, float last_tap, const float* tap, float* out, int32_t frames) {
    float before[max_block_frames];
    // before is the tap shifted by one frame: for tap values 3, 5, 7 and a last value of 1 it
    // holds 1, 3, 5.
    before[0] = last_tap;
    std::copy_n(tap, frames - 1, before + 1);
    for (int32_t j = 0; j < frames; ++j) out[j] = truncate_24_packed(now * tap[j] + previous * before[j]);
}

}  // namespace

namespace {

// A moved tap's frames eight at a time, the last group masked to the frames there are, as read_tap forms them four
// at a time.
BLOCK_LANES_AVX2 void read_moved_tap_wide(const float* memory, uint32_t mask, uint32_t start, const float* c1, float da,
                                          const float* c2, float db, float* out, int32_t frames) {
    int32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
        const wide_lanes depth = _mm256_loadu_ps(c1 + j) * wide_all(da) + _mm256_loadu_ps(c2 + j) * wide_all(db);
        _mm256_storeu_ps(out + j, interpolated_eight(memory, mask, start + uint32_t(j), depth, _mm256_set1_epi32(-1)));
    }
    if (j == frames) return;
    // Masked-out lanes are neither loaded nor stored, so the tail does not touch the rows past
    // their last frame.
    const __m256i in = first_lanes(frames - j);
    const wide_lanes depth =
        _mm256_maskload_ps(c1 + j, in) * wide_all(da) + _mm256_maskload_ps(c2 + j, in) * wide_all(db);
    _mm256_maskstore_ps(out + j, in, interpolated_eight(memory, mask, start + uint32_t(j), depth, in));
}

}  // namespace

void modulated_delay_flow::read_tap(size_t tap, const float* c1, const float* c2, float* out, int32_t frames) const {
    const aligned_buffer& m = params_.tap_in_b[tap] != 0 ? memory_b_ : memory_a_;
    // The size has to be a power of two for this mask to wrap positions.
    const uint32_t mask = static_cast<uint32_t>(m.size()) - 1;
    // The unsigned subtraction may wrap below zero; the mask brings the position back into the
    // ring.
    const uint32_t start = write_position_ - static_cast<uint32_t>(params_.tap_delay[tap]);
    const float da = params_.depth_a[tap];
    const float db = params_.depth_b[tap];
    // An unmoved tap copies the words as they are, without interpolation or truncation, and does
    // not touch c1 and c2, so their rows may be unfilled.
    if (da == 0.0f && db == 0.0f) {
        for (int32_t j = 0; j < frames; ++j) out[j] = m[(start + uint32_t(j)) & mask];
        return;
    }
    if (wide_block_lanes_supported()) {
        read_moved_tap_wide(m.data(), mask, start, c1, da, c2, db, out, frames);
        return;
    }
    // Frames are independent: four at a time, the words read in pairs, the rest of the frames one by one.
    int32_t j = 0;
    for (; j + 4 <= frames; j += 4) {
        const block_lanes depth = _mm_loadu_ps(c1 + j) * all_lanes(da) + _mm_loadu_ps(c2 + j) * all_lanes(db);
        const __m128i whole = saturating_int32(depth);
        alignas(16) std::array<uint32_t, 4> p;
        const __m128i first = _mm_add_epi32(_mm_set1_epi32(int32_t(start + uint32_t(j))), _mm_setr_epi32(0, 1, 2, 3));
        // A larger depth reads further back. With a whole part of 2 and f = 0.25, the word 2
        // frames older gets the weight 0.75 and the one before it 0.25.
        _mm_store_si128(reinterpret_cast<__m128i*>(p.data()), _mm_sub_epi32(first, whole));
        const word_pairs w = ring_pairs(m.data(), mask, p);
        const block_lanes f = depth - _mm_cvtepi32_ps(whole);
        _mm_storeu_ps(out + j, truncate_24(w.second + (w.first - w.second) * f));
    }
    for (; j < frames; ++j) {
        const float depth = c1[j] * da + c2[j] * db;
        const int32_t k = saturating_int32(depth);
        const float f = depth - static_cast<float>(k);
        // The same steps as in the four-lane loop, in scalar form, for up to three remaining
        // frames.
        const uint32_t p = start + uint32_t(j) - static_cast<uint32_t>(k);
        const float newer = m[p & mask];
        out[j] = truncate_24(newer + (m[(p - 1) & mask] - newer) * f);
    }
}

const float* modulated_delay_flow::tap_row(size_t tap, const float* c1, const float* c2, float* out,
                                           int32_t frames) const {
    // An inactive tap leaves out unwritten, so callers must go on with the returned pointer.
    if (tap_active_[tap] == 0) return silent_row.data();
    read_tap(tap, c1, c2, out, frames);
    return out;
}

namespace {

// A group of frames of both sends: the inputs and the damped feedback taps, and the words they write.
struct send_group {
    wide_lanes left, right, fb0, fb3;
};

struct send_words {
    wide_lanes a, b;
};

// Without X_feedback both feedback rows are silent and their gains finite: their terms would only add signed
// zeros, which the truncation to a delay word makes alike, so they are left out.
template <bool X_feedback>
BLOCK_LANES_AVX2 send_words sends_of(const modulated_delay_params& p, const send_group& g) {
    if constexpr (X_feedback) {
        // Memory A takes left, right and both feedback rows; memory B takes no left input. The
        // grouping follows write_sends_four, because float sums depend on their order.
        const wide_lanes wa =
            ((wide_all(p.send_a_left) * g.left + wide_all(p.send_a_right) * g.right) + wide_all(p.send_a_fb0) * g.fb0) +
            wide_all(p.send_a_fb3) * g.fb3;
        const wide_lanes wb =
            (wide_all(p.send_b_right) * g.right + wide_all(p.send_b_fb0) * g.fb0) + wide_all(p.send_b_fb3) * g.fb3;
        return {truncated_delay_word(wa), truncated_delay_word(wb)};
    } else {
        const wide_lanes wa = wide_all(p.send_a_left) * g.left + wide_all(p.send_a_right) * g.right;
        return {truncated_delay_word(wa), truncated_delay_word(wide_all(p.send_b_right) * g.right)};
    }
}

template <bool X_feedback>
BLOCK_LANES_AVX2 send_group loaded_sends(const float* xl, const float* xr, const float* f0, const float* f3) {
    // Without feedback f0 and f3 are not read, and zero lanes fill the group.
    if constexpr (X_feedback) {
        return {_mm256_loadu_ps(xl), _mm256_loadu_ps(xr), _mm256_loadu_ps(f0), _mm256_loadu_ps(f3)};
    } else {
        return {_mm256_loadu_ps(xl), _mm256_loadu_ps(xr), _mm256_setzero_ps(), _mm256_setzero_ps()};
    }
}

template <bool X_feedback>
BLOCK_LANES_AVX2 send_group masked_sends(const float* xl, const float* xr, const float* f0, const float* f3,
                                         __m256i m) {
    if constexpr (X_feedback) {
        return {_mm256_maskload_ps(xl, m), _mm256_maskload_ps(xr, m), _mm256_maskload_ps(f0, m),
                _mm256_maskload_ps(f3, m)};
    } else {
        return {_mm256_maskload_ps(xl, m), _mm256_maskload_ps(xr, m), _mm256_setzero_ps(), _mm256_setzero_ps()};
    }
}

// Eight words into a memory of mask + 1 words from position p on, or the first count of them: straight into the
// run from at, where the whole call's words fit before the memory ends (X_straight), else wrapping where it ends.
template <bool X_straight>
BLOCK_LANES_AVX2 void store_words(float* memory, uint32_t mask, uint32_t at, uint32_t p, wide_lanes words,
                                  int32_t count) {
    if constexpr (X_straight) {
        if (count == 8) {
            _mm256_storeu_ps(memory + at, words);
        } else {
            _mm256_maskstore_ps(memory + at, first_lanes(count), words);
        }
    } else if (count == 8) {
        store_ring_wide(memory, mask, p, words);
    } else {
        store_ring_first(memory, mask, p, words, count);
    }
}

// The sends' frames eight at a time, the last group masked to the frames there are, as write_sends forms them
// four at a time.
template <bool X_feedback, bool X_straight>
BLOCK_LANES_AVX2 void sends_into(const modulated_delay_params& p, float* memory_a, float* memory_b, uint32_t position,
                                 const float* xl, const float* xr, const float* f0, const float* f3, int32_t frames) {
    constexpr uint32_t mask_a = modulated_delay_flow::memory_a_words - 1;
    constexpr uint32_t mask_b = modulated_delay_flow::memory_b_words - 1;
    // Straight stores count from the masked start, wrapping stores from the unmasked position, so
    // both are carried along.
    const uint32_t at_a = position & mask_a, at_b = position & mask_b;
    int32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
        const send_words w = sends_of<X_feedback>(p, loaded_sends<X_feedback>(xl + j, xr + j, f0 + j, f3 + j));
        store_words<X_straight>(memory_a, mask_a, at_a + uint32_t(j), position + uint32_t(j), w.a, 8);
        store_words<X_straight>(memory_b, mask_b, at_b + uint32_t(j), position + uint32_t(j), w.b, 8);
    }
    const int32_t rest = frames - j;
    // An exact multiple of eight ends here, so first_lanes is asked for 1 to 7 lanes.
    if (rest == 0) return;
    const send_words w =
        sends_of<X_feedback>(p, masked_sends<X_feedback>(xl + j, xr + j, f0 + j, f3 + j, first_lanes(rest)));
    store_words<X_straight>(memory_a, mask_a, at_a + uint32_t(j), position + uint32_t(j), w.a, rest);
    store_words<X_straight>(memory_b, mask_b, at_b + uint32_t(j), position + uint32_t(j), w.b, rest);
}

template <bool X_feedback>
BLOCK_LANES_AVX2 void write_sends_wide(const modulated_delay_params& p, float* memory_a, float* memory_b,
                                       uint32_t position, const float* xl, const float* xr, const float* f0,
                                       const float* f3, int32_t frames) {
    constexpr uint32_t words_a = modulated_delay_flow::memory_a_words, words_b = modulated_delay_flow::memory_b_words;
    // The whole call must fit before the end of both memories. In a ring of 1024 words a start of
    // 1000 fits 24 frames, while 25 would wrap.
    const bool straight = (position & (words_a - 1)) + uint32_t(frames) <= words_a &&
                          (position & (words_b - 1)) + uint32_t(frames) <= words_b;
    if (straight) {
        sends_into<X_feedback, true>(p, memory_a, memory_b, position, xl, xr, f0, f3, frames);
    } else {
        sends_into<X_feedback, false>(p, memory_a, memory_b, position, xl, xr, f0, f3, frames);
    }
}

// Four frames at a time and the rest one by one, where AVX2 is not there: out of line, so that the call to the
// wide form needs no registers saved.
[[gnu::noinline]] void write_sends_four(const modulated_delay_params& p, float* memory_a, float* memory_b,
                                        uint32_t position, const float* xl, const float* xr, const float* f0,
                                        const float* f3, int32_t frames) {
    constexpr uint32_t mask_a = modulated_delay_flow::memory_a_words - 1;
    constexpr uint32_t mask_b = modulated_delay_flow::memory_b_words - 1;
    int32_t j = 0;
    const auto lanes = [](const float* x, int32_t at) { return _mm_loadu_ps(x + at); };
    for (; j + 4 <= frames; j += 4) {
        // This form has no version without feedback: silent rows go through the same sums.
        const block_lanes wa = ((all_lanes(p.send_a_left) * lanes(xl, j) + all_lanes(p.send_a_right) * lanes(xr, j)) +
                                all_lanes(p.send_a_fb0) * lanes(f0, j)) +
                               all_lanes(p.send_a_fb3) * lanes(f3, j);
        const block_lanes wb = (all_lanes(p.send_b_right) * lanes(xr, j) + all_lanes(p.send_b_fb0) * lanes(f0, j)) +
                               all_lanes(p.send_b_fb3) * lanes(f3, j);
        const uint32_t at = position + uint32_t(j);
        store_ring(memory_a, mask_a, at, truncated_delay_word(wa));
        store_ring(memory_b, mask_b, at, truncated_delay_word(wb));
    }
    for (; j < frames; ++j) {
        const float wa =
            ((p.send_a_left * xl[j] + p.send_a_right * xr[j]) + p.send_a_fb0 * f0[j]) + p.send_a_fb3 * f3[j];
        const float wb = (p.send_b_right * xr[j] + p.send_b_fb0 * f0[j]) + p.send_b_fb3 * f3[j];
        const uint32_t at = position + uint32_t(j);
        memory_a[at & mask_a] = round_delay_word(truncate_24(wa));
        memory_b[at & mask_b] = round_delay_word(truncate_24(wb));
    }
}

}  // namespace

// Both memories' words of the call: eight frames at a time where AVX2 is there, else four at a time and the rest
// one by one.
void modulated_delay_flow::write_sends(const float* xl, const float* xr, const float* f0, const float* f3,
                                       int32_t frames) {
    // The write position is used but not moved here, because taps read after this call still count
    // from it.
    float* a = memory_a_.data();
    float* b = memory_b_.data();
    if (!wide_block_lanes_supported()) {
        write_sends_four(params_, a, b, write_position_, xl, xr, f0, f3, frames);
    } else if (sends_feedback_) {
        write_sends_wide<true>(params_, a, b, write_position_, xl, xr, f0, f3, frames);
    } else {
        write_sends_wide<false>(params_, a, b, write_position_, xl, xr, f0, f3, frames);
    }
}

namespace {

// shape_control of values of controls 0 to 2 in lanes 0 to 2, each through its own shape.
block_lanes shaped_controls(const std::array<control_shape, 3>& shapes, block_lanes w) {
    // Gathers one coefficient of the three shapes into lanes 0 to 2; lane 3 is zero and its result
    // is not used.
    const auto lanes = [&](float control_shape::*c) {
        return _mm_setr_ps(shapes[0].*c, shapes[1].*c, shapes[2].*c, 0.0f);
    };
    // With t = (2w + c0) * c1 the curve is c3 t^3 + c2 t + c4, clamped at the end.
    const block_lanes u = truncate_24((w + w) + lanes(&control_shape::c0));
    const block_lanes t = truncate_24(u * lanes(&control_shape::c1));
    const block_lanes cubic = ((lanes(&control_shape::c3) * t) * t) * t;
    return clamp_unipolar((cubic + lanes(&control_shape::c4)) + truncate_24(lanes(&control_shape::c2) * t));
}

}  // namespace

void modulated_delay_flow::keep_unread_lasts(const effect_lfo_set& lfo, int32_t frames) {
    const uint32_t unread = unread_controls_;
    const size_t last = size_t(frames - 1);
    for (size_t i = 0; i < 6; ++i) {
        // This is the raw last value of the call; frames has to be at least 1.
        if ((unread >> i & 1) != 0) lag_[i] = lfo.wave[i][last];
    }
    // Controls 3 to 5 have no shape, so just the bits of 0 to 2 are noted.
    unshaped_lags_ |= unread & 7;
}

void modulated_delay_flow::shape_unshaped_lags() {
    if (unshaped_lags_ == 0) return;
    alignas(16) std::array<float, 4> shaped;
    // The three lanes are shaped together, and just the noted controls with a non-identity shape
    // take the result; the others already hold their right value.
    _mm_store_ps(shaped.data(), shaped_controls(shaper_, _mm_setr_ps(lag_[0], lag_[1], lag_[2], 0.0f)));
    for (size_t i = 0; i < 3; ++i) {
        if ((unshaped_lags_ >> i & 1) != 0 && !shaper_[i].identity) lag_[i] = shaped[i];
    }
    unshaped_lags_ = 0;
}

// The six controls one sample late: C3, C4 and C5 raw, C0 to C2 shaped, each starting from the previous
// sub-block's last value. Those no tap reads keep only that value, and those of them that are shaped keep it raw:
// no call reads them before the next take_params, which shapes them first.
void modulated_delay_flow::delay_controls(const effect_lfo_set& lfo,
                                          std::array<std::array<float, max_block_frames>, 6>& c, int32_t frames) {
    const uint32_t unread = unread_controls_;
    keep_unread_lasts(lfo, frames);
    // No tap moves: no control is read.
    constexpr uint32_t every_control = (1u << 6) - 1;
    if (unread == every_control) return;
    for (size_t i = 0; i < 6; ++i) {
        // The skipped row stays unfilled, which works because tap_controls has recorded no moving
        // tap that reads it.
        if ((unread >> i & 1) != 0) continue;
        const float* wave = lfo.wave[i];
        const bool shaped = i < 3 && !shaper_[i].identity;
        if (!shaped) {
            // Unshaped: the waveform itself, one frame late.
            c[i][0] = lag_[i];
            std::copy_n(wave, frames - 1, c[i].begin() + 1);
            lag_[i] = wave[frames - 1];
            continue;
        }
        float now[max_block_frames];
        int32_t j = 0;
        for (; j + 4 <= frames; j += 4) _mm_storeu_ps(now + j, shape_control(shaper_[i], _mm_loadu_ps(wave + j)));
        for (; j < frames; ++j) now[j] = shape_control(shaper_[i], wave[j]);
        // The row starts with the last call's final value and the lag then takes this call's: a
        // lag of 1 and values 2, 3, 4 give the row 1, 2, 3 and the lag 4.
        c[i][0] = lag_[i];
        std::copy_n(now, frames - 1, c[i].begin() + 1);
        lag_[i] = now[frames - 1];
    }
}

namespace {

// What the outputs mix: the filtered inputs and the four taps, each a row of the call's frames.
struct mix_rows {
    const float *xl, *xr, *t0, *t1, *t2, *t3;
};

// A group of frames of the mix: the filtered inputs and the four taps.
struct mix_group {
    wide_lanes xl, xr, t0, t1, t2, t3;
};

struct mixed_pair {
    wide_lanes left, right;
};

// The wet sums of the taps and the dry/wet mix, step for step as mix_outputs forms them. Without X_wet every tap
// is silent and both wet gains finite: the wet sums truncate to +0 and their terms add only signed zeros, which the
// output's truncation makes alike, so the outputs are the dry terms'.
template <bool X_wet>
BLOCK_LANES_AVX2 mixed_pair mix_of(const modulated_delay_params& p, const mix_group& g) {
    if constexpr (X_wet) {
        // Left hears taps 0, 1 and 2, right hears 3, 2 and 1. The right sum starts from tap 3,
        // mirroring the left one, and the wide, four-lane and scalar forms keep this order because
        // it affects the rounding.
        const wide_lanes wl = truncate_24((wide_all(p.mix_l_tap0) * g.t0 + wide_all(p.mix_l_tap1) * g.t1) +
                                          wide_all(p.mix_l_tap2) * g.t2);
        const wide_lanes wr = truncate_24((wide_all(p.mix_r_tap3) * g.t3 + wide_all(p.mix_r_tap2) * g.t2) +
                                          wide_all(p.mix_r_tap1) * g.t1);
        return {truncate_24(wide_all(p.dry[0]) * g.xl + wide_all(p.wet[0]) * wl),
                truncate_24(wide_all(p.dry[1]) * g.xr + wide_all(p.wet[1]) * wr)};
    } else {
        return {truncate_24(wide_all(p.dry[0]) * g.xl), truncate_24(wide_all(p.dry[1]) * g.xr)};
    }
}

template <bool X_wet>
BLOCK_LANES_AVX2 mix_group loaded_mix(const mix_rows& r, int32_t j) {
    if constexpr (X_wet) {
        return {_mm256_loadu_ps(r.xl + j), _mm256_loadu_ps(r.xr + j), _mm256_loadu_ps(r.t0 + j),
                _mm256_loadu_ps(r.t1 + j), _mm256_loadu_ps(r.t2 + j), _mm256_loadu_ps(r.t3 + j)};
    } else {
        // The tap pointers are not read when nothing wet is mixed.
        const wide_lanes zero = _mm256_setzero_ps();
        return {_mm256_loadu_ps(r.xl + j), _mm256_loadu_ps(r.xr + j), zero, zero, zero, zero};
    }
}

template <bool X_wet>
BLOCK_LANES_AVX2 mix_group masked_mix(const mix_rows& r, int32_t j, __m256i in) {
    if constexpr (X_wet) {
        return {_mm256_maskload_ps(r.xl + j, in), _mm256_maskload_ps(r.xr + j, in), _mm256_maskload_ps(r.t0 + j, in),
                _mm256_maskload_ps(r.t1 + j, in), _mm256_maskload_ps(r.t2 + j, in), _mm256_maskload_ps(r.t3 + j, in)};
    } else {
        const wide_lanes zero = _mm256_setzero_ps();
        return {_mm256_maskload_ps(r.xl + j, in), _mm256_maskload_ps(r.xr + j, in), zero, zero, zero, zero};
    }
}

// The frames eight at a time, the last group masked to the frames there are.
template <bool X_wet>
BLOCK_LANES_AVX2 void mix_outputs_wide(const modulated_delay_params& p, const mix_rows& r, float* out_left,
                                       float* out_right, int32_t frames) {
    int32_t j = 0;
    for (; j + 8 <= frames; j += 8) {
        const mixed_pair m = mix_of<X_wet>(p, loaded_mix<X_wet>(r, j));
        _mm256_storeu_ps(out_left + j, m.left);
        _mm256_storeu_ps(out_right + j, m.right);
    }
    const int32_t rest = frames - j;
    if (rest == 0) return;
    // The mask also guards the stores, so out_left and out_right are left alone past the last
    // frame.
    const __m256i in = first_lanes(rest);
    const mixed_pair m = mix_of<X_wet>(p, masked_mix<X_wet>(r, j, in));
    _mm256_maskstore_ps(out_left + j, in, m.left);
    _mm256_maskstore_ps(out_right + j, in, m.right);
}

// Four frames at a time and the rest one by one, where AVX2 is not there: out of line, so that the call to the
// wide form needs no registers saved.
[[gnu::noinline]] void mix_outputs_four(const modulated_delay_params& p, const mix_rows& r, float* out_left,
                                        float* out_right, int32_t frames) {
    int32_t j = 0;
    const auto at = [](const float* x, int32_t i) { return _mm_loadu_ps(x + i); };
    for (; j + 4 <= frames; j += 4) {
        const block_lanes wl =
            truncate_24((all_lanes(p.mix_l_tap0) * at(r.t0, j) + all_lanes(p.mix_l_tap1) * at(r.t1, j)) +
                        all_lanes(p.mix_l_tap2) * at(r.t2, j));
        const block_lanes wr =
            truncate_24((all_lanes(p.mix_r_tap3) * at(r.t3, j) + all_lanes(p.mix_r_tap2) * at(r.t2, j)) +
                        all_lanes(p.mix_r_tap1) * at(r.t1, j));
        _mm_storeu_ps(out_left + j, truncate_24(all_lanes(p.dry[0]) * at(r.xl, j) + all_lanes(p.wet[0]) * wl));
        _mm_storeu_ps(out_right + j, truncate_24(all_lanes(p.dry[1]) * at(r.xr, j) + all_lanes(p.wet[1]) * wr));
    }
    for (; j < frames; ++j) {
        const float wl = truncate_24((p.mix_l_tap0 * r.t0[j] + p.mix_l_tap1 * r.t1[j]) + p.mix_l_tap2 * r.t2[j]);
        const float wr = truncate_24((p.mix_r_tap3 * r.t3[j] + p.mix_r_tap2 * r.t2[j]) + p.mix_r_tap1 * r.t1[j]);
        out_left[j] = truncate_24(p.dry[0] * r.xl[j] + p.wet[0] * wl);
        out_right[j] = truncate_24(p.dry[1] * r.xr[j] + p.wet[1] * wr);
    }
}

// Frames are independent here: eight at a time where AVX2 is there, else four at a time and the rest one by one.
void mix_outputs(const modulated_delay_params& p, bool wet, const mix_rows& r, float* out_left, float* out_right,
                 int32_t frames) {
    // wet chooses between the two wide forms; the four-lane form computes the wet sums regardless.
    if (!wide_block_lanes_supported()) {
        mix_outputs_four(p, r, out_left, out_right, frames);
    } else if (wet) {
        mix_outputs_wide<true>(p, r, out_left, out_right, frames);
    } else {
        mix_outputs_wide<false>(p, r, out_left, out_right, frames);
    }
}

}  // namespace

void modulated_delay_flow::process(const float* in_left, const float* in_right, const effect_lfo_set& lfo,
                                   shared_memory_view memory, float* out_left, float* out_right, int32_t frames) {
    // These rows hold max_block_frames, the upper limit of frames. The input is filtered into them
    // before an output is written, so the outputs may share the inputs' buffers.
    float xl[max_block_frames], xr[max_block_frames];
    run_filter_chain_pair(input_chain_, params_.input_gain, in_left, in_right, xl, xr, frames);
    process_filtered(xl, xr, lfo, memory, out_left, out_right, frames);
}

// Every tap off: every tap row is silent, nothing feeds back and no control is read, so each keeps its last value
// (raw, as keep_unread_lasts keeps it).
void modulated_delay_flow::process_without_taps(const float* xl, const float* xr, const effect_lfo_set& lfo,
                                                float* out_left, float* out_right, int32_t frames) {
    const float* silent = silent_row.data();
    for (size_t i = 0; i < lag_.size(); ++i) lag_[i] = lfo.wave[i][frames - 1];
    unshaped_lags_ = 7;
    // The memories are still written, so a tap switched on later finds the sound that went before.
    write_sends(xl, xr, silent, silent, frames);
    // The silent rows end in zero, which is what the full path would have stored.
    last_tap0_ = last_tap3_ = 0.0f;
    mix_outputs(params_, mixes_taps_, {xl, xr, silent, silent, silent, silent}, out_left, out_right, frames);
    write_position_ += static_cast<uint32_t>(frames);
}

void modulated_delay_flow::process_filtered(const float* xl, const float* xr, const effect_lfo_set& lfo,
                                            shared_memory_view, float* out_left, float* out_right, int32_t frames) {
    // Reads the four one-byte flags as one 32-bit number, which is zero exactly when no tap is
    // active.
    if (std::bit_cast<uint32_t>(tap_active_) == 0) {
        process_without_taps(xl, xr, lfo, out_left, out_right, frames);
        return;
    }
    // Not initialised here: delay_controls fills the rows that a moving tap reads.
    std::array<std::array<float, max_block_frames>, 6> c;
    float t0[max_block_frames], t1[max_block_frames], t2[max_block_frames], t3[max_block_frames];
    float f0[max_block_frames], f3[max_block_frames];
    // Taps that are off and feedback that does not send read as the silent row.
    const float* tap0 = silent_row.data();
    const float* tap3 = silent_row.data();
    const float* send0 = silent_row.data();
    const float* send3 = silent_row.data();
    delay_controls(lfo, c, frames);
    const auto& p = params_;
    // Taps that feed back are read before write_sends, because their damped rows go into the words
    // it writes. That is why a block may not be longer than their delay.
    if (fb_active_0_) {
        tap0 = tap_row(0, c[3].data(), c[0].data(), t0, frames);
        damp_feedback(p.damp_now_0, p.damp_prev_0, last_tap0_, tap0, f0, frames);
        send0 = f0;
    }
    if (fb_active_3_) {
        tap3 = tap_row(3, c[4].data(), c[1].data(), t3, frames);
        damp_feedback(p.damp_now_3, p.damp_prev_3, last_tap3_, tap3, f3, frames);
        send3 = f3;
    }
    write_sends(xl, xr, send0, send3, frames);
    // The remaining taps are read after the write, so a delay shorter than the block finds this
    // call's words.
    if (!fb_active_0_) tap0 = tap_row(0, c[3].data(), c[0].data(), t0, frames);
    const float* tap1 = tap_row(1, c[5].data(), c[2].data(), t1, frames);
    const float* tap2 = tap_row(2, c[5].data(), c[2].data(), t2, frames);
    if (!fb_active_3_) tap3 = tap_row(3, c[4].data(), c[1].data(), t3, frames);
    // Kept even without feedback, so damp_feedback starts from the true previous frame once the
    // path is switched on.
    last_tap0_ = tap0[frames - 1];
    last_tap3_ = tap3[frames - 1];
    mix_outputs(p, mixes_taps_, {xl, xr, tap0, tap1, tap2, tap3}, out_left, out_right, frames);
    // Moved last, since the reads and writes above count from the same position.
    write_position_ += static_cast<uint32_t>(frames);
}

}  // namespace smu2000::native_fx
