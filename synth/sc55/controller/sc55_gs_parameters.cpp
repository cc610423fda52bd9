/*
 * Decodes GS parameter bodies into the controller's settings. The walks put one byte at each
 * address, clamping where a range applies, until the data or the block ends. System, effect,
 * controller and drum writes go straight to their targets, while a part write gathers its values
 * and part commands in a PartWrite and applies them together once the command queue has room.
 * Derived state follows after the bytes: the effect update sets, the drum key table and the
 * pending flag of a reset.
 */
#include "synth/sc55/controller/sc55_gs_parameters.hpp"

#include <algorithm>
#include <optional>

#include "synth/sc55/controller/sc55_dispatch_result.hpp"
#include "synth/sc55/controller/sc55_part_command_queue.hpp"
#include "synth/sc55/controller/sc55_program_select.hpp"

namespace {

constexpr size_t kAddress = 3;

uint8_t clampTo(uint32_t value, uint32_t low, uint32_t high) {
    return uint8_t(std::clamp(value, low, high));
}

// Composed in 32 bits, so that data bytes above a nibble cannot wrap before the clamp.
uint32_t nibbles(std::span<const uint8_t> data) {
    uint32_t value = 0;
    for (uint8_t b : data) value = value * 16 + b;
    return value;
}

bool resetAllowed(const Sc55Controller& c) {
    return c.rx_gs_reset == 1 && c.system_image_valid == 1 && c.rhythm_bank_valid == 1 && c.melodic_presets_valid == 1;
}

// 40 00 04 onwards: volume, key shift, pan, then 7E and 7F.
std::optional<uint8_t> nextSystemAddress(uint8_t address) {
    switch (address) {
        case 0x04:
            return 0x05;
        case 0x05:
            return 0x06;
        case 0x06:
            return 0x7E;
        case 0x7E:
            return 0x7F;
        default:
            return std::nullopt;
    }
}

struct EffectWrite {
    bool reverb = false;
    bool chorus = false;
};

// 40 01 30..3F (37 skipped): reverb and chorus, with the macros loading their rows.
bool writeEffect(Sc55Controller& c, uint8_t address, uint8_t value, EffectWrite& changed) {
    Sc55SystemParams& s = c.system;
    if (address == 0x30) {
        // The clamp also keeps the row index within 0 to 7. The row fills addresses 31 to 36, so
        // later bytes of the same message replace its values one by one.
        s.reverb_macro = clampTo(value, 0, 7);
        std::copy_n(c.effect_block.reverb_macros[s.reverb_macro].begin(), 6, s.reverb.begin());
        changed.reverb = true;
    } else if (address >= 0x31 && address <= 0x36) {
        s.reverb[address - 0x31] = clampTo(value, 0, address <= 0x32 ? 7 : 127);
        changed.reverb = true;
    } else if (address == 0x38) {
        s.chorus_macro = clampTo(value, 0, 7);
        std::copy_n(c.effect_block.chorus_macros[s.chorus_macro].begin(), 7, s.chorus.begin());
        changed.chorus = true;
    } else if (address >= 0x39 && address <= 0x3F) {
        s.chorus[address - 0x39] = clampTo(value, 0, address == 0x39 ? 7 : 127);
        changed.chorus = true;
    } else {
        return false;
    }
    return true;
}

void writePatchCommon(Sc55Controller& c, std::span<const uint8_t> data, uint8_t address) {
    Sc55SystemParams& s = c.system;
    if (address == 0x00) {
        if (data.size() != 16) return;
        for (size_t i = 0; i < 16; ++i) s.patch_name[i] = char(data[i] < 0x21 ? 0x20 : data[i]);
        return;
    }
    if (address == 0x10) {
        uint32_t sum = 0;
        for (uint8_t b : data) sum += b;
        // The sixteen reserves may add up to 24 at most; a larger total is ignored whole.
        if (data.size() != 16 || sum > 24) return;
        std::copy(data.begin(), data.end(), s.voice_reserve.reserve.begin());
        return;
    }
    EffectWrite changed;
    size_t i = 0;
    if (address == 0x20) {
        // The caller has made sure of at least one data byte. This one is stored even without
        // valid effects, and the walk goes on at 30 with the second.
        s.voice_reserve.steal_chain_start = clampTo(data[0], 0, 15);
        address = 0x30;
        i = 1;
    }
    if (c.effects_valid == 1) {
        for (; i < data.size(); ++i, ++address) {
            // Address 37 takes no byte: a write at 30 puts its eighth byte in 38.
            if (address == 0x37) ++address;
            if (!writeEffect(c, address, data[i], changed)) break;
        }
    }
    if (changed.reverb) sc55_reverb_update_set(c.reverb_update, s.reverb);
    if (changed.chorus) sc55_chorus_update_set(c.chorus_update, s.chorus);
}

// 40 1p xx walk state.
struct PartWrite {
    Sc55PartParams part{};
    Sc55PartRouting routing{};
    uint8_t cc1 = 0;
    uint8_t cc2 = 0;
    // Three is enough: a walk from 02 adds two there and at most one at 13, and a program write
    // adds one alone.
    std::array<Sc55PartCommand, 3> commands{};
    size_t command_count = 0;
    bool channel_changed = false;
    bool program_written = false;
    uint32_t program_word = 0;
    std::optional<uint8_t> rhythm_use;
};

void addCommand(PartWrite& w, const Sc55PartCommand& command) {
    if (w.command_count < w.commands.size()) w.commands[w.command_count++] = command;
}

std::optional<uint8_t> nextPartAddress(uint8_t a) {
    // The walk has gaps: 16 and 37 end it, 22 goes on at 30, and 17 and 18 are not reached.
    if ((a >= 0x02 && a <= 0x15) || (a >= 0x19 && a <= 0x21) || (a >= 0x30 && a <= 0x36)) return uint8_t(a + 1);
    if (a == 0x22) return 0x30;
    return std::nullopt;
}

// Indexed by address less 03 hex, in no plain bit order: 09 gives 0001 and 0A gives 8000.
constexpr uint16_t kSwitchBits[16] = {0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0001, 0x8000,
                                      0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100};

// One byte of a part write; false ends the walk.
bool writePartByte(Sc55Controller& c, uint32_t p, PartWrite& w, uint8_t a, uint8_t v) {
    Sc55PartParams& part = w.part;
    if (a == 0x02) {
        addCommand(w, {p, uint8_t(p), 0, 0, 0, 4});
        addCommand(w, {0, uint8_t(p), 0, 0, 0, 3});
        w.channel_changed = true;
        w.routing.rx_channel = clampTo(v, 0, 16);
    } else if (a >= 0x03 && a <= 0x12) {
        const uint16_t bit = kSwitchBits[a - 0x03];
        w.routing.rx_switches = uint16_t(v != 0 ? (w.routing.rx_switches | bit) : (w.routing.rx_switches & ~bit));
    } else if (a == 0x13) {
        const uint8_t poly = v != 0 ? 0x80 : 0;
        // A command goes out only when the poly bit really changes. Its first word holds the part
        // in the low byte and the new state in bit 8: part 3 turned poly gives 103 hex.
        if ((w.routing.mode & 0x80) != poly) addCommand(w, {p | uint32_t(poly != 0) << 8, uint8_t(p), 0, 0, 0, 6});
        w.routing.mode = uint8_t((w.routing.mode & 0x7F) | poly);
    } else if (a == 0x14) {
        w.routing.mode = uint8_t((w.routing.mode & ~0x03) | clampTo(v, 0, 2));
    } else if (a == 0x15) {
        // Ends the walk here, but the bytes before it are still applied.
        if (c.rhythm_bank_valid != 1) return false;
        w.rhythm_use = clampTo(v, 0, 2);
    } else if (a == 0x16) {
        part.key_shift = clampTo(v, 40, 88);
    } else if (a >= 0x19 && a <= 0x22) {
        // Addresses 19 to 22 in order. The two controller numbers live in part_controls, not in
        // the part, so the walk edits their copies in w.
        uint8_t* const fields[10] = {
            &part.level, &part.velocity_depth, &part.velocity_offset, &part.pan, &part.key_low, &part.key_high, &w.cc1,
            &w.cc2,      &part.chorus_send,    &part.reverb_send};
        *fields[a - 0x19] = v;
    } else if (a >= 0x30 && a <= 0x37) {
        // Centred on 64 with 50 either way, except that 32 goes up by only 16.
        part.tone_modify[a - 0x30] = clampTo(v, 14, a == 0x32 ? 80 : 114);
    } else {
        return false;
    }
    return true;
}

// The two-byte and twelve-byte parameters that only stand alone.
bool writeWholePart(Sc55Controller& c, uint32_t p, PartWrite& w, uint8_t a, std::span<const uint8_t> data) {
    if (a == 0x00) {
        // A wrong length still counts as handled, so the caller does not walk these bytes as
        // single parameters.
        if (data.size() != 2) return true;
        w.part.bank = w.part.pending_bank = data[0];
        w.part.program = data[1];
        w.program_written = true;
        if ((w.routing.mode & 0x10) == 0) {
            w.program_word = sc55_lookup_instrument(c, data[0], data[1]);
            const bool valid = (w.program_word & kSc55InstrumentValid) != 0;
            const uint32_t current = c.part_instrument[p];
            // No command for an invalid instrument or the one already set, though the word is
            // stored in both cases. Instrument 12 hex on part 3 packs as 00120003.
            if (valid && ((current & kSc55InstrumentValid) == 0 || (current & 0xFFFF) != (w.program_word & 0xFFFF))) {
                addCommand(w, {p | (w.program_word & 0xFFFF) << 16, uint8_t(p), 0, 0, 0, 5});
            }
        }
        return true;
    }
    if (a == 0x17) {
        if (data.size() == 2) w.part.pitch_fine_offset = clampTo(nibbles(data), 8, 248);
        return true;
    }
    if (a == 0x40) {
        if (data.size() == 12) std::copy(data.begin(), data.end(), w.part.scale_tuning.begin());
        return true;
    }
    return false;
}

void applyPartWrite(Sc55Controller& c, uint32_t p, const PartWrite& w) {
    // The caller has checked the room for all commands, as the append does not.
    for (size_t i = 0; i < w.command_count; ++i) sc55_command_append(c.voice_control, w.commands[i]);
    // These copies were taken before the walk, so they must land before the calls below, or they
    // would overwrite any change those calls make.
    c.parts[p] = w.part;
    c.part_routing[p] = w.routing;
    c.part_controls[p].cc1_number = w.cc1;
    c.part_controls[p].cc2_number = w.cc2;
    if (w.channel_changed) sc55_reset_controllers(c, p);
    if (w.program_written) {
        if ((c.part_routing[p].mode & 0x10) != 0) {
            sc55_select_program(c, p, w.part.program, w.part.bank);
        } else {
            c.part_instrument[p] = w.program_word;
        }
    }
    if (w.rhythm_use) sc55_set_rhythm_mode(c, p, *w.rhythm_use);
}

// GS block order of the controller settings -> Sc55PartControls block.
constexpr size_t kControlBlock[6] = {kSc55SourceModulation,   kSc55SourcePitchBend, kSc55SourceChannelPressure,
                                     kSc55SourcePolyPressure, kSc55SourceCc1,       kSc55SourceCc2};

bool writeDrumKeys(Sc55RhythmSet& set, uint8_t n, uint8_t key, std::span<const uint8_t> data) {
    static constexpr size_t kOffsets[9] = {1152, 384, 256, 512, 640, 768, 896, 1024, 1024};
    if (n == 0) {
        if (key != 0 || data.size() != 12) return false;
        for (size_t i = 0; i < 12; ++i) set[1152 + i] = data[i] < 0x21 ? 0x20 : std::min<uint8_t>(data[i], 0x7F);
        return true;
    }
    // Each n from 1 to 6 starts a table of bytes indexed by key: n 2 with key 36 is byte 292.
    const size_t at = kOffsets[n] + key;
    if (n >= 7) {
        if (data.size() != 1) return false;
        // n 7 and 8 share one byte per key and own a bit each, so the other bit must survive.
        const uint8_t bit = n == 7 ? 0x01 : 0x10;
        set[at] = uint8_t(data[0] != 0 ? (set[at] | bit) : (set[at] & ~bit));
        return true;
    }
    if (kSc55RhythmSetSize - at < data.size()) return false;
    for (size_t i = 0; i < data.size(); ++i) set[at + i] = std::min<uint8_t>(data[i], 127);
    return true;
}

bool writeDrumNibbles(Sc55RhythmSet& set, uint8_t n, std::span<const uint8_t> data) {
    if (n > 14) return false;
    static constexpr size_t kFirst[4] = {128, 192, 0, 64};
    // The first four are out of order: n 2 is byte 256 of the set and n 0 is byte 384. From 4 on,
    // each n starts 64 further.
    const size_t k = n < 4 ? kFirst[n] : size_t(64) * n;
    // Rounds an odd byte count up and stops at value 908: n 14 starts at 896, which leaves room
    // for 12 values.
    const size_t values = std::min((data.size() + 1) / 2, 908 - k);
    for (size_t i = 0; i < values; ++i) {
        const uint32_t high = data[2 * i];
        // A last byte without a partner takes 255 as its low part: 3 alone makes 48 + 255 = 303,
        // stored as 47.
        const uint32_t low = 2 * i + 1 < data.size() ? data[2 * i + 1] : 255;
        set[256 + k + i] = uint8_t((16 * high + low) % 256);
    }
    return true;
}

}  // namespace

