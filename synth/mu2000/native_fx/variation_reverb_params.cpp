/*
 * Builds reverb parameters from effect parameters and lookup tables in the program ROM. One path
 * takes comb lengths and decay from a row chosen by the effect type, the other from times in the
 * effect parameters; both compute the damping words first, because they scale each comb's loop
 * gain. finish_reverb_params() then sets the input filters, the first tap, the all-pass stages and
 * the gains for either path. Fields left unwritten keep their incoming value, so the caller passes
 * a structure that is already filled.
 */
#include "synth/mu2000/native_fx/variation_reverb_params.hpp"

#include "synth/mu2000/native_fx/effect_type_record.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/native_fx/number_model.hpp"
#include "synth/mu2000/native_fx/reflection_tables.hpp"
#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {
namespace {

// Wraps instead of clamping: 40000 becomes -25536. Callers that need a limit have to apply it
// before.
int16_t low_16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}

// Each type owns three 16-bit row numbers, hence the stride of 6 bytes: which = 0 picks the early
// gain row, 1 the comb row and 2 the all-pass row.
uint16_t type_row(const effect_block_context& context, int64_t which) {
    return context.rom.u16(reverb_type_rows + 6 * int64_t{context.type_index} + 2 * which);
}

// The damping low-pass as 16-bit words: its b0 scales the comb's loop gain, its feedback is every comb's a1.
struct damping_words {
    int32_t b0 = 0;
    int32_t feedback = 0;
};

damping_words set_damping(const program_rom& rom, variation_reverb_params& params, uint16_t damping) {
    std::array<float, 3> c{};
    first_order_coefficients(c, rom, filter_type::first_order_low_pass, 1, damping_frequency(rom, damping),
                             unity_filter_gain);
    // The coefficients come back with a1 in c[0] and b0 in c[2]. Going through an integer word
    // quantises them to steps of 1/16384: a c[0] of 0.5 becomes 8192, and 2 * 8192 / 32768 is 0.5
    // again.
    const damping_words words{saturating_int32(c[2] * 16384.0f), saturating_int32(c[0] * 16384.0f)};
    params.comb_a1.fill(2.0f * float(words.feedback) / 32768.0f);
    return words;
}

// Looks up a pair of gains by decay code, 4 bytes per step: code 60 gives step 4, with the loop
// gain at byte 16 and the input gain at byte 18. Codes of 56 and below share step 0, and the step
// stops at 255.
void set_comb_gain(const program_rom& rom, variation_reverb_params& params, size_t comb, int32_t q_b, int32_t code) {
    const int32_t step = std::min(std::max(code - 56, 0), 255);
    const uint32_t loop_gain = rom.u16(reflection_gain_table + 4 * int64_t{step});
    const int16_t input_gain = rom.s16(reflection_gain_table + 4 * int64_t{step} + 2);
    // The loop gain is merged into the damping filter's b weights, so the comb needs no separate
    // feedback factor. A q_b of 8192 and a loop gain of 16384 give the word 4096, which is doubled
    // after q15().
    const float product = static_cast<float>(int64_t{q_b} * loop_gain);
    const float b = 2.0f * q15(low_16(saturating_int32(product * (1.0f / 32768.0f))));
    params.comb_b0[comb] = params.comb_b1[comb] = b;
    params.comb_input_gain[comb] = q15(input_gain);
}

// The full tap on one side, the tap shortened by the spread on the other; combs alternate the sides.
void place_tap_pair(const program_rom& rom, variation_reverb_params& params, size_t comb, int32_t full,
                    uint16_t spread) {
    const int32_t shortened = full - cross_delay_byte(rom, spread);
    // A spread that reaches or exceeds the full delay leaves 1 sample: full = 100 with a cross
    // delay of 30 gives 70, with 120 it gives 1.
    const int32_t near = shortened > 0 ? shortened & 0x7FFF : 1;
    const bool even = comb % 2 == 0;
    params.tap_delay_left[comb + 1] = even ? full : near;
    params.tap_delay_right[comb + 1] = even ? near : full;
}

// Here p selects the comb's time and its decay offset, while k selects the weight column within
// the type's row, so the two can come from different parameters.
void set_timed_comb(const effect_block_context& context, variation_reverb_params& params, size_t comb, int64_t p,
                    int64_t k, uint16_t time, uint16_t spread, int32_t q_b) {
    const program_rom& rom = context.rom;
    const uint32_t d = rom.u16(comb_time_table + 2 * p);
    params.comb_delay[comb] = samples_from_hundredths(d);
    // The tap sits at half the comb's time. The halving is done on the table value and drops an
    // odd unit: 3001 gives 1500.
    place_tap_pair(rom, params, comb, samples_from_hundredths(d >> 1), spread);
    const float base = rom.f32(reverb_time_table + 4 * int64_t{time});
    const uint32_t weight = rom.u16(comb_weight_table + 12 * int64_t{context.type_index} + 2 * k);
    const float target = static_cast<float>(double{base} * weight) / 10.0f;
    // The weighted time is turned back into a table index, because decay codes are stored per
    // entry and not per time.
    const int32_t index = reverb_time_index(rom, target);
    const int32_t code = rom.u8(decay_code_table + int64_t{index}) + rom.u8(comb_decay_offset_table + p);
    set_comb_gain(rom, params, comb, q_b, code);
}

