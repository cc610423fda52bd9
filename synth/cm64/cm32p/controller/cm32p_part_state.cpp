/*
 * Builds and resets the working memory the controller shares. The program ROM supplies the default
 * system area and part records; creation only fills the struct, while cm32p_state_reset also
 * empties the voice tables and input, takes each part's tone and sends the set-up writes of both
 * DSPs to the sound. The defaults must be loaded before the parts are reset, because tones, assign
 * bytes and reserves are read from them. Tone names are read from the wave ROMs or the card
 * instead.
 */
#include "synth/cm64/cm32p/controller/cm32p_part_state.hpp"

#include <algorithm>

namespace {

constexpr size_t kSystemAreaOffset = 0x4802;
constexpr size_t kAreaSize = 0x80000;
constexpr uint8_t kBlank = 0x20;
constexpr uint16_t kBendCentre = 8192;
constexpr uint8_t kDefaultBendRange = 12;
constexpr uint8_t kFullExpression = 100;
constexpr uint8_t kNoParameter = 0xFF;
constexpr uint8_t kNotReceived = 0xFF;

// Expression has no byte in the ROM defaults, so it is set from a constant. Clearing
// system_changed records that the system area again equals the ROM, which lets a SysEx reset skip
// restoring it.
void load_defaults(Cm32pPartState& s) {
    const Cm32pRomDefaults defaults = cm32p_read_rom_defaults(s.program_rom);
    s.system_area = defaults.system_area;
    s.part_records = defaults.part_records;
    s.expression.fill(kFullExpression);
    s.system_changed = 0;
}

// Empties the tables only; nothing is sent to the sound. Partners take 255 because 0 would name
// voice 0.
void clear_voices(Cm32pPartState& s) {
    s.voice_state.fill(kCm32pVoiceFree);
    s.voice_part.fill(0);
    s.voice_key.fill(0);
    s.voice_partner.fill(kCm32pNoPartner);
    s.release_pending.fill(0);
    s.release_countdown.fill(0);
    s.voice_held.fill(0);
    for (auto& list : s.part_voices) list.fill(0);
    s.part_voice_count.fill(0);
    s.active_mask = s.release_mask = s.held_mask = 0;
    s.voice_note.fill(0);
    s.voice_partial.fill(0);
    s.voice_velocity_level.fill(0);
    s.env_target.fill(0);
    s.env_rate.fill(0);
    s.voice_decay_byte.fill(0);
    s.voice_oneshot.fill(0);
    s.voice_keymapped.fill(0);
    s.voice_folded.fill(0);
    s.voice_detune.fill(0);
    for (auto& tone : s.voice_tone) tone.fill(0);
    s.voice_pitch_base.fill(0);
    s.voice_loop_pitch.fill(0);
    s.voice_loop_word.fill(0);
    for (auto& counters : s.voice_mod_state) counters.fill(0);
    s.ramp_a.fill(0);
    s.ramp_b.fill(0);
    s.ramp_a_target.fill(0);
    s.ramp_b_target.fill(0);
}

void clear_input(Cm32pPartState& s) {
    s.input_read = s.input_write = 0;
    s.rand_state = 0;
    s.input_overflow = s.sensing_countdown = s.sensing_enabled = s.sensing_timeout = 0;
    s.running_status = 0;
    s.data1 = s.data2 = kNotReceived;  // no data byte of a message yet
    s.sysex_count = 0;
    s.pending_ticks = s.accumulated_ticks = 0;
}

void reset_parts(Cm32pPartState& s) {
    for (int p = 0; p < kCm32pParts; ++p) {
        cm32p_select_tone(s, p);
        // Built from the tone actually taken, not from the record: internal number 90 falls back
        // to 85 and gives 0x5500, so the next comparison with the record's 0x5A00 counts as a
        // change.
        s.patch_code[size_t(p)] = uint16_t(s.part_tone[size_t(p)][0] | s.part_tone[size_t(p)][1] << 8);
        s.bend[size_t(p)] = kBendCentre;
        s.modulation[size_t(p)] = 0;
        s.part_hold[size_t(p)] = 0;
        s.rpn_lsb[size_t(p)] = s.rpn_msb[size_t(p)] = s.nrpn_selected[size_t(p)] = kNoParameter;
        s.part_assign[size_t(p)] = s.part_records[size_t(p)][kCm32pRecordAssign];
        s.part_reserve[size_t(p)] = s.system_area[size_t(kCm32pSystemReserves + p)];
    }
}

void start_dsp(Cm32pPartState& s, uint64_t time) {
    for (int u = 0; u < 2; ++u) {
        Cm32pWriteList list{s.reset_writes, 0, &s.write_overflow};
        Cm32pDspControl& control = s.dsp_control[size_t(u)];
        control.program_rom = s.program_rom;
        cm32p_dsp_control_start(control, list, false);
        // Both units build their list in the same reset_writes buffer, so one unit's writes must
        // go out before the next pass overwrites them.
        for (uint32_t k = 0; k < list.count; ++k) cm32p_sound_write(*s.sound, time, 0, s.reset_writes[k], u);
    }
}

}  // namespace

