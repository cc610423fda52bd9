#pragma once

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/native_fx/variation_reverb_flow.hpp"

namespace smu2000::native_fx {

// The program ROM's reverb-time table: ascending times, searched for a comb's decay.
inline constexpr uint32_t reverb_time_table = 1634060;
inline constexpr int32_t reverb_time_entries = 71;

inline constexpr uint32_t reverb_type_rows = 1621472;     // per type: early-gain row, comb row, all-pass row
inline constexpr uint32_t comb_weight_table = 1621610;    // u16 weights, 6 per type index
inline constexpr uint32_t reverb_filter_table = 1621760;  // per type: frequency, gain (0 keeps the record's)
inline constexpr uint32_t decay_code_table = 1634344;
inline constexpr uint32_t comb_decay_table = 1635449;      // decay codes, 6 per comb row
inline constexpr uint32_t comb_table = 1635480;            // 24-byte rows of 4 (u16 tap time, u16 comb delay)
inline constexpr uint32_t reverb_allpass_table = 1635600;  // 24-byte rows of 6 (u16 length, s16 coefficient)
inline constexpr uint32_t reverb_stage_enable_table = 1635721;
inline constexpr uint32_t early_gain_table = 1635762;  // 36-byte rows, an s16 early gain first
inline constexpr uint32_t comb_time_table = 1636890;   // u16 hundredths of a millisecond
inline constexpr uint32_t comb_decay_offset_table = 1637290;

// Variant 40: comb and tap times from the type's comb-table row.
void convert_table_combs(const effect_block_context& context, variation_reverb_params& params, uint16_t time,
                         uint16_t spread, uint16_t damping);
// Variant 41: comb times from delay parameters, each comb's decay found in the reverb-time table.
void convert_timed_combs(const effect_block_context& context, variation_reverb_params& params, uint16_t time,
                         uint16_t spread, uint16_t damping);
// Filters, delays, all-pass stages and gains that both variants share.
void finish_reverb_params(const effect_block_context& context, variation_reverb_params& params);

// The index in the reverb-time table nearest the target, the lower on a tie; a target beyond the table (or NaN)
// takes its end.
int32_t reverb_time_index(const program_rom& rom, float target);

}  // namespace smu2000::native_fx