// Switched off, a stage keeps only the direct path, with a weight just under 2. Switched on, c =
// 16384 gives h = 8192 and the words 16384, 32766, 24576 and -16384, the last two doubled after
// q15().
allpass_weights doubled_allpass_weights(bool on, int16_t c) {
    if (!on) return {0.0f, 0.0f, 0.0f, 65532.0f / 32768.0f};
    const int32_t h = c / 2;
    allpass_weights w;
    w.write_delayed = q15(c);
    w.write_input = q15(low_16(2 * (32767 - int32_t{c})));
    w.out_delayed = 2.0f * q15(low_16(h + 16384));
    w.out_input = 2.0f * q15(low_16(-2 * h));
    return w;
}

// Reads six stages of 4 bytes each, a length and then a coefficient. Stages 0 and 1 go to the
// feed, 2 and 3 to the left output, 4 and 5 to the right, and bit s of the flags switches stage s.
void compute_reverb_allpass_stages(const program_rom& rom, variation_reverb_params& p, int64_t row, uint16_t flag_index,
                                   bool separate_right) {
    const uint32_t flags = rom.u8(reverb_stage_enable_table + 2 * int64_t{flag_index});
    const int64_t record = reverb_allpass_table + 24 * row;
    for (int64_t s = 0; s < 6; ++s) {
        // Without a separate right side, stages 4 and 5 borrow the lengths of 2 and 3 but keep
        // their own coefficients and flag bits.
        const int64_t length_pair = !separate_right && s >= 4 ? s - 2 : s;
        const int32_t delay = allpass_delay_of(rom.u16(record + 4 * length_pair));
        const int16_t c = rom.s16(record + 4 * s + 2);
        const bool on = ((flags >> s) & 1) != 0;
        // Stages 2 and 4 are the first output stage of each channel, and only these use the
        // doubled weights.
        const allpass_weights w = s == 2 || s == 4 ? doubled_allpass_weights(on, c) : unity_allpass_weights(on, c);
        if (s < 2) {
            const auto i = size_t(s);
            p.allpass_delay[i] = delay;
            p.allpass_write_delayed[i] = w.write_delayed, p.allpass_write_input[i] = w.write_input;
            p.allpass_out_delayed[i] = w.out_delayed, p.allpass_out_input[i] = w.out_input;
        } else {
            const auto i = size_t(s - 2);
            p.output_allpass_delay[i] = delay;
            p.output_allpass_write_delayed[i] = w.write_delayed, p.output_allpass_write_input[i] = w.write_input;
            p.output_allpass_out_delayed[i] = w.out_delayed, p.output_allpass_out_input[i] = w.out_input;
        }
    }
}

// Reverses the designer's order into b0, b1, a1, the order in which the filter loops index a
// section.
std::array<float, 3> first_order_section(const program_rom& rom, filter_type type, int32_t shift, int32_t frequency,
                                         int32_t gain) {
    std::array<float, 3> c{};
    first_order_coefficients(c, rom, type, shift, frequency, gain);
    return {c[2], c[1], c[0]};
}

int32_t initial_delay_samples(const program_rom& rom, int64_t p) {
    return static_cast<int32_t>(samples_from_tenths(rom.u16(initial_delay_table + 2 * p)));
}

}  // namespace

// Returns the entry nearest to target, for a table in ascending order. The scan stops at the
// second to last entry so that j + 1 stays inside; a target above the table yields the last index,
// one below it yields 0.
int32_t reverb_time_index(const program_rom& rom, float target) {
    auto time = [&](int32_t i) { return rom.f32(reverb_time_table + 4 * int64_t{i}); };
    int32_t j = 0;
    while (j < reverb_time_entries - 2 && !(time(j + 1) >= target)) ++j;
    // Compares with the midpoint without dividing; a tie takes the lower entry. Between 1.0 and
    // 1.5, a target of 1.25 picks 1.0.
    return 2 * target <= time(j) + time(j + 1) ? j : j + 1;
}

