// GS DT1 messages mapped onto the XG model, and the GS reset.
#include "synth/mu2000/sysex/gs_mapping.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "synth/mu2000/engine/native_engine.hpp"

namespace smu2000 {
namespace {

// Translates GS data set messages into settings of the XG model. handle_gs_dt1 strips header and
// checksum, then sorts by the middle address byte into master, patch common, part and controller
// handlers, which end mostly in send_xg_param or set_effect1_param. The patch common area also
// keeps state in gs_effects (reverb character, pre-LPF and time, chorus depth and delay), because
// one byte's result can depend on values sent earlier. Effect writes are gathered first and
// followed by a single apply_dirty, so code that calls gs_patch_common directly has to make that
// call itself.
constexpr size_t gs_header = 7;  // 41 1x 42 12 and the address
constexpr size_t gs_overhead = 8;  // the header and the checksum
constexpr uint8_t gs_kit = 37;
constexpr uint32_t chorus_macro_latency = 7545;
constexpr uint32_t gs_reset_latency = 8723;

// Program-ROM tables of the GS reverb and chorus macros.
constexpr int64_t reverb_character_records = 0x1B95CD;  // 16 bytes per character
constexpr int64_t reverb_macro_records = 0x1B964D;      // 6 bytes per macro: pre-LPF, -, time
constexpr int64_t chorus_macro_records = 0x1B96FF;      // 7 bytes per macro: delay, -, depth
constexpr int64_t pre_lpf_values = 0x1B9734;
constexpr int64_t time_values_bright = 0x1B973C;  // characters 0 and 5
constexpr int64_t time_values = 0x1B97BC;
constexpr int64_t reverb_macro_types = 0x1B983C;  // MSB, LSB per macro

// XG addresses (02 01 ll) of the reverb and chorus parameters.
constexpr uint32_t reverb_type_msb = 0x00;
constexpr uint32_t reverb_type_lsb = 0x01;
constexpr uint32_t reverb_return = 0x0C;
constexpr uint32_t chorus_return = 0x2C;
constexpr uint32_t chorus_to_reverb = 0x2E;

// Parameters 1-10 sit at 0x02-0x0B and 11-16 at 0x10-0x15, so the numbering jumps over the return
// at 0x0C. For example, 10 gives 0x0B and 11 gives 0x10.
uint32_t reverb_param(int32_t n) {
    return n <= 10 ? uint32_t(0x02 + n - 1) : uint32_t(0x10 + n - 11);
}

// Valid for the low parameter numbers only: there is no second range as for the reverb, and 11
// would already land on chorus_return at 0x2C.
uint32_t chorus_param(int32_t n) {
    return uint32_t(0x22 + n - 1);
}

// Indexed by parameter number minus one, so the 50 at index 12 belongs to parameter 13, address
// 0x12.
constexpr std::array<uint8_t, 16> gs_reverb_defaults = {18, 10, 8, 13, 49, 0, 0, 0, 0, 0, 0, 4, 50, 8, 64, 0};

// The base XG address of each row of GS part controller settings (40 2x yy): modulation, pitch bend, channel
// pressure, key pressure, controllers 1 and 2.
constexpr std::array<uint8_t, 6> controller_row_base = {0x1D, 0x23, 0x4D, 0x53, 0x5A, 0x61};

// A row covers gs_first to gs_last inclusive and maps them to consecutive XG addresses. GS 0x18 in
// the row starting at 0x16 goes to 0x08 + 2 = 0x0A. The value function converts the byte before it
// is sent.
struct part_param_row {
    uint8_t gs_first;
    uint8_t gs_last;
    uint8_t xg_first;
    uint8_t (*value)(uint8_t);
};

uint8_t as_is(uint8_t v) {
    return v;
}
uint8_t as_switch(uint8_t v) {
    return v != 0 ? 1 : 0;
}
// Channels 0-15 pass; anything higher becomes 127, which switches receiving off.
uint8_t as_receive_channel(uint8_t v) {
    return v >= 16 ? 127 : v;
}
uint8_t as_part_mode(uint8_t v) {
    if (v == 0) return 0;
    return v == 2 ? 3 : 2;
}

// GS part parameters and the XG multi-part addresses they land at (xg_first + ll - gs_first).
constexpr std::array<part_param_row, 15> part_param_rows = {{
    {0x02, 0x02, 0x04, as_receive_channel},
    {0x03, 0x12, 0x30, as_switch},
    {0x13, 0x13, 0x05, as_is},
    {0x14, 0x14, 0x06, as_switch},
    {0x15, 0x15, 0x07, as_part_mode},
    {0x16, 0x1B, 0x08, as_is},  // key shift, pitch offset fine (two bytes), part level, velocity sense
    {0x1C, 0x1E, 0x0E, as_is},  // pan, key range
    {0x1F, 0x1F, 0x59, as_is},
    {0x20, 0x20, 0x60, as_is},
    {0x21, 0x21, 0x12, as_is},
    {0x22, 0x22, 0x13, as_is},
    {0x30, 0x31, 0x15, as_is},  // vibrato rate, depth
    {0x32, 0x36, 0x18, as_is},  // cutoff, resonance, attack, decay, release
    {0x37, 0x37, 0x17, as_is},
    {0x40, 0x4B, 0x41, as_is},  // scale tuning C-B
}};

// Scales by just over 4/3 in 16-bit fixed point, so 3 gives 4 and 95 gives 126. From 96 on the
// product would reach 128 and no longer fit in seven bits, hence the fixed 127.
uint8_t gs_chorus_depth(uint8_t v) {
    return v < 96 ? uint8_t((uint32_t(v) * 87384) >> 16) : 127;
}

// Returns the start of a table, to which callers add the time byte. The two tables lie 0x80 apart,
// so the index must stay within 0-127.
int64_t time_table(uint8_t character) {
    return character == 0 || character == 5 ? time_values_bright : time_values;
}

// Writes all sixteen parameters, so a caller with its own values must set them afterwards.
void set_reverb_defaults(native_engine& e) {
    for (int32_t n = 1; n <= 16; ++n) e.set_effect1_param(1, reverb_param(n), gs_reverb_defaults[size_t(n - 1)]);
}

// Reading data[0] relies on handle_gs_dt1 having turned away messages without data.
void master_parameter(native_engine& e, uint32_t ll, std::span<const uint8_t> data) {
    if (ll == 0 && data.size() == 4) {
        e.send_xg_param(0, 0, 0, data);
    } else if (ll == 5) {
        // The limits are 24 steps either side of the centre 0x40.
        e.params.system.transpose = std::clamp<uint8_t>(data[0], 0x28, 0x58);
    } else if (ll == 4) {
        e.params.system.master_volume = data[0];
        e.update_all_part_levels();
    }
}

void patch_common(native_engine& e, uint32_t ll, std::span<const uint8_t> data) {
    bool chorus_macro = false;
    for (size_t k = 0; k < data.size(); ++k) {
        // Data runs on through consecutive addresses, so a message starting at 0x30 with nine
        // bytes also reaches the chorus macro at 0x38 and gets its latency.
        const uint32_t low = ll + uint32_t(k);
        chorus_macro = chorus_macro || low == 0x38;
        gs_patch_common(e, low, data[k]);
    }
    e.apply_dirty(chorus_macro ? chorus_macro_latency : 0);
}

void tone_number(native_engine& e, int32_t p, std::span<const uint8_t> data) {
    // Bank and program are taken together; a lone bank byte changes nothing. Slot 1 of
    // pending_program, the bank LSB, keeps its value.
    if (data.size() < 2) return;
    part_params& part = e.params.parts[size_t(p)];
    e.pending_program[size_t(p)][0] = data[0];
    part.bytes[part_byte::bank_msb] = data[0];
    e.pending_program[size_t(p)][2] = data[1];
    part.bytes[part_byte::program] = data[1];
    e.select_part_voice(p);
}

void part_parameters(native_engine& e, int32_t p, uint32_t ll, std::span<const uint8_t> data) {
    if (ll == 0x00) {
        tone_number(e, p, data);
    } else if (ll == 0x17) {
        // A message starting here holds a two-byte value that XG takes as one change at 0x09, so
        // it must not be split into single bytes.
        if (data.size() >= 2) e.send_xg_param(8, uint8_t(p), 0x09, data.first(2));
    } else {
        for (size_t k = 0; k < data.size(); ++k) gs_part_param(e, p, ll + uint32_t(k), data[k]);
    }
}

// Pitch controls are the one setting whose range differs: the bend row reaches up only, the others both ways.
void controller_settings(native_engine& e, int32_t p, uint32_t ll, std::span<const uint8_t> data) {
    for (size_t k = 0; k < data.size(); ++k) {
        const uint32_t at = ll + uint32_t(k);
        const uint32_t f = at & 0x0F;
        // The limit of 0x60 keeps the row index within the six entries of controller_row_base.
        if (at >= 0x60 || f == 3 || f > 6) continue;
        // Offset 3 is skipped on the GS side but not on the XG side, so offsets 4-6 move down by
        // one: 0x14 becomes 0x23 + 3 = 0x26.
        const uint8_t address = uint8_t(controller_row_base[at >> 4] + (f < 3 ? f : f - 1));
        uint8_t value = data[k];
        // A value of 0x30 is raised to 0x40 in the bend row but stays 0x30 in the others.
        if (f == 0) value = std::clamp<uint8_t>(value, at == 0x10 ? 0x40 : 0x28, 0x58);
        const uint8_t change[] = {value};
        e.send_xg_param(8, uint8_t(p), address, change);
    }
}

}  // namespace

// Callers mask the block to four bits, so the result is 0-15 and no two blocks share a part. Block
// 0 reaches part 9, which gs_reset makes a drum part.
int32_t gs_block_part(uint32_t block) {
    if (block == 0) return 9;
    return block <= 9 ? int32_t(block) - 1 : int32_t(block);
}

void handle_gs_dt1(native_engine& engine, std::span<const uint8_t> d) {
    // A body without room for data and checksum counts no data at all.
    if (d.size() <= gs_overhead) return;
    // The checksum is cut off here: a body of nine bytes yields one data byte.
    const std::span<const uint8_t> data = d.subspan(gs_header, d.size() - gs_overhead);
    const uint32_t hh = d[4], mm = d[5], ll = d[6];
    // Tested before the XG mode check below, so that a GS reset can still bring the engine out of
    // XG. The data value is not looked at.
    if ((hh == 0x00 || hh == 0x40) && mm == 0 && ll == 0x7F) {
        gs_reset(engine);
        return;
    }
    if (hh != 0x40 || engine.params.system.xg_mode == 1) return;
    if (mm == 0x00) {
        master_parameter(engine, ll, data);
    } else if (mm == 0x01) {
        patch_common(engine, ll, data);
    } else if ((mm & 0xF0) == 0x10) {
        part_parameters(engine, gs_block_part(mm & 0x0F), ll, data);
    } else if ((mm & 0xF0) == 0x20) {
        controller_settings(engine, gs_block_part(mm & 0x0F), ll, data);
    }
}

// The system reset goes first and the GS defaults are laid over it. Part bytes are written
// directly into the parameters, so the voices have to be selected at the end, once bank, mode and
// kit are in place.
void gs_reset(native_engine& engine) {
    engine.system_reset(1);
    engine.params.system.xg_mode = 0;
    for (int32_t i = 0; i < part_count; ++i) {
        part_params& part = engine.params.parts[size_t(i)];
        // Works per group of sixteen parts: the tenth of each group is a drum part and the first
        // gets its own value in byte 0x00.
        if (i % 16 == 9) {
            part.bytes[0x06] = 0;
            part.bytes[part_byte::part_mode] = 2;
            part.bytes[part_byte::drum_kit] = gs_kit;
            part.bytes[0x00] = 2;
        } else {
            part.bytes[0x00] = i % 16 == 0 ? 6 : 0;
        }
    }
    for (int32_t s = 0; s < drum_setup_count; ++s) engine.reset_drum_setup(s, gs_kit);
    engine.set_effect1_param(1, reverb_type_lsb, 1);
    set_reverb_defaults(engine);
    engine.chorus_type.words[9] = 0;
    // One call covers the reverb type and all the defaults written above.
    engine.apply_dirty(gs_reset_latency);
    for (int32_t p = 0; p < part_count; ++p) engine.select_part_voice(p);
}

void gs_patch_common(native_engine& e, uint32_t ll, uint8_t v) {
    const native_fx::program_rom rom = e.rom_bytes();
    native_engine::gs_effect_state& gs = e.gs_effects;
    // The macro, character and pre-LPF tables have eight entries, so larger values use the last
    // one.
    const uint8_t c = std::min<uint8_t>(v, 7);
    switch (ll) {
        case 0x30:
            // All three state values must be loaded before gs_reverb_macro, which reads them.
            // Macro 4 takes its pre-LPF from record offset 24 and its time from 26.
            gs.reverb_character = c;
            gs.reverb_pre_lpf = rom.u8(reverb_macro_records + 6 * c);
            gs.reverb_time = rom.u8(reverb_macro_records + 6 * c + 2);
            e.set_effect1_param(1, reverb_return, 64);
            e.set_effect1_param(1, reverb_type_msb, rom.u8(reverb_macro_types + 2 * c));
            e.set_effect1_param(1, reverb_type_lsb, rom.u8(reverb_macro_types + 2 * c + 1));
            // The defaults come before the macro, which then overrides parameters 1-5 and 11-15;
            // 6-10 and 16 keep the defaults.
            set_reverb_defaults(e);
            gs_reverb_macro(e);
            break;
        case 0x31:
            // Pre-LPF and time stay as last set and are looked up again for the new character.
            gs.reverb_character = c;
            gs_reverb_macro(e);
            break;
        case 0x32:
            gs.reverb_pre_lpf = c;
            e.set_effect1_param(1, reverb_param(5), rom.u8(pre_lpf_values + c));
            break;
        case 0x33:
            e.set_effect1_param(1, reverb_return, v);
            break;
        case 0x34:
            gs.reverb_time = v;
            // The raw time is remembered, not the looked-up value, since a later character change
            // may need the other table.
            e.set_effect1_param(1, reverb_param(1), rom.u8(time_table(gs.reverb_character) + v));
            break;
        case 0x38:
            // Depth and delay are only remembered here; the parameters get fixed values until 0x3C
            // or 0x3E sends the pair.
            gs.chorus_depth = gs_chorus_depth(rom.u8(chorus_macro_records + 7 * c + 2));
            gs.chorus_delay = rom.u8(chorus_macro_records + 7 * c);
            for (int32_t n = 1; n <= 4; ++n) {
                e.set_effect1_param(1, chorus_param(n), std::array<uint8_t, 4>{6, 54, 77, 106}[size_t(n - 1)]);
            }
            break;
        case 0x3A:
            e.set_effect1_param(1, chorus_return, v);
            break;
        case 0x3B:
            // Halves the value and adds 64, so 0-127 becomes 64-127; 20 gives 74.
            e.set_effect1_param(1, chorus_param(3), uint8_t(((v >> 1) & 0x7F) ^ 0x40));
            break;
        case 0x3C:
            gs.chorus_delay = v;
            // Depth and delay are sent as a pair whichever of them changed.
            e.set_effect1_param(1, chorus_param(2), gs.chorus_depth);
            e.set_effect1_param(1, chorus_param(4), v);
            break;
        case 0x3D:
            // Scales by just over 8/3: 3 gives 8 and 47 gives 125, while 48 would give 128 and is
            // capped.
            e.set_effect1_param(1, chorus_param(1), v < 48 ? uint8_t((uint32_t(v) * 174768) >> 16) : 127);
            break;
        case 0x3E:
            gs.chorus_depth = gs_chorus_depth(v);
            e.set_effect1_param(1, chorus_param(2), gs.chorus_depth);
            e.set_effect1_param(1, chorus_param(4), gs.chorus_delay);
            break;
        case 0x3F:
            e.set_effect1_param(1, chorus_to_reverb, v);
            break;
        default:
            break;
    }
}

// Time and pre-LPF come from the state through their tables, the rest from the character's 16-byte
// record, where parameter n is byte n - 2. Parameters 6-10 and 16 are left alone.
void gs_reverb_macro(native_engine& e) {
    const native_fx::program_rom rom = e.rom_bytes();
    const native_engine::gs_effect_state& gs = e.gs_effects;
    const int64_t r = reverb_character_records + 16 * int64_t(gs.reverb_character);
    e.set_effect1_param(1, reverb_param(1), rom.u8(time_table(gs.reverb_character) + gs.reverb_time));
    for (int32_t n = 2; n <= 4; ++n) e.set_effect1_param(1, reverb_param(n), rom.u8(r + n - 2));
    e.set_effect1_param(1, reverb_param(5), rom.u8(pre_lpf_values + gs.reverb_pre_lpf));
    e.set_effect1_param(1, reverb_param(11), rom.u8(r + 9));
    e.set_effect1_param(1, reverb_param(12), rom.u8(r + 10));
    // A record value of 0 is raised to 1.
    e.set_effect1_param(1, reverb_param(13), std::max<uint8_t>(rom.u8(r + 11), 1));
    e.set_effect1_param(1, reverb_param(14), rom.u8(r + 12));
    e.set_effect1_param(1, reverb_param(15), rom.u8(r + 13));
}

void gs_part_param(native_engine& e, int32_t p, uint32_t ll, uint8_t v) {
    // This switch has no row in the table and is stored directly.
    if (ll == 0x23) {
        e.params.parts[size_t(p)].bytes[part_byte::bank_select_receive] = v != 0 ? 1 : 0;
        return;
    }
    // The ranges do not overlap, so the first match is the right one; an address without a row is
    // dropped.
    for (const part_param_row& row : part_param_rows) {
        if (ll < row.gs_first || ll > row.gs_last) continue;
        const uint8_t change[] = {row.value(v)};
        e.send_xg_param(8, uint8_t(p), uint8_t(row.xg_first + ll - row.gs_first), change);
        return;
    }
}

}  // namespace smu2000
