/*
 * Returns parts, system settings, drum setups, effect settings and ad gains to their defaults,
 * taken from constant tables and the program ROM. system_reset writes the plain defaults first,
 * then lets select_part_voice turn each part's pending_program into a voice address or a drum kit,
 * and computes the ad gains last. The rom_view lookups answer 0, -1 or an empty name when nothing
 * fits, and select_part_voice replaces a missing kit with a fallback. The flags sysex_from_panel,
 * eq_hold and ad_hold decide which settings survive a reset.
 */
#include "synth/mu2000/parameters/system_reset.hpp"

#include <algorithm>
#include <cstring>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/parameters/effect_contexts.hpp"
#include "synth/mu2000/tone_generator/voice_control.hpp"

namespace smu2000 {
namespace {

constexpr std::array<uint8_t, 144> part_template = {
    2,  0,  0,  0,  0,  1,  1,  0,  64, 8,  0,  100, 64, 64,  64,  0,  127, 127, 0, 40, 0,  64, 64, 64, 64, 64, 64,
    64, 64, 64, 64, 64, 10, 0,  0,  66, 64, 64, 0,   0,  0,   0,   0,  0,   0,   0, 0,  0,  1,  1,  1,  1,  1,  1,
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  0,  64,  64, 64,  64,  64, 64,  64,  64, 64, 64, 64, 64, 64, 64, 64,
    0,  0,  0,  64, 64, 64, 0,  0,  0,  16, 64, 64,  64, 0,   0,   0,  17,  64,  64, 64, 0,  0,  0,  0,  0,  64,
    64, 64, 64, 1,  127, 0, 0,  0,  64, 64, 64, 64,  12, 54,  0,   0,  0,   0,   0, 0,  0,  0,  0,  0,  0,  0,
    0,  0,  0,  64, 0,  127, 32, 1, 0,  101, 101, 0};

// Each pair is kit first, then program: {2, 8} answers program 8 with kit 2. Program 0 gives kit
// 36, the same number as default_kit.
constexpr std::array<kit_for_program, 32> bank_127 = {{
    {0, 127}, {1, 1},   {2, 8},   {3, 16},  {4, 24},  {5, 25},  {6, 32},  {7, 40},  {8, 48},   {9, 2},    {10, 29},
    {11, 26}, {12, 28}, {13, 27}, {14, 3},  {15, 9},  {16, 17}, {17, 33}, {18, 4},  {19, 5},   {20, 64},  {21, 65},
    {22, 66}, {23, 6},  {24, 7},  {25, 30}, {26, 31}, {27, 41}, {34, 56}, {35, 57}, {36, 0},   {36, 126},
}};

constexpr std::array<kit_for_program, 8> bank_126 = {
    {{47, 0}, {48, 1}, {28, 16}, {29, 17}, {30, 18}, {31, 32}, {32, 33}, {33, 34}}};

constexpr std::array<kit_for_program, 10> gs_kits = {
    {{37, 0}, {38, 8}, {39, 16}, {40, 24}, {41, 25}, {42, 32}, {43, 40}, {44, 48}, {46, 56}, {45, 127}}};

// Indexed by p / 16 for parts 9, 25, 41 and 57. Modes 2 and 4 tie the first two to drum setups 0
// and 2; mode 1 has no setup to reload in select_part_voice.
constexpr std::array<uint8_t, 4> drum_part_modes = {2, 4, 1, 1};
constexpr uint8_t default_kit = 36;
constexpr int64_t default_drum_record = 0x1F530C;
constexpr int64_t kit_table = 0x292250;
constexpr int64_t kit_note_records = 0x283DD0;

// (gain, frequency, Q, shape) of the five flat bands.
constexpr std::array<eq_band, 5> flat_bands = {{{64, 12, 7, 0}, {64, 28, 7, 0}, {64, 34, 7, 0}, {64, 46, 7, 0},
                                                {64, 52, 7, 0}}};

// Indexed by the number of earlier resets minus 2, capped at the last entry. The smallest value in
// both tables, 8990, exceeds 8915, the larger offset count_reset subtracts, so the unsigned result
// cannot wrap.
constexpr std::array<uint32_t, 6> reset_delays_after_gs = {9289, 9179, 9069, 9310, 9220, 9109};
constexpr std::array<uint32_t, 6> reset_delays_after_xg = {9520, 9410, 9301, 9191, 9101, 8990};

// The same words rebuild_block derives for an effect block whose connection byte is 0.
constexpr std::array<common_word_pair, 5> reset_pairs = {{{5, 0}, {6, 127}, {7, 0}, {8, 0}, {9, 0}}};

bool is_drum_part(int32_t p) {
    return p % 16 == 9;
}

// Stands in for notes the kit leaves out, and for whole kits without a usable table. Slots not set
// from the ROM or by the fixed values below stay at 64.
drum_note_record default_note_record(const native_fx::program_rom& rom) {
    drum_note_record r;
    r.fill(64);
    for (int64_t s = 0; s <= 10; ++s) r[size_t(s)] = rom.u8(default_drum_record + s);
    r[18] = 12;
    r[19] = 54;
    return r;
}

}  // namespace

const std::array<uint8_t, 144>& part_record_template() {
    return part_template;
}

int32_t find_kit_for_program(std::span<const kit_for_program> table, int32_t program) {
    for (const kit_for_program& entry : table) {
        if (entry.program == program) return entry.kit;
    }
    return -1;
}

std::span<const kit_for_program> bank_127_kits() {
    return bank_127;
}

float attenuation_code_gain(int32_t code) {
    return code >= 255 ? 0.0f : attenuation_gain(code);
}

// Finds a voice in two steps: the bank bytes choose row e, then the program chooses one of 128
// four-byte entries in that 512-byte row. Row 76 with program 5 reads 2522960 + 38912 + 20 =
// 2561892. The entry is doubled to give an offset from 2100960; 0 means no voice.
uint32_t rom_view::voice_address(int32_t map, bool map_variant, int32_t msb, int32_t lsb, int32_t program) const {
    if (!rom_variant_) return 0;
    const native_fx::program_rom rom(*program_rom_);
    int32_t e = 76;
    if (map == 0) {
        e = rom.u8(2637136 + (msb & 127));
        if (e == 255) e = 76;
    } else if (map == 1) {
        if (msb == 16 && lsb < 2) return 0;
        e = rom.u8(2636112 + (msb & 127));
        // In map 1 the results 201, 77 and 0 are not final rows: they send the lookup on to a
        // table indexed by lsb. Other values are used as they are.
        if (e == 201) {
            e = rom.u8((map_variant ? 2696896 : 2696768) + (lsb & 127));
        } else if (e == 77) {
            e = rom.u8(2636496 + (lsb & 127));
        } else if (e == 0) {
            e = rom.u8((map_variant ? 2636368 : 2636240) + (lsb & 127));
        }
    }
    const int64_t entry = 2522960 + int64_t(e) * 512 + (program & 127) * 4;
    if (entry < 0 || entry + 4 > int64_t(rom.size())) return 0;
    const uint32_t w = rom.u32(entry) * 2u;
    return w < 245727 ? 2100960 + w : 0;
}

// The returned view points into the ROM bytes and is not a copy, so it must not outlive them.
std::string_view rom_view::kit_name(int32_t bank, int32_t program) const {
    if (!rom_variant_ || (bank != 126 && bank != 127)) return {};
    const native_fx::program_rom rom(*program_rom_);
    const int64_t entry = rom.u8((bank == 127 ? 2727884 : 2735704) + (program & 127));
    const int64_t at = (bank == 127 ? 2727360 : 2735596) + 12 * entry;
    if (at + 8 > int64_t(program_rom_->size())) return {};
    bool empty = true;
    // 2727720 is record 30 of the bank 127 names (2727360 + 12 * 30). An entry with the same eight
    // characters counts as having no kit, for bank 126 as well.
    for (int64_t i = 0; i < 8; ++i) empty = empty && rom.u8(at + i) == rom.u8(2727720 + i);
    if (empty) return {};
    size_t length = 8;
    while (length > 0 && (rom.u8(at + int64_t(length) - 1) == ' ' || rom.u8(at + int64_t(length) - 1) == 0)) --length;
    return {reinterpret_cast<const char*>(program_rom_->data() + at), length};
}

// The name check comes first, so a program listed in the kit table still yields -1 when the ROM
// has no name for it.
int32_t rom_view::drum_kit(int32_t bank, int32_t program) const {
    if (kit_name(bank, program).empty()) return -1;
    return find_kit_for_program(bank == 127 ? std::span<const kit_for_program>(bank_127) : bank_126, program);
}

void native_engine::reset_drum_setup(int32_t setup, uint8_t kit) {
    if (setup < 0 || setup >= drum_setup_count) return;
    const native_fx::program_rom rom = rom_bytes();
    const drum_note_record fallback = default_note_record(rom);
    // select_part_voice passes 128 for an unmatched program of bank 126. Offset 0 then fails the
    // range test below, and each note gets the fallback record.
    const uint32_t kit_offset = kit < 128 ? rom.u32(kit_table + 4 * int64_t(kit)) : 0;
    const bool kit_valid = rom.size() > 0 && kit_offset >= 0x200000 && kit_offset <= 0x2FFFF0;
    for (int32_t note = drum_setup_first_note; note < drum_setup_first_note + drum_setup_notes; ++note) {
        drum_note_record& r = drum_setups[size_t(setup)][size_t(note - drum_setup_first_note)];
        // The kit table is indexed by the absolute note number, whereas drum_setups counts from
        // drum_setup_first_note. 0xFFFF marks a note without a record.
        const uint16_t c = kit_valid ? rom.u16(int64_t(kit_offset) + 2 * note) : 0xFFFF;
        if (c == 0xFFFF) {
            r = fallback;
            continue;
        }
        r.fill(64);
        // Slots 0, 1, 11 to 15 and 20 are left out and keep the 64 from the fill.
        for (int64_t slot : {2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 17, 18, 19, 21, 22}) {
            r[size_t(slot)] = rom.u8(kit_note_records + c + slot);
        }
    }
}

// The order matters: select_part_voice needs the pending programs and part modes from reset_parts
// and the mode flags in params.system. It may load a drum setup again, so the default kits must go
// in before it; run later, they would overwrite the kits it selected.
void native_engine::system_reset(int32_t kind) {
    advance_tick_grid_for_reset();
    count_reset(kind);
    reset_parts();
    params.system = {{0, 4, 0, 0}, 127, 0, 64, 1, 1};
    reset_gs_effect_state();
    params.effect1[0x56] = 64;
    params.effect1[0x57] = 64;
    params.effect1[0x5A] = 0;
    params.effect1[0x5B] = 127;
    for (auto& area : params.insertion) {
        area[0x0C] = 127;
        std::fill(area.begin() + 0x0D, area.begin() + 0x12, 64);
    }
    for (int32_t s = 0; s < drum_setup_count; ++s) reset_drum_setup(s, default_kit);
    reset_system_effects();
    reset_effect_blocks();
    apply_dirty(8362);
    core.silence_all_parts();
    for (int32_t p = 0; p < part_count; ++p) select_part_voice(p);
    // ad_hold keeps ad_parts through a reset by message, but not through one from the panel. The
    // gains are recomputed either way, because effect1 byte 0x5A, cleared above, decides whether
    // dry_level and variation_send count.
    if (sysex_from_panel || !ad_hold) ad_parts = {};
    update_ad_gains();
}

void native_engine::advance_tick_grid_for_reset() {
    tick_phase = (tick_phase + 1323) % tick_period_quarters;
    set_core_tick_grid(tick_phase);
}

// The first two resets get no delay. The third takes entry 0 of the table chosen by the previous
// kind: kind 0 after kind 1 gives 9289 - 8526 = 763. From the eighth on, the last entry is used.
// last_reset_kind is read before it is overwritten at the end.
void native_engine::count_reset(int32_t kind) {
    const uint32_t n = reset_count;
    if (n < 2) {
        reset_delay = 0;
        reset_follows_xg = 0;
    } else {
        const auto& table = last_reset_kind == 1 ? reset_delays_after_gs : reset_delays_after_xg;
        reset_delay = table[std::min<size_t>(n - 2, 5)] - (kind == 1 ? 8915 : 8526);
        reset_follows_xg = uint8_t(1 - last_reset_kind);
    }
    reset_pending = 1;
    reset_count = n + 1;
    last_reset_kind = uint8_t(kind);
    chorus_reapplied = 1;
}

void native_engine::reset_parts() {
    for (int32_t p = 0; p < part_count; ++p) {
        part_params& part = params.parts[size_t(p)];
        std::copy(part_template.begin(), part_template.end(), part.bytes.begin());
        part.bytes[part_byte::receive_channel] = uint8_t(p);
        if (is_drum_part(p)) {
            part.bytes[0] = 0;
            part.bytes[part_byte::bank_msb] = 127;
            part.bytes[part_byte::part_mode] = drum_part_modes[size_t(p / 16)];
            part.bytes[part_byte::drum_kit] = default_kit;
        }
        // Bank msb, bank lsb and program. select_part_voice reads these and not the bank bytes of
        // the part record, so both places must be set.
        pending_program[size_t(p)] = is_drum_part(p) ? std::array<uint8_t, 3>{127, 0, 0} : std::array<uint8_t, 3>{};
        param_select[size_t(p)] = {127, 127, 0, 0};
    }
}

void native_engine::reset_gs_effect_state() {
    const native_fx::program_rom rom = rom_bytes();
    gs_effects.reverb_character = 4;
    gs_effects.reverb_pre_lpf = 0;
    gs_effects.reverb_time = 64;
    const uint8_t depth = rom.u8(1808143);
    // The ratio is about 4/3: 48 becomes 64 and 95 becomes 126. From 96 the product would reach
    // 128, so the value is held at 127.
    gs_effects.chorus_depth = depth >= 96 ? 127 : uint8_t(uint32_t(depth) * 87384 / 65536);
    gs_effects.chorus_delay = rom.u8(1808141);
}

void native_engine::reset_system_effects() {
    if (reset_seen && !sysex_from_panel) ++reset_counter;
    const eq_state before = eq_settings;
    reverb_type = {0x01, 0x00, {}};
    reverb_type.words.fill(-1);
    chorus_type = {0x41, 0x00, {}};
    chorus_type.words.fill(-1);
    eq_settings.bands = flat_bands;
    eq_settings.effect_returns = {64, 64, 64, 64, 0};
    // eq_hold protects the bands and type from a reset by message, not from one by the panel. The
    // effect returns go back to their defaults in both cases.
    if (!sysex_from_panel && eq_hold) {
        eq_settings.bands = before.bands;
        eq_settings.type = before.type;
    } else {
        eq_settings.type = 0;
    }
    reset_seen = 1;
}

void native_engine::reset_effect_blocks() {
    const native_fx::program_rom rom = rom_bytes();
    variation_params = {};
    variation_params.msb = 5;
    variation_params.common[0] = 64;
    variation_params.common[1] = 64;
    variation_params.context = make_block_context(rom, effect_class::variation, 5, 0, reset_pairs, 0, -1, -1);
    variation_params.words.fill(-1);

    const auto reset_insertion = [&](effect_block_params& block, int32_t number) {
        block = {};
        block.msb = 0x49;
        block.block_number = number;
        const int32_t alt_msb = number == 0 ? -1 : insertion1_params.msb;
        const int32_t alt_lsb = number == 0 ? -1 : insertion1_params.lsb;
        block.context = make_block_context(rom, effect_class::insertion, 0x49, 0, reset_pairs, number, alt_msb, alt_lsb);
        block.words.fill(-1);
        // Word numbers start at 1, so words[4] and context word 5 are the same parameter; both are
        // written to keep them in step.
        block.words[4] = 64;
        set_context_word(block.context, 5, 64);
    };
    // This block must be reset first, because the blocks after it pass its msb and lsb to
    // make_block_context.
    reset_insertion(insertion1_params, 0);
    for (insertion_block& insertion : insertion_blocks) reset_insertion(insertion.params, insertion.number + 1);
}

// Without xg_mode the part mode alone decides between a voice and a kit. In XG mode a bank msb of
// 126 or 127 forces a kit, and a drum part with a lower bank stays a drum part and takes its kit
// from bank 127.
void native_engine::select_part_voice(int32_t p) {
    part_params& part = params.parts[size_t(p)];
    const auto [m, l, g] = pending_program[size_t(p)];
    const uint8_t mode = part.part_mode();
    const bool xg = params.system.xg_mode != 0;
    int32_t kit = -1;
    if (!xg || m < 126) {
        if (mode == 0) {
            part.set_voice_rom_offset(view.voice_address(xg ? 1 : 0, params.system.xg_flag != 0, m, l, g));
            return;
        }
        if (!xg) kit = find_kit_for_program(gs_kits, g);
        if (!xg && kit < 0) kit = 37;
    }
    if (xg) {
        // The mode must be settled before the kit is loaded, as it names the setup that receives
        // the kit.
        if (m >= 126 && mode == 0) part.bytes[part_byte::part_mode] = first_free_drum_mode(p);
        kit = view.drum_kit(m == 126 ? 126 : 127, g);
    }
    // Only XG mode can arrive here with -1, since the other path has already put in 37.
    if (kit < 0) kit = m == 126 ? 128 : default_kit;
    part.bytes[part_byte::drum_kit] = uint8_t(kit);
    const uint8_t drum_mode = part.part_mode();
    if (drum_mode >= 2 && drum_mode <= 5) reset_drum_setup(drum_mode - 2, uint8_t(kit));
}

// The first drum setup no other part uses among part modes 2-4; setup 3 (mode 5) otherwise, even when in use.
uint8_t native_engine::first_free_drum_mode(int32_t p) const {
    // With the modes left by reset_parts, 2 and 4 are taken, so the first part switched to drums
    // gets 3 and the next one 5.
    for (uint8_t mode = 2; mode <= 4; ++mode) {
        bool used = false;
        for (int32_t q = 0; q < part_count; ++q) used = used || (q != p && params.parts[size_t(q)].part_mode() == mode);
        if (!used) return mode;
    }
    return 5;
}

// Works in attenuation codes, where adding makes the sound quieter and 255 is silence. A volume of
// 0 or a set mute bit starts at 255, which silences the dry signal and the sends alike. Each part
// fills eight gains: left and right for dry, reverb, chorus and variation.
void native_engine::update_ad_gains() {
    const native_fx::program_rom rom = rom_bytes();
    const bool system_connection = params.effect1[0x5A] == 1;
    const auto s = [&rom](int32_t level) { return int32_t(rom.u8(0x1B99B8 + level)); };
    for (size_t k = 0; k < ad_parts.size(); ++k) {
        const ad_part& a = ad_parts[k];
        int32_t base = 255;
        int32_t dry = 255;
        if (a.volume != 0 && !((ad_mute_mask >> k) & 1)) {
            base = rom.u8(0x1B9935 + std::min<int32_t>(a.volume, 127));
            // 8 steps are half of the 16 that halve the gain, so the dry signal sits about 3 dB
            // lower.
            dry = std::min(base + 8 + (system_connection ? s(a.dry_level) : 0), 255);
        }
        const int32_t reverb = std::min(base + s(a.reverb_send), 255);
        const int32_t chorus = std::min(base + s(a.chorus_send), 255);
        const int32_t variation = system_connection ? std::min(base + s(a.variation_send), 255) : 255;
        const int32_t pan = a.pan == 0 ? 64 : a.pan;
        const int32_t left = rom.u8(0x1E6B90 + pan);
        // The right side reads the same table mirrored, at index 128 - pan: pan 64 reads entry 64
        // on both sides, pan 1 reads entries 1 and 127. Taking pan 0 as 64 keeps the index below
        // 128.
        const int32_t right = rom.u8(0x1E6C10 - pan);
        const std::array<int32_t, 8> codes = {dry + left,    dry + right,    reverb + left,    reverb + right,
                                              chorus + left, chorus + right, variation + left, variation + right};
        for (size_t i = 0; i < codes.size(); ++i) ad_gains[8 * k + i] = attenuation_code_gain(codes[i]) * 0.25f;
    }
}

}  // namespace smu2000
