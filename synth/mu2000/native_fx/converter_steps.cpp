/*
 * Turns quantised filter designs and program ROM table entries into the floats, levels and rows
 * that effect converters use. The functions keep no state and depend only on their arguments.
 */
#include "synth/mu2000/native_fx/converter_steps.hpp"

#include "synth/mu2000/native_fx/type_directories.hpp"

namespace smu2000::native_fx {

biquad_section scaled_biquad(const program_rom& rom, filter_type type, int32_t shift, int32_t frequency, int32_t gain,
                             int32_t q) {
    std::array<int16_t, 5> v{};
    biquad_coefficients(v, rom, type, shift, frequency, gain, q);
    // With shift 1 a word of 8192 becomes 0.5; the shift widens the range to 2^shift either way.
    const float scale = static_cast<float>(1 << shift) / 32768.0f;
    return {v[0] * scale, v[1] * scale, v[2] * scale, v[3] * scale, v[4] * scale};
}

first_order_stage scaled_first_order(const program_rom& rom, filter_type type, int32_t shift, int32_t frequency,
                                     int32_t gain) {
    std::array<float, 3> c{};
    first_order_coefficients(c, rom, type, shift, frequency, gain);
    // The design fills c in the reverse of the stage's member order.
    return {c[2], c[1], c[0]};
}

bool system_return(const effect_block_context& context) {
    // Both conditions count: the bit is ignored for other selectors.
    return context.selector == 1 && (context.block_word[9] & 1) != 0;
}

uint32_t output_level_byte(const effect_block_context& context) {
    const uint32_t table = context.selector == 1 ? variation_level_table : insertion_level_table;
    // Each alt_kind has a row of level_table_stride bytes, indexed by alt_type_index.
    return context.rom.u8(table + int64_t{context.alt_kind} * level_table_stride + int64_t{context.alt_type_index});
}

float output_level_float(const program_rom& rom, int64_t i) {
    return rom.f32(output_level_floats + 4 * i);
}

std::array<uint8_t, amp_row_size> read_amp_row(const program_rom& rom, int64_t p) {
    std::array<uint8_t, amp_row_size> row{};
    for (size_t i = 0; i < row.size(); ++i) row[i] = rom.u8(amp_rows + amp_row_size * p + int64_t(i));
    return row;
}

}  // namespace smu2000::native_fx