// Stores each byte as it goes, so the values before an error stand.
uint32_t sc55_gs_system_parse(Sc55SystemParams& s, std::span<const uint8_t> body) {
    if (body.size() <= kAddress) return kSc55SystemWrongLength;
    if (body[0] != 0x40 || body[1] != 0x00) return kSc55SystemUnknownAddress;
    const std::span<const uint8_t> data = body.subspan(kAddress);
    uint8_t address = body[2];
    if (address == 0x00) {
        if (data.size() != 4) return kSc55SystemWrongLength;
        s.master_tune = uint16_t(std::clamp<uint32_t>(nibbles(data), 24, 2024));
        return kSc55SystemApplied;
    }
    uint32_t result = kSc55SystemApplied;
    for (size_t i = 0; i < data.size(); ++i) {
        const uint8_t v = data[i];
        switch (address) {
            case 0x04:
                s.master_volume = v;
                break;
            case 0x05:
                s.master_key_shift = clampTo(v, 40, 88);
                break;
            case 0x06:
                s.master_pan = v == 0 ? 1 : v;
                break;
            case 0x7E:
                s.portamento_control_cc = v;
                break;
            case 0x7F:
                s.gs_reset_byte = v;
                // A walk that ends on a zero at 7F is a reset too, such as 40 00 7E 54 00, not
                // just the short form.
                if (v == 0) result = kSc55SystemGsReset;
                break;
            default:
                return kSc55SystemUnknownAddress;
        }
        const std::optional<uint8_t> next = nextSystemAddress(address);
        // 7F is the last address: a byte beyond it turns the result into a wrong length, and a
        // reset is then not reported.
        if (!next) return i + 1 == data.size() ? result : kSc55SystemWrongLength;
        address = *next;
    }
    return result;
}

