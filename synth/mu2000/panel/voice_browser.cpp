/*
 * Moves the selected part to the next or previous voice that exists, by program, bank or drum kit.
 * step_voice repeats single moves through step_voice_once, which chooses the walk from the part
 * mode, the cursor and whether XG mode is on. The walks ask the ROM view which banks hold a voice
 * of their own, and a found voice goes out through select_voice. Each move starts from the part's
 * stored bank and program, so these must be current before the next one.
 */
#include "synth/mu2000/panel/voice_browser.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {
namespace {

constexpr int32_t multi_part_count = 64;
constexpr int32_t last_lsb = 127;
// The order of this list and of kit_msbs is the order of the walk, and the walks keep an index
// into it instead of the MSB.
constexpr std::array<int32_t, 4> voice_msbs = {0, 48, 64, 121};
constexpr std::array<int32_t, 3> kit_msbs = {127, 126, 120};
constexpr std::array<int32_t, 13> msb_48_lsbs = {0, 8, 16, 24, 48, 56, 64, 72, 80, 88, 96, 104, 120};
constexpr std::array<int32_t, 10> gs_kit_programs = {0, 8, 16, 24, 25, 32, 40, 48, 56, 127};
constexpr int32_t variation_msb = 121;
constexpr int32_t last_gs_variation_msb = 125;

struct voice_selection {
    int32_t msb = 0;
    int32_t lsb = 0;
    int32_t program = 0;
};

voice_selection selection_of(const part_params& part) {
    return {part.bytes[part_byte::bank_msb], part.bytes[part_byte::bank_lsb], part.bytes[part_byte::program]};
}

void select_voice(native_engine& engine, int32_t part, const voice_selection& v) {
    const uint8_t data[] = {uint8_t(v.msb), uint8_t(v.lsb), uint8_t(v.program)};
    // One message carries MSB, LSB and program, which lie at consecutive addresses from bank_msb.
    // The bank bytes are then also written to the part, so that the next move starts from the bank
    // chosen here.
    engine.send_xg_param(8, uint8_t(part), part_byte::bank_msb, data);
    part_params& p = engine.params.parts[size_t(part)];
    p.bytes[part_byte::bank_msb] = uint8_t(v.msb);
    p.bytes[part_byte::bank_lsb] = uint8_t(v.lsb);
}

// The program moved within its group of eight, wrapping.
int32_t wrap_in_group(int32_t program, int32_t d) {
    // The upper bits keep the group: 7 with +1 gives 0, and 8 with -1 gives 15.
    return (program & ~7) | ((program + d) & 7);
}

bool passed_over(int32_t msb) {
    return msb == 48 || msb == 64;
}

// One move of the XG bank walk: the next LSB, or the next MSB of the list at its first or last LSB; false when the
// walk leaves the list. The voice-variation walk passes over MSBs 48 and 64 when it changes MSB.
bool walk_bank(int32_t& at, int32_t& lsb, int32_t d, bool variation) {
    lsb += d;
    if (lsb >= 0 && lsb <= last_lsb) return true;
    // Changes the MSB once the LSB has run out. From MSB 0, LSB 127, a step up leads to MSB 48,
    // LSB 0, or to MSB 121 in the variation walk. The index is tested before the list is read,
    // since it may have left the list.
    do {
        at += d;
    } while (variation && at >= 0 && at < int32_t(voice_msbs.size()) && passed_over(voice_msbs[size_t(at)]));
    lsb = d > 0 ? 0 : last_lsb;
    // On false, at lies outside the list, so a caller must not use it as an index.
    return at >= 0 && at < int32_t(voice_msbs.size());
}

uint32_t gs_address(const rom_view& view, int32_t msb, int32_t program) {
    return view.voice_address(0, false, msb, 0, program);
}

bool gs_own_voice(const rom_view& view, int32_t msb, int32_t program) {
    // A bank without its own voice resolves to the same address as MSB 0, so a different address
    // shows a real variation.
    return view.rom_variant() && gs_address(view, msb, program) != gs_address(view, 0, program);
}

}  // namespace

int32_t gs_drum_kit_index(int32_t program) {
    const auto at = std::ranges::find(gs_kit_programs, program);
    // Program 127 is in the list for stepping but has no index here. Program 0 comes last: 8 gives
    // 0, 56 gives 7 and 0 gives 8.
    if (at == gs_kit_programs.end() || program == 127) return -1;
    return program == 0 ? 8 : int32_t(at - gs_kit_programs.begin()) - 1;
}

bool rom_view::voice_exists(bool map_switch, int32_t msb, int32_t lsb, int32_t program) const {
    if (msb == 64) return lsb == 0;
    if (msb == 48) return std::ranges::find(msb_48_lsbs, lsb) != msb_48_lsbs.end();
    if (msb == 0) {
        if (lsb == 0 || lsb == 126 || lsb == 127) return true;
        // Here too an address equal to LSB 0's means that the bank only falls back to the basic
        // voice, so it isn't counted as existing.
        return rom_variant_ && voice_address(1, map_switch, 0, lsb, program) != voice_address(1, map_switch, 0, 0, program);
    }
    if (lsb == 0) return true;
    // For the remaining MSBs only LSBs 1 to 9 can hold a voice, a limit that the downward search
    // in step_voice_once relies on.
    if (lsb > 9 || !rom_variant_) return false;
    if (msb == 16) return lsb != 1 && voice_address(1, map_switch, msb, lsb, program) != 0;
    return voice_address(1, map_switch, msb, lsb, program) != voice_address(1, map_switch, msb, 0, program);
}