Cm32pRomDefaults cm32p_read_rom_defaults(std::span<const uint8_t> program_rom) {
    Cm32pRomDefaults defaults;
    for (size_t k = 0; k < defaults.system_area.size(); ++k) {
        defaults.system_area[k] = cm32p_rom_byte(program_rom, kSystemAreaOffset + k);
    }
    for (size_t p = 0; p < kCm32pParts; ++p) {
        for (size_t k = 0; k < kCm32pPartRecordSize; ++k) {
            defaults.part_records[p][k] =
                cm32p_rom_byte(program_rom, kCm32pPartRecordsOffset + p * kCm32pPartRecordSize + k);
        }
    }
    return defaults;
}

std::unique_ptr<Cm32pPartState> cm32p_part_state_create(const Cm32pRomSet& rom_set, Cm32pSound& sound) {
    auto state = std::make_unique<Cm32pPartState>();
    // The state keeps pointers to the ROM set and the sound without owning them, so both must
    // outlive it.
    state->rom_set = &rom_set;
    state->program_rom = rom_set.program;
    state->sound = &sound;
    load_defaults(*state);
    for (Cm32pDspControl& control : state->dsp_control) control.program_rom = state->program_rom;
    state->stored_voice_limit = 31;
    state->voice_partner.fill(kCm32pNoPartner);
    state->bend.fill(kBendCentre);
    state->bend_range.fill(kDefaultBendRange);
    return state;
}

uint8_t cm32p_tone_byte(const Cm32pRomSet& rom_set, uint8_t group, uint8_t number, size_t offset) {
    const size_t within = kCm32pToneTableOffset + kCm32pToneRecordSize * number + offset;
    if (within >= kAreaSize) return 0xFF;
    return cm32p_rom_byte(rom_set.waves, (group != 0 ? kCm32pCardOffset : 0) + within);
}

void cm32p_select_tone(Cm32pPartState& s, int part) {
    const size_t p = size_t(part);
    const uint8_t group = s.part_records[p][kCm32pRecordToneGroup];
    uint8_t number = s.part_records[p][kCm32pRecordToneNumber];
    if (group != 0 && !s.rom_set->card_present) {
        // Returning before part_tone is assigned is what keeps the old tone.
        s.part_silent[p] = 1;
        return;
    }
    // Numbers 84 to 255 all become 85; card numbers pass unchanged.
    if (group == 0 && number > kCm32pLastInternalTone) number = kCm32pFallbackTone;
    s.part_tone[p] = {group, number};
    // All ten name bytes must be 0x20. Erased bytes read 0xFF, so an erased record does not count
    // as blank.
    bool blank = true;
    for (size_t k = 0; k < kCm32pToneNameSize; ++k)
        blank = blank && cm32p_tone_byte(*s.rom_set, group, number, k) == kBlank;
    s.part_silent[p] = blank ? 1 : 0;
}

void cm32p_state_reset(Cm32pPartState& s, uint64_t time) {
    load_defaults(s);
    clear_voices(s);
    // The stored limit survives the reset and takes effect here, held within 31 to 64.
    s.voice_limit = std::clamp(s.stored_voice_limit, 31, 64);
    reset_parts(s);
    clear_input(s);
    s.key_on_shadow.fill(0);
    start_dsp(s, time);
}