bool sc55_is_gs_reset(std::span<const uint8_t> body) {
    Sc55SystemParams scratch{};
    scratch.master_tune = 1024;
    scratch.master_volume = 100;
    scratch.master_key_shift = 64;
    scratch.master_pan = 64;
    scratch.portamento_control_cc = 84;
    scratch.gs_reset_byte = 66;
    return sc55_gs_system_parse(scratch, body) == kSc55SystemGsReset;
}

void sc55_gs_system_write(Sc55Controller& c, std::span<const uint8_t> body) {
    if (body.size() <= kAddress) return;
    if (body[0] == 0x40 && body[1] == 0x01) {
        writePatchCommon(c, body.subspan(kAddress), body[2]);
        return;
    }
    // The parse stands first because it also carries out the write; the reset is only flagged
    // here.
    if (sc55_gs_system_parse(c.system, body) == kSc55SystemGsReset && resetAllowed(c)) c.reset_pending = 1;
}

uint32_t sc55_gs_part_write(Sc55Controller& c, std::span<const uint8_t> body) {
    if (body.size() < 4) return kSc55DispatchConsumed;
    const uint32_t p = body[1] & 0x0F;
    PartWrite w;
    // Starting from the current values lets applyPartWrite store whole structs without changing
    // what the message left out.
    w.part = c.parts[p];
    w.routing = c.part_routing[p];
    w.cc1 = c.part_controls[p].cc1_number;
    w.cc2 = c.part_controls[p].cc2_number;
    const std::span<const uint8_t> data = body.subspan(kAddress);
    uint8_t address = body[2];
    if (!writeWholePart(c, p, w, address, data)) {
        for (size_t i = 0; i < data.size(); ++i) {
            if (!writePartByte(c, p, w, address, data[i])) break;
            const std::optional<uint8_t> next = nextPartAddress(address);
            if (!next) break;
            address = *next;
        }
    }
    // The number of commands is known only after the walk. Up to here the new values sit in w
    // alone, so the same event can be dispatched again later.
    if (sc55_command_room(c.voice_control) < w.command_count) return kSc55DispatchLater;
    applyPartWrite(c, p, w);
    return kSc55DispatchConsumed;
}

