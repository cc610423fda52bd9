#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "synth/mu2000/native_fx/tests/kit/flow_harness.hpp"
#include "synth/mu2000/native_fx/tests/kit/synthetic_program_rom.hpp"

namespace smu2000::native_fx::testing {

// The variation-block kinds and variants of the compressor and the four dyna effects.
inline constexpr int32_t multi_comp_kind = 21, multi_comp_variant = 52;
inline constexpr int32_t dyna_flanger_kind = 22, dyna_flanger_variant = 53;
inline constexpr int32_t dyna_phaser_kind = 23, dyna_phaser_variant = 54;
inline constexpr int32_t dyna_filter_kind = 24, dyna_filter_variant = 55;
inline constexpr int32_t dyna_ring_kind = 25, dyna_ring_variant = 56;

// The dyna converters' tables in a synthetic ROM: a detector or gate level for a parameter value, and the attack
// and release factors of the envelope.
void set_dyna_level(synthetic_program_rom& rom, uint32_t table, int32_t p, float level);
void set_dyna_attack(synthetic_program_rom& rom, int32_t p, double factor);
void set_dyna_release(synthetic_program_rom& rom, int32_t p, double factor);

// The standard tables, record 0 as type index 0 of the kind's variation directory and a full output level.
void prepare_variation_type(synthetic_program_rom& rom, int32_t kind);
// The envelope fields of record 0 that the variants keep from the record: unity input gains, unity slope, a full
// sweep and a small release start.
void set_dyna_envelope_record(synthetic_program_rom& rom, int32_t kind);

// The compressor's tables: the given gain curve (4096 entries) and a linear shaper in the program ROM, preset 0
// with its three bands at a threshold index of 2048 in the curve, a fixed slope of 511 for ratio settings up to 137,
// and band levels of 2 (parameter 3 + band between 64 and 119), the crossover steps 0.05 and 0.3, an output gain of
// 1, and the record fields of type 0: unity input and shaper gains, a shaper index scale of 2048, full holds.
void prepare_multi_comp_rom(synthetic_program_rom& rom, const std::function<double(int32_t)>& gain_curve);
inline constexpr uint32_t comp_preset_table = 1630052;
inline constexpr uint32_t comp_band_level_table = 1629704;

// Variation-block context of type index 0 with the given variant.
effect_block_context variation_context(const flow_harness& harness, int32_t kind, int32_t variant,
                                       const std::array<uint16_t, 16>& params);

// The generic property cases of the five families.
std::vector<flow_case> dynamics_flow_cases();

}  // namespace smu2000::native_fx::testing
