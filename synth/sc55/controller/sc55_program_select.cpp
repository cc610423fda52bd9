/*
 * Applies a program choice to a part and keeps the state derived from it in step. A melodic part
 * gets an instrument word, a steal mode and a mark in program_changed. A rhythm part instead
 * copies a set from the rhythm bank into its map, rebuilds that map's key table and passes the
 * choice on to the other rhythm parts there. Mode bit 0x10 decides between the two paths, so the
 * routing must be right before a program is selected.
 */
#include "synth/sc55/controller/sc55_program_select.hpp"

#include <algorithm>

namespace {

constexpr uint8_t kNoSet = 0xFF;

// The steal mode becomes 0 or 2, from the lowest bit of common[1]; without an instrument the old
// mode stays.
void setStealMode(Sc55Controller& c, uint32_t p, uint32_t word) {
    if (const Sc55Instrument* instrument = sc55_part_instrument(c, word)) {
        c.system.voice_reserve.steal_mode[p] = uint8_t(2 * (instrument->common[1] & 1));
    }
}

// The set for program g and the program that names it: g's own, or below 64 the first of its group of eight,
// or program 0's.
struct SetChoice {
    uint8_t set;
    uint8_t program;
};

SetChoice rhythmSetFor(const Sc55Controller& c, uint8_t g) {
    const uint8_t own = c.rhythm_bank[g];
    if (own != kNoSet) return {own, g};
    if (g >= 64) return {kNoSet, g};
    // Program 13 without a set of its own tries 13 & 0x38 = 8, then program 0.
    uint8_t first = uint8_t(g & 0x38);
    if (c.rhythm_bank[first] == kNoSet) first = 0;
    return {c.rhythm_bank[first], first};
}

void selectRhythmSet(Sc55Controller& c, uint32_t p, uint8_t g) {
    c.parts[p].program = g;
    const uint32_t map = sc55_rhythm_map(c.part_routing[p].mode);
    c.rhythm_map_program[map] = g;
    const SetChoice choice = rhythmSetFor(c, g);
    // kNoSet is 0xFF and so fails this range test too. The part is muted, and the map keeps the
    // set it held before.
    if (choice.set >= kSc55RhythmSets) {
        c.rhythm_part_set[p] = g;
        c.rhythm_part_muted[p] = 1;
        return;
    }
    c.rhythm_part_set[p] = choice.program;
    c.rhythm_part_muted[p] = 0;
    // The bank opens with 128 set numbers, one for each program, and the sets follow back to back.
    std::copy_n(c.rhythm_bank.begin() + 128 + std::ptrdiff_t(kSc55RhythmSetSize * choice.set), kSc55RhythmSetSize,
                c.rhythm_maps[map].begin());
    sc55_build_key_table(c.rhythm_maps[map], c.rhythm_key_tables[map]);
    for (uint32_t j = 0; j < kSc55Parts; ++j) {
        const uint8_t mode = c.part_routing[j].mode;
        if ((mode & 0x10) == 0 || sc55_rhythm_map(mode) != map) continue;
        c.parts[j].program = g;
        c.rhythm_part_set[j] = choice.program;
    }
}

}  // namespace

void sc55_select_program(Sc55Controller& c, uint32_t p, uint8_t g, uint8_t b) {
    if (p >= kSc55Parts) return;
    c.parts[p].bank = c.parts[p].pending_bank = b;
    if ((c.part_routing[p].mode & 0x10) != 0) {
        // With another bank number, or without a valid rhythm bank, only the bank fields change.
        if (c.rhythm_bank_valid == 1 && b == 0) selectRhythmSet(c, p, g);
        return;
    }
    c.parts[p].program = g;
    const uint32_t word = sc55_lookup_instrument(c, b, g);
    const uint32_t before = c.part_instrument[p];
    if ((word & kSc55InstrumentValid) == 0) {
        c.part_instrument[p] = 0;
        return;
    }
    c.part_instrument[p] = word;
    setStealMode(c, p, word);
    // The low 16 bits identify the instrument: choosing the same one again does not mark the
    // program as changed.
    if ((before & kSc55InstrumentValid) != 0 && (before & 0xFFFF) == (word & 0xFFFF)) return;
    sc55_instrument_changed(c, p, word);
}

bool sc55_set_rhythm_mode(Sc55Controller& c, uint32_t p, uint8_t use) {
    if (c.rhythm_bank_valid != 1 || p >= kSc55Parts) return false;
    static constexpr uint8_t kModeBits[3] = {0x00, 0x30, 0x50};
    Sc55PartRouting& routing = c.part_routing[p];
    // The mask clears bits 4 to 6 and keeps the rest. 0x30 and 0x50 both mark a rhythm part, but
    // only 0x30 has bit 5, which picks map index 0.
    routing.mode = uint8_t((routing.mode & 0x8F) | kModeBits[std::min<uint8_t>(use, 2)]);
    c.parts[p].bank = c.parts[p].pending_bank = 0;
    c.rhythm_part_muted[p] = 0;
    if (use != 0) {
        const uint8_t program = c.rhythm_map_program[std::min<uint8_t>(use, 2) - 1];
        c.parts[p].program = program;
        uint8_t chosen = program;
        // Only the head of the group of eight is tried here, with no step to program 0; otherwise
        // the part keeps the map's program.
        if (program < 128 && c.rhythm_bank[program] == kNoSet && program < 64) {
            const uint8_t first = uint8_t(program & 0x38);
            if (c.rhythm_bank[first] < kSc55RhythmSets) chosen = first;
        }
        c.rhythm_part_set[p] = chosen;
        return true;
    }
    c.parts[p].program = 0;
    const uint32_t word = sc55_lookup_instrument(c, 0, 0);
    c.part_instrument[p] = (word & kSc55InstrumentValid) != 0 ? word : 0;
    setStealMode(c, p, c.part_instrument[p]);
    return true;
}

void sc55_instrument_changed(Sc55Controller& c, uint32_t p, uint32_t word) {
    setStealMode(c, p, word);
    sc55_record_program(c, p, word);
}

void sc55_record_program(Sc55Controller& c, uint32_t p, uint32_t word) {
    if (p >= kSc55Parts) return;
    c.voice_control.program_changed = uint16_t(c.voice_control.program_changed | (1u << p));
    sc55_fixed_keys_for(c, p, word);
}

void sc55_build_key_table(const Sc55RhythmSet& set, Sc55RhythmKeyTable& out) {
    // Each instrument number is stored high byte first: bytes 0x01 and 0x2C give 300.
    for (size_t k = 0; k < 128; ++k) out.instrument[k] = uint16_t((set[2 * k] << 8) | set[2 * k + 1]);
    std::copy_n(set.begin() + 512, 128, out.assign_group.begin());
    std::copy_n(set.begin() + 1024, 128, out.flags.begin());
    std::copy_n(set.begin() + 384, 128, out.pitch.begin());
}