void sc55_gs_controls_write(std::array<Sc55PartControls, kSc55Parts>& controls, std::span<const uint8_t> body) {
    if (body.size() < 4) return;
    Sc55PartControls& part = controls[body[1] & 0x0F];
    size_t block = body[2] >> 4;
    size_t index = body[2] & 0x0F;
    for (uint8_t v : body.subspan(kAddress)) {
        if (block >= 6 || index > 10) return;
        part.blocks[kControlBlock[block]][index] = index == 0 ? clampTo(v, 40, 88) : v;
        // Eleven settings fill a block: two bytes from 0A go to block 0 index 10 and block 1 index
        // 0.
        if (++index > 10) {
            index = 0;
            ++block;
        }
    }
}

void sc55_gs_drum_write(Sc55Controller& c, std::span<const uint8_t> body) {
    if (c.rhythm_bank_valid != 1 || body.size() <= kAddress || body[1] >= 0x20) return;
    const size_t map = body[1] >> 4;
    const uint8_t n = body[1] & 0x0F;
    Sc55RhythmSet& set = c.rhythm_maps[map];
    const std::span<const uint8_t> data = body.subspan(kAddress);
    bool written = false;
    if (body[0] == 0x41) {
        written = n <= 8 && body[2] < 128 && writeDrumKeys(set, n, body[2], data);
    } else if (body[0] == 0x49) {
        written = body[2] == 0 && writeDrumNibbles(set, n, data);
    }
    // The key table is derived from the set, so it is rebuilt after a write that took effect.
    if (written) sc55_build_key_table(set, c.rhythm_key_tables[map]);
}