void native_panel::step_voice(native_engine& engine, int32_t step) {
    const int32_t p = selected_part;
    // Parts from 64 up have no voice to browse here, and the test also protects the index into
    // parts.
    if (p < 0 || p >= multi_part_count || step == 0) return;
    const int32_t d = step > 0 ? 1 : -1;
    for (int32_t n = 0; n < std::abs(step); ++n) {
        // Steps are made singly because each has to skip missing voices; the first one that can't
        // move ends the rest.
        if (!step_voice_once(engine, d)) return;
    }
}

bool native_panel::step_voice_once(native_engine& engine, int32_t d) {
    const int32_t p = selected_part;
    const part_params& part = engine.params.parts[size_t(p)];
    const rom_view& view = engine.view;
    const bool xg = engine.params.system.xg_mode != 0;
    voice_selection v = selection_of(part);
    if (part.part_mode() != 0) {
        if (top_cursor != 0) return false;
        if (xg) return step_drum_voice(engine, view, d);
        const auto at = std::ranges::find(gs_kit_programs, v.program);
        // A program that isn't in the list counts as the first entry, so a step up from it gives
        // 8.
        const int32_t from = at == gs_kit_programs.end() ? 0 : int32_t(at - gs_kit_programs.begin());
        v.program = gs_kit_programs[size_t(std::clamp(from + d, 0, int32_t(gs_kit_programs.size()) - 1))];
        select_voice(engine, p, v);
        return true;
    }
    if (top_cursor == 0) {
        const int32_t next = std::clamp(v.program + d, 0, 127);
        if (next == v.program) return false;
        v.program = next;
        select_voice(engine, p, v);
        return true;
    }
    // At the end of the banks, cursor 2 carries on with the next program of the group of eight,
    // while the other bank cursor stops and returns false.
    const bool variation = top_cursor == 2;
    if (!xg) {
        int32_t msb = v.msb + d;
        while (msb >= 1 && msb <= last_gs_variation_msb && !gs_own_voice(view, msb, v.program)) msb += d;
        if (msb < 0 || msb > 127) {
            if (!variation) return false;
            v.program = wrap_in_group(v.program, d);
            msb = 0;
            // Going down, the new program is entered at its highest MSB with a voice of its own;
            // the msb == 0 test ends the search at the first hit. Going up, the loop doesn't run
            // and the program starts at MSB 0.
            for (int32_t m = last_gs_variation_msb; d < 0 && m >= 1 && msb == 0; --m) {
                if (gs_own_voice(view, m, v.program)) msb = m;
            }
        }
        v.msb = msb;
        v.lsb = 0;
        select_voice(engine, p, v);
        return true;
    }
    const auto listed = std::ranges::find(voice_msbs, v.msb);
    // An MSB outside the list is treated as MSB 0, and the walk goes on from the part's LSB.
    int32_t at = listed == voice_msbs.end() ? 0 : int32_t(listed - voice_msbs.begin());
    int32_t lsb = v.lsb;
    const bool map_switch = engine.voice_map_switch != 0;
    while (walk_bank(at, lsb, d, variation)) {
        if (view.voice_exists(map_switch, voice_msbs[size_t(at)], lsb, v.program)) {
            v.msb = voice_msbs[size_t(at)];
            v.lsb = lsb;
            select_voice(engine, p, v);
            return true;
        }
    }
    if (!variation) return false;
    v.program = wrap_in_group(v.program, d);
    // The same idea as without XG: upwards the new program starts at its basic voice, downwards at
    // MSB 121 with the highest LSB from 9 to 1 that exists, or LSB 0 if none does.
    v.msb = d > 0 ? 0 : variation_msb;
    v.lsb = 0;
    for (int32_t l = 9; d < 0 && l >= 1 && v.lsb == 0; --l) {
        if (view.voice_exists(map_switch, variation_msb, l, v.program)) v.lsb = l;
    }
    select_voice(engine, p, v);
    return true;
}

// Treats the kit banks as one long list of 128 programs each and walks until it meets a kit. At
// either end it returns false without having changed the part.
bool native_panel::step_drum_voice(native_engine& engine, const rom_view& view, int32_t d) {
    const voice_selection current = selection_of(engine.params.parts[size_t(selected_part)]);
    int32_t at = current.msb == 126 ? 1 : current.msb == 120 ? 2 : 0;
    int32_t program = current.program;
    while (true) {
        program += d;
        // Past the end of a bank the walk enters the next one at its near side: after MSB 127,
        // program 127 comes MSB 126, program 0.
        if (program < 0 || program > 127) {
            at += d;
            if (at < 0 || at >= int32_t(kit_msbs.size())) return false;
            program = d > 0 ? 0 : 127;
        }
        const int32_t msb = kit_msbs[size_t(at)];
        // Kits under MSB 120 are known by their fixed program list, those in the other banks by
        // having a name in the ROM.
        const bool kit = msb == 120 ? gs_drum_kit_index(program) != -1 : !view.kit_name(msb, program).empty();
        if (kit) {
            select_voice(engine, selected_part, {msb, 0, program});
            return true;
        }
    }
}

}  // namespace smu2000
