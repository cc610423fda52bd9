#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/native_fx/block_context.hpp"
#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"

// Synthetic type records and program-ROM tables for the first variation families: each writer gives its family a
// record that sounds with plain, hand-checkable values (unity filters, identity control shaping, taps well apart).
namespace smu2000::native_fx::testing {

using params_t = std::array<uint16_t, 16>;

inline constexpr int32_t modulated_delay_kind = 0;
inline constexpr int32_t rotary_kind = 1;
inline constexpr int32_t phaser_kind = 2;
inline constexpr int32_t early_reflection_kind = 3;
inline constexpr int32_t variation_reverb_kind = 6;
inline constexpr int32_t dual_rotary_kind = 9;
inline constexpr int32_t chorus3_kind = 18;
inline constexpr int32_t v_flanger_kind = 20;
inline constexpr int32_t auto_pan2_kind = 26;

// The chorus 3 record's memory write words and its taps: 300 and 400 behind memory 0, 350 and 450 behind memory 1.
inline constexpr uint16_t chorus_write_left = 0x0100;
inline constexpr uint16_t chorus_write_right = 0x0800;

// Memory A's and memory B's write addresses in the modulated delay's record.
inline constexpr uint16_t delay_write_a = 0x0100;
inline constexpr uint16_t delay_write_b = 0x8100;
// The reflection memory's write address of the early-reflection and reverb records.
inline constexpr uint16_t reflection_write = 0x0200;

params_t with_params(params_t params, std::initializer_list<std::pair<int, uint16_t>> set);

// Record 0 of the kind in the variation directory for the type index, with the standard shared tables.
void prepare_variation_type(synthetic_program_rom& rom, int32_t kind, int32_t type_index);
void set_value(synthetic_program_rom& rom, int32_t kind, int32_t j, double v);
void set_word(synthetic_program_rom& rom, int32_t kind, int32_t k, uint16_t w);

// The variation block's context for the kind, type and variant.
effect_block_context variation_context(const flow_harness& harness, int32_t kind, int32_t type_index, int32_t variant,
                                       const params_t& params);

void write_modulated_delay_record(synthetic_program_rom& rom);
void write_rotary_record(synthetic_program_rom& rom);
void write_phaser_record(synthetic_program_rom& rom);
void write_early_reflection_record(synthetic_program_rom& rom);
void write_variation_reverb_record(synthetic_program_rom& rom);
void write_chorus3_record(synthetic_program_rom& rom);
// Low taps 200, 230, 260, 290 behind the low memory's write word, high taps 100, 120, 140, 160 behind the high one.
void write_dual_rotary_record(synthetic_program_rom& rom);
void write_v_flanger_record(synthetic_program_rom& rom);
// The flanger's parameter tables; rate word p is 256 p, so parameter 64 runs the sweep over 2048 frames. The sweep
// table at test_sweep_table is linear: word i is 8 i.
inline constexpr uint32_t test_sweep_table = 3000000;
void fill_v_flanger_tables(synthetic_program_rom& rom);
void write_auto_pan2_record(synthetic_program_rom& rom);
// Linear pan tables (entry i is i / 1024 for tables 0 to 3), rate words 2^31 / t for a cycle of 4096 frames at
// parameter 1 = 1 and 2048 at 2, 0 at 0, and shaping words.
void fill_auto_pan2_tables(synthetic_program_rom& rom);

// The reflection and reverb converters' tables: pattern rows of 18 taps 1 ms apart, unity room size and liveness,
// all-pass rows of short stages, comb rows, a reverb-time table of 0.1 s steps.
void fill_reflection_tables(synthetic_program_rom& rom);
void fill_reverb_tables(synthetic_program_rom& rom);

// Entry p of the tempo note table.
void set_tempo_note(synthetic_program_rom& rom, int32_t p, float value);

// The flow cases of these families for the generic properties.
void add_first_variation_cases(std::vector<flow_case>& cases);

}  // namespace smu2000::native_fx::testing