void convert_table_combs(const effect_block_context& context, variation_reverb_params& params, uint16_t time,
                         uint16_t spread, uint16_t damping) {
    const program_rom& rom = context.rom;
    const damping_words q = set_damping(rom, params, damping);
    const int64_t row = type_row(context, 1);
    const int32_t time_code = rom.u8(decay_code_table + int64_t{time});
    for (size_t c = 0; c < 4; ++c) {
        // Each pair holds the tap time first and the comb time 2 bytes later.
        const int64_t entry = comb_table + 24 * row + 4 * int64_t(c);
        params.comb_delay[c] = samples_from_hundredths(rom.u16(entry + 2));
        place_tap_pair(rom, params, c, samples_from_hundredths(rom.u16(entry)), spread);
        const int32_t code = rom.u8(comb_decay_table + 6 * row + int64_t(c));
        // Code 0 mutes the comb by its gains only. Its delay is still set, because take_params()
        // includes all four comb delays in the block size.
        if (code == 0) {
            params.comb_b0[c] = params.comb_b1[c] = params.comb_input_gain[c] = 0.0f;
        } else {
            set_comb_gain(rom, params, c, q.b0, code + time_code);
        }
    }
}

void convert_timed_combs(const effect_block_context& context, variation_reverb_params& params, uint16_t time,
                         uint16_t spread, uint16_t damping) {
    const auto& p = context.param;
    const damping_words q = set_damping(context.rom, params, damping);
    // The fourth comb's time is an offset from one of the first three, and j says which; it also
    // uses that comb's weight column. For type 10, p[8] = 3 and p[7] = 20 select table entry 23.
    const int64_t j = context.type_index == 10 ? 2 : context.type_index == 12 ? 0 : 1;
    set_timed_comb(context, params, 0, p[5], 0, time, spread, q.b0);
    set_timed_comb(context, params, 1, p[6], 1, time, spread, q.b0);
    set_timed_comb(context, params, 2, p[7], 2, time, spread, q.b0);
    set_timed_comb(context, params, 3, int64_t{p[8]} + p[size_t(5 + j)], j, time, spread, q.b0);
}

void finish_reverb_params(const effect_block_context& context, variation_reverb_params& params) {
    const auto& p = context.param;
    const program_rom& rom = context.rom;
    params.high_pass = first_order_section(rom, filter_type::first_order_high_pass, 0, p[3], unity_filter_gain);
    params.low_pass = first_order_section(rom, filter_type::first_order_low_pass, 1, p[4], unity_filter_gain);

    const int32_t pre = initial_delay_samples(rom, p[2]);
    const int32_t rev = initial_delay_samples(rom, p[10]);
    // The feed to the combs lags the left direct tap by rev: pre = 300 and rev = 500 put the tap
    // at 300 and the feed at 800. The same sum is the length of the feedback loop.
    params.reverb_delay = (pre + rev) & 0xFFFF;
    params.tap_delay_left[0] = pre & 0xFFFF;
    params.tap_delay_right[0] = (pre + cross_delay_byte(rom, p[1])) & 0xFFFF;
    // The parameter is centred on 64, which gives zero and so turns feedback off in take_params();
    // lower values give a negative gain, down to the word -32000 at 0.
    params.feedback_gain = q15(low_16(int64_t{p[14]} * 500 - 32000));

    const int64_t filter_at = reverb_filter_table + 2 * int64_t{context.type_index};
    const uint8_t filter_gain = rom.u8(filter_at + 1);
    // A zero gain entry means no shelf for this type, and the filter from the record stays in
    // place.
    if (filter_gain != 0) {
        params.reverb_filter =
            first_order_section(rom, filter_type::first_order_low_shelf, 2, rom.u8(filter_at), filter_gain);
    }

    compute_reverb_allpass_stages(rom, params, type_row(context, 2), p[11], p[1] != 0);

    // One curve serves both sides of the balance, read from opposite ends: p[12] = 32 takes entry
    // 96 for the early tap and entry 32 for the comb taps.
    auto curve = [&](int64_t i) { return rom.s16(alt_mix_curve_table + 2 * i); };
    const int32_t e = rom.s16(early_gain_table + 36 * int64_t{type_row(context, 0)});
    const float fraction = float(curve(128 - int64_t{p[12]})) / 32768.0f;
    const float early = q15(low_16(saturating_int32(float(e) * fraction)));
    const float late = float(curve(p[12])) / 32768.0f;
    params.tap_gain_left[0] = params.tap_gain_right[0] = early;
    for (size_t k = 1; k < 5; ++k) params.tap_gain_left[k] = params.tap_gain_right[k] = late;

    const mix_gains g = dry_wet_gains(context, p[9], alt_mix_curve_table);
    // A gain word of 8192 gives 1.0, the same factor of 4 that the record mapping applies to its
    // dry and wet values.
    const float dry = float(g.dry) * 4.0f / 32768.0f;
    const float wet = float(g.wet) * 4.0f / 32768.0f;
    params.dry_gain = {dry, dry};
    params.wet_gain = {wet, wet};
}

}  // namespace smu2000::native_fx
