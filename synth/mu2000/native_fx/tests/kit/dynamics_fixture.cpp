/*
 * Prepares a synthetic ROM for the multi-band compressor and the four dyna effects and wraps them
 * into flow_case entries, which pair a function that fills the ROM with one that configures a
 * flow. Preparation goes from general to particular, from the standard tables through the envelope
 * record to the values of one case, so later writes replace earlier ones. The dyna level, attack
 * and release tables are filled only at the indexes that the parameter sets use, so the two must
 * change together. Many stored fractions are the inverse of a scale applied later, such as 0.25
 * for unity with a scale of 4.
 */
#include "synth/mu2000/native_fx/tests/kit/dynamics_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "synth/mu2000/native_fx/dyna_envelope.hpp"

namespace smu2000::native_fx::testing {

void set_dyna_level(synthetic_program_rom& rom, uint32_t table, int32_t p, float level) {
    rom.put_float(table + 4 * uint32_t(p), level);
}

void set_dyna_attack(synthetic_program_rom& rom, int32_t p, double factor) {
    // An attack entry takes four bytes: the Q15 factor first, then a cleared second half.
    rom.put_q15(dyna_attack_table + 4 * uint32_t(p), factor);
    rom.put_u16(dyna_attack_table + 4 * uint32_t(p) + 2, 0);
}

void set_dyna_release(synthetic_program_rom& rom, int32_t p, double factor) {
    // A release entry holds the factor's sixteen bits one place below the top of the 32-bit word:
    // 0.5 becomes 16384, stored as 0x20000000.
    const auto high = static_cast<uint32_t>(std::lround(factor * 32768.0)) & 0xFFFF;
    rom.put_u32(dyna_release_table + 4 * uint32_t(p), high << 15);
}

void prepare_variation_type(synthetic_program_rom& rom, int32_t kind) {
    rom.fill_standard_tables();
    rom.set_type_record_number(type_directory::variation, kind, 0, 0);
    rom.set_level(1, kind, 0, 64);
}

void set_dyna_envelope_record(synthetic_program_rom& rom, int32_t kind) {
    const auto value = [&rom, kind](int32_t j, double v) {
        rom.set_type_value(type_directory::variation, kind, 0, j, v);
    };
    value(0, 0.5);                 // input gain left, x 2
    value(7, 0.5);                 // input gain right
    value(30, 0.999969482421875);  // slope
    value(29, 1.0 / 1024);         // release start
    value(50, 0.25);               // sweep gain, x 4
}

void prepare_multi_comp_rom(synthetic_program_rom& rom, const std::function<double(int32_t)>& gain_curve) {
    prepare_variation_type(rom, multi_comp_kind);
    // The curve must stop after 4096 entries, since 1655722 + 2 x 4096 = 1663914 is where the
    // shaper starts. The shaper has one entry more, and there 2048 x 16 = 32768 is cut to the
    // largest signed 16-bit value.
    for (int32_t i = 0; i < 4096; ++i) rom.put_q15(1655722 + 2 * uint32_t(i), gain_curve(i));
    for (int32_t i = 0; i <= 4096; ++i)
        rom.put_s16(1663914 + 2 * uint32_t(i), int16_t(std::min((i - 2048) * 16, 32767)));
    for (uint32_t band = 0; band < 3; ++band) {
        // A band's preset takes ten bytes, so three bands fill 30 and the crossover choice follows
        // at offset 30. The attack and release entries equal the band number, which gives the
        // bands attack factors of 0.01, 0.02 and 0.03.
        const uint32_t at = comp_preset_table + 10 * band;
        rom.put_u16(at, uint16_t(band));      // attack entry
        rom.put_u16(at + 2, uint16_t(band));  // release entry
        rom.put_s16(at + 4, 0);               // ratio offset
        rom.put_u8(at + 7, 4);                // threshold: 4 x 512 above the curve's start
        rom.put_s16(at + 8, 0);               // level offset
        rom.put_q15(1629944 + 2 * band, 0.01 * (band + 1));
        rom.put_q15(1630004 + 2 * band, 0.5);
    }
    rom.put_u16(comp_preset_table + 30, 0);  // crossover choice
    rom.put_u8(1629652, 0);
    rom.put_u8(1629653, 1);
    // These are twice the crossover steps 0.05 and 0.3; the two bytes above name them as entries 0
    // and 1.
    rom.put_float(1615780, 0.1f);
    rom.put_float(1615784, 0.6f);
    // Only steps 64 to 119 are filled; the compressor case sends 100 for its three bands.
    for (int32_t level = 64; level < 120; ++level) rom.put_s16(comp_band_level_table + 2 * uint32_t(level), 8192);
    rom.put_float(1616408, 0.5f);

    const auto value = [&rom](int32_t j, double v) {
        rom.set_type_value(type_directory::variation, multi_comp_kind, 0, j, v);
    };
    for (int32_t j : {1, 5}) value(j, 0.25);              // input gains, x 4
    for (int32_t j : {0, 9}) value(j, 0.0625);            // shaper index scale, x 32768
    for (int32_t j : {16, 25}) value(j, 0.5);             // shaper gains, x 2
    for (int32_t j : {71, 77, 82, 85}) value(j, 0.5);     // split holds, x 2
    for (int32_t j : {36, 50, 55}) value(j, 0.5);         // detector gains
    for (int32_t j : {35, 49, 54}) value(j, 0.5);         // envelope weights
    for (int32_t j : {44, 56, 64}) value(j, 0.5);         // envelope decay, x 2
    for (int32_t j : {40, 52, 59}) value(j, 1.0 / 1024);  // rate step per attack sample
    value(37, 1.0 / 256);                                 // release growth
}

effect_block_context variation_context(const flow_harness& harness, int32_t kind, int32_t variant,
                                       const std::array<uint16_t, 16>& params) {
    // Type index 0 is the one that prepare_variation_type points at record 0. The variant is not
    // an argument of effect_context, so it is set afterwards.
    effect_block_context context = harness.effect_context(1, 0, kind, 0, params);
    context.variant = variant;
    return context;
}

namespace {

using params_t = std::array<uint16_t, 16>;

// Detector level index 64, attack 10, release 10, release growth 16, gate index 0, mix 64, flat shelves.
constexpr params_t dyna_params = {64, 0, 0, 10, 10, 16, 1, 0, 10, 64, 0, 0, 20, 64, 40, 64};

// Parameter numbers count from 1: {3, 100} sets params[2], and a number outside 1 to 16 would
// write out of bounds.
params_t with(params_t params, std::initializer_list<std::pair<int, uint16_t>> set) {
    for (const auto& [n, v] : set) params[size_t(n - 1)] = v;
    return params;
}

// Fills only the entries that dyna_params names: 64 for the detector level, 10 for attack and
// release. A case that sends other values there has to write their entries too. Both level tables
// are written whatever the kind.
void prepare_dyna_rom(synthetic_program_rom& rom, int32_t kind) {
    prepare_variation_type(rom, kind);
    set_dyna_envelope_record(rom, kind);
    set_dyna_level(rom, dyna_level_table, 64, 0.2f);
    set_dyna_level(rom, dyna_flanger_level_table, 64, 0.1f);
    set_dyna_attack(rom, 10, 0.05);
    set_dyna_release(rom, 10, 0.5);
}

flow_case dyna_case(std::string name, int32_t kind, int32_t variant, params_t params,
                    std::function<void(synthetic_program_rom&)> record) {
    flow_case c;
    c.name = std::move(name);
    c.system = false;
    c.kind = kind;
    // Holds copies, because the case runs after this call has returned. The case's own record
    // comes last so that it can replace envelope fields.
    c.prepare_rom = [kind, record](synthetic_program_rom& rom) {
        prepare_dyna_rom(rom, kind);
        record(rom);
    };
    c.configure = [kind, variant, params](flow_harness& harness, effect_flow& flow) {
        harness.configure(flow, variation_context(harness, kind, variant, params));
    };
    return c;
}

auto record_values(int32_t kind, std::initializer_list<std::pair<int32_t, double>> values) {
    // The list is copied because the elements of an initializer_list end with the caller's full
    // expression, before the returned function is used by a case.
    std::vector<std::pair<int32_t, double>> list(values);
    return [kind, list](synthetic_program_rom& rom) {
        for (const auto& [j, v] : list) rom.set_type_value(type_directory::variation, kind, 0, j, v);
    };
}

void put_sine_cycle(synthetic_program_rom& rom) {
    // The last of the 257 entries repeats the start of the cycle. The factor 0.999 keeps the peak
    // at entry 64 below 1.0, which Q15 cannot hold.
    for (int32_t i = 0; i < 257; ++i) {
        rom.put_q15(1672622 + 2 * uint32_t(i), 0.999 * std::sin(2 * std::numbers::pi * i / 256.0));
    }
}

}  // namespace

std::vector<flow_case> dynamics_flow_cases() {
    std::vector<flow_case> cases;
    flow_case comp;
    comp.name = "MultiBandCompressor";
    comp.system = false;
    comp.kind = multi_comp_kind;
    comp.prepare_rom = [](synthetic_program_rom& rom) {
        // Flat at 0.5 up to the threshold index 2048, then down by 1/1024 per step, which gives
        // 0.25 at 2304, until it stays at 0.1 from 2458 on.
        prepare_multi_comp_rom(rom,
                               [](int32_t i) { return i <= 2048 ? 0.5 : std::max(0.1, 0.5 - (i - 2048) / 1024.0); });
    };
    comp.configure = [](flow_harness& harness, effect_flow& flow) {
        const params_t params = {0, 64, 100, 100, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        harness.configure(flow, variation_context(harness, multi_comp_kind, multi_comp_variant, params));
    };
    cases.push_back(comp);
    // A 3 ms delay with feedback swept by the envelope.
    cases.push_back(dyna_case("DynaFlangerWithFeedback", dyna_flanger_kind, dyna_flanger_variant,
                              with(dyna_params, {{2, 3}, {3, 100}}),
                              record_values(dyna_flanger_kind, {{66, 0.5}, {69, 0.5}})));
    // The shortest delay: sub-blocks of one frame.
    cases.push_back(dyna_case("DynaFlangerShortestDelay", dyna_flanger_kind, dyna_flanger_variant,
                              with(dyna_params, {{2, 0}, {3, 30}, {7, 0}}),
                              record_values(dyna_flanger_kind, {{66, 0.5}, {69, 0.5}, {53, 0.9}})));
    cases.push_back(dyna_case("DynaPhaserSixStages", dyna_phaser_kind, dyna_phaser_variant,
                              with(dyna_params, {{2, 20}, {3, 100}, {11, 6}}),
                              record_values(dyna_phaser_kind, {{56, 0.5}, {76, 0.5}})));
    cases.push_back(dyna_case("DynaPhaserInverted", dyna_phaser_kind, dyna_phaser_variant,
                              with(dyna_params, {{2, 20}, {3, 30}, {7, 0}, {11, 4}}),
                              record_values(dyna_phaser_kind, {{56, 0.5}, {76, 0.5}, {52, -0.5}})));
    // A resonant filter with damping -0.9 and leak 0.96, swept by a tenth of the envelope from 0.08 (or down from
    // 0.3 when inverted), so that it stays below the frequencies where it turns unstable and clips.
    const auto filter_record = [](synthetic_program_rom& rom) {
        // Entry 30 goes with parameter 4 = 30 of both filter cases. Field 50 replaces the envelope
        // record's 0.25: 0.025 x 4 = 0.1 is the tenth of the envelope named above.
        rom.put_q15(1627092 + 2 * 30, -0.9);
        record_values(dyna_filter_kind, {{81, 0.24}, {85, 0.5}, {50, 0.025}, {53, 0.3}})(rom);
    };
    // The filter takes the detector level, attack, release and growth one place later than
    // dyna_params has them: 64 at parameter 2, 10 at 5 and 6, 16 at 7.
    cases.push_back(
        dyna_case("DynaFilterBandPass", dyna_filter_kind, dyna_filter_variant,
                  with(dyna_params, {{1, 4}, {2, 64}, {3, 10}, {4, 30}, {5, 10}, {6, 10}, {7, 16}, {8, 0}, {9, 0}}),
                  filter_record));
    cases.push_back(
        dyna_case("DynaFilterLowPass", dyna_filter_kind, dyna_filter_variant,
                  with(dyna_params, {{1, 0}, {2, 64}, {3, 10}, {4, 30}, {5, 10}, {6, 10}, {7, 16}, {8, 1}, {9, 0}}),
                  filter_record));
    cases.push_back(
        dyna_case("DynaRing", dyna_ring_kind, dyna_ring_variant, with(dyna_params, {{2, 0}, {3, 54}}),
                  [](synthetic_program_rom& rom) {
                      put_sine_cycle(rom);
                      record_values(dyna_ring_kind, {{57, 128.0 / 32768}, {75, 0.99997}, {58, 0.5}, {76, 0.5}})(rom);
                  }));
    return cases;
}

}  // namespace smu2000::native_fx::testing
