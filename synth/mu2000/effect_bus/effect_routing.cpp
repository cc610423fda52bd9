/*
 * Turns part, insertion and variation parameters into the return gains and insertion links that
 * the effect bus mixes with, and designs the five-band EQ's filters. Levels and pans are looked up
 * in ROM tables as attenuation codes, which add where gains would multiply. Each source block gets
 * four bus codes and four channel codes, and set_return_gain spreads them over its row of gains.
 * Linking comes after that for each insertion, because a link overwrites the row just written.
 */
#include "synth/mu2000/effect_bus/effect_routing.hpp"

#include <algorithm>
#include <bit>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/native_fx/filter_design.hpp"
#include "synth/mu2000/parameters/system_reset.hpp"

namespace smu2000 {
namespace {

constexpr int64_t part_level_codes = 0x1B9934;
constexpr int64_t send_level_codes = 0x1B99B8;
constexpr int64_t effect_level_codes = 0x18AA98;
constexpr int64_t pan_left_codes = 0x18AF9C;   // - pan
constexpr int64_t pan_right_codes = 0x18AF1C;  // + pan
constexpr uint32_t eq_output_gain_bits = 0xC0350800;

constexpr size_t part_pan = 0x0E;
constexpr size_t part_dry = 0x11;
constexpr size_t part_chorus = 0x12;
constexpr size_t part_reverb = 0x13;
constexpr size_t part_variation = 0x14;
constexpr size_t insertion_part = 0x0C;
constexpr size_t variation_connection = 0x5A;
constexpr size_t variation_part = 0x5B;

// For a block with no valid part: straight through, the dry code is 19 + 25 = 44 and the reverb
// code 38 + 25 = 63.
constexpr return_code_set unassigned = {{25, 255, 255, 25}, {19, 38, 255, 255}};

int32_t capped(int32_t code) {
    return std::min(code, 255);
}

// A pan code takes its 16 steps of headroom, except where the table already means silence.
int32_t pan_code(uint8_t table_value) {
    // 239 is the last value that takes the full step, 239 + 16 = 255, so the result never passes
    // 255.
    return table_value > 239 ? 255 : table_value + 16;
}

bool variation_is_insertion(const param_memory& params) {
    return params.effect1[variation_connection] == 0;
}

int32_t part_of_insertion(const param_memory& params, int32_t n) {
    return params.insertion[size_t(n)][insertion_part];
}

}  // namespace

return_code_set part_assigned_codes(const native_fx::program_rom& rom, const param_memory& params, int32_t part) {
    if (part < 0 || part >= no_part) return unassigned;
    const part_params& p = params.parts[size_t(part)];
    const bool system = params.effect1[variation_connection] == 1;
    const auto send = [&](size_t byte) { return int32_t(rom.u8(send_level_codes + p.bytes[byte])); };
    const uint8_t level = p.bytes[part_byte::part_level];
    // At level 0 these stay at 255, and since a send code only adds to base, every send below caps
    // at 255 too.
    int32_t base = 255;
    int32_t dry = 255;
    if (level != 0) {
        base = rom.u8(part_level_codes + std::min<int32_t>(level, 128));
        dry = capped(base + 8 + (system ? send(part_dry) : 0));
    }
    const int32_t reverb = capped(base + send(part_reverb));
    const int32_t chorus = capped(base + send(part_chorus));
    const int32_t variation = system ? capped(base + send(part_variation)) : 255;
    // A stored pan of 0 is read as 64. The left table is walked downwards and the right one
    // upwards from their bases.
    const int32_t pan = p.bytes[part_pan] == 0 ? 64 : p.bytes[part_pan];
    return {{pan_code(rom.u8(pan_left_codes - pan)), 255, 255, pan_code(rom.u8(pan_right_codes + pan))},
            {dry, reverb, chorus, variation}};
}

void set_return_gain(effect_bus& bus, int32_t row, const return_code_set& codes) {
    for (size_t j = 0; j < size_t(return_buses); ++j) {
        for (size_t k = 0; k < 4; ++k) {
            // The sum is not capped: two codes of 255 ask for the gain of code 510.
            bus.return_gain[size_t(row)][j][k] = attenuation_code_gain(codes.b[j] + codes.a[k]);
        }
    }
}

// Expects the row's ordinary gains to be set already, as they stay in force when nothing later
// shares the part.
void update_insertion_link(effect_bus& bus, const param_memory& params, int32_t row, int32_t n) {
    const int32_t part = part_of_insertion(params, n);
    bus.insertion_link[size_t(row)] = -1;
    bus.insertion_link_gain[size_t(row)] = 0.0f;
    if (part >= no_part) return;
    // Only the nearest later insertion on the same part is linked, so three on one part form a
    // chain, each feeding the next.
    for (int32_t m = n + 1; m <= 3; ++m) {
        if (part_of_insertion(params, m) != part) continue;
        // All four returns go to 255 + 16 or more, so the signal goes on through the link instead
        // of the buses.
        set_return_gain(bus, row, {{16, 255, 255, 16}, {255, 255, 255, 255}});
        // Insertion index m listens on bus 4 + m, so a link to index 2 feeds bus 6.
        bus.insertion_link[size_t(row)] = 4 + m;
        bus.insertion_link_gain[size_t(row)] = 0.5f;
        return;
    }
    if (variation_is_insertion(params) && params.effect1[variation_part] == part) {
        // The last insertion of the chain reaches the variation through its send bus alone, at
        // code 16 + 0 = 16.
        set_return_gain(bus, row, {{16, 255, 255, 16}, {255, 255, 255, 0}});
    }
}

void native_engine::update_effect_routing() {
    ++effect_section.routing_updates;
    const native_fx::program_rom rom = rom_bytes();
    update_insertion_routing();
    const auto high = [this](size_t i) { return int32_t(return_codes[i] >> 8); };
    const auto low = [this](size_t i) { return int32_t(return_codes[i] & 0xFF); };
    set_return_gain(bus, 6, {{high(0), 255, 255, low(2)}, {high(1), 255, 255, 255}});
    set_return_gain(bus, 5, {{high(4), 255, 255, low(6)}, {high(5), low(5), 255, 255}});
    set_return_gain(bus, 0, part_assigned_codes(rom, params, part_of_insertion(params, 0)));
    const std::array<uint8_t, 5>& common = variation_params.common;  // pan, return, to reverb, to chorus, connection
    return_code_set variation;
    if ((common[4] & 1) != 0) {
        const int32_t pan = common[0];
        const auto level = [&rom](uint8_t v) { return int32_t(rom.u8(effect_level_codes + v)); };
        variation = {{rom.u8(pan_left_codes - pan), 255, 255, rom.u8(pan_right_codes + pan)},
                     {level(common[1]), level(common[2]), level(common[3]), 255}};
    } else {
        variation = part_assigned_codes(rom, params, params.effect1[variation_part]);
        // Keeps the variation from returning into its own send bus.
        variation.b[3] = 255;
    }
    set_return_gain(bus, 4, variation);
    // Must follow the row 0 gains set above, which a link replaces.
    update_insertion_link(bus, params, 0, 0);
}

void native_engine::update_insertion_routing() {
    const native_fx::program_rom rom = rom_bytes();
    for (int32_t n = 1; n <= 3; ++n) {
        set_return_gain(bus, n, part_assigned_codes(rom, params, part_of_insertion(params, n)));
        update_insertion_link(bus, params, n, n);
    }
}

multi_eq_design design_multi_eq(const system_effect_context& context) {
    using native_fx::filter_type;
    multi_eq_design d;
    for (size_t band = 0; band < 5; ++band) {
        const eq_band& e = context.eq_bands[band];
        filter_type type = filter_type::peaking;
        if (band == 0 && e.shape == 0) type = filter_type::first_order_low_shelf;
        if (band == 4 && e.shape == 0) type = filter_type::second_order_high_shelf;
        // The words are 16-bit fractions scaled by 2^shift: at shift 2 a word of 8192 means 1.0
        // and the range is about ±4, at shift 4 a word of 2048 means 1.0 and the range is about
        // ±16.
        const int32_t shift = band == 4 ? 4 : 2;
        std::array<int16_t, 5> w{};
        native_fx::biquad_coefficients(w, context.rom, type, shift, e.frequency, e.gain, e.q);
        const float scale = float(1 << shift) / 32768.0f;
        d.b0[band] = float(w[0]) * scale;
        d.b1[band] = float(w[1]) * scale;
        d.b2[band] = float(w[2]) * scale;
        d.a1[band] = float(w[3]) * scale;
        d.a2[band] = float(w[4]) * scale;
    }
    const float gain = std::bit_cast<float>(eq_output_gain_bits);
    d.output_gain = {gain, gain};
    return d;
}

}  // namespace smu2000
