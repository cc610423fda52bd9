/*
 * Builds the controller's state from the ROM pieces and holds the lookups and derived values that
 * build on it. sc55_controller_init writes defaults, decodes the part entries over them and starts
 * the voice control; after that it loads the system parameters, controller blocks and effects from
 * the image. Instrument words link the steps: the lookup makes one from bank and program,
 * part_instrument keeps it, and steal modes and fixed keys are read through it. A rhythm block or
 * preset map of the wrong size only clears its valid flag, but a wrong-sized system image or a
 * voice control that cannot start sets `failed`.
 */
#include "synth/sc55/controller/sc55_controller.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "synth/sc55/controller/sc55_program_select.hpp"
#include "synth/sc55/sound_data/sc55_byte_reader.hpp"

namespace {

// In clock ticks, of which one sample takes 625, so a period lasts about 256.4 samples and its end
// drifts against the sample grid.
constexpr uint32_t kUpdatePeriod = 160256;

// Instrument numbers of programs 0..127 without a melodic preset map.
constexpr std::array<uint8_t, 128> kBuiltinPrograms = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x06, 0x08, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x13, 0x14, 0x16, 0x18,
    0x19, 0x1B, 0x1C, 0x1E, 0x1F, 0x20, 0x22, 0x25, 0x27, 0x29, 0x2B, 0x2C, 0x2E, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35,
    0x36, 0x38, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x44, 0x45, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C,
    0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x53, 0x55, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x62,
    0x63, 0x64, 0x65, 0x66, 0x67, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A,
    0x8B, 0x8C, 0x8E, 0x90, 0x92, 0x94, 0x95, 0x98, 0x9A, 0xA0, 0xA3, 0xA9, 0xB3, 0xB9,
};

// Part index -> the entry offset of its controller block in a part entry, by Sc55ControlSource.
constexpr std::array<size_t, 6> kImageBlockOffset = {76, 40, 52, 64, 88, 100};

// One coarse step of 25.6 cents equals 256 fine steps of 0.1 cent, so a pitch in 0.1-cent units
// splits into a high byte for pitch_coarse and a low byte for pitch_fine. An octave is 12000 units
// and 12000 / 256 = 46.875, hence 47 coarse entries; the last is about 64700 and still fits 16
// bits.
void fillPitchTables(Sc55Controller& c) {
    for (size_t i = 0; i < c.pitch_coarse.size(); ++i) {
        c.pitch_coarse[i] = uint16_t(std::lround(std::exp2(double(i) * 25.6 / 1200.0) * 32768.0));
    }
    for (size_t i = 0; i < c.pitch_fine.size(); ++i) {
        c.pitch_fine[i] = int32_t(std::lround((std::exp2(double(i) * 0.1 / 1200.0) - 1.0) * 4194304.0));
    }
    // Half a sine wave: 0 at index 0, the peak of 255 at index 64 and 0 again at index 128.
    for (size_t i = 0; i < c.sine_table.size(); ++i) {
        c.sine_table[i] = uint8_t(std::lround(255.0 * std::sin(double(i) * std::numbers::pi / 128.0)));
    }
}

int32_t saturateKey(int32_t sum) {
    if (sum >= 0 && sum <= 127) return sum;
    return sum < 64 ? 0 : 127;
}

// Entries follow the 72 system bytes, so part 15 covers bytes 1752..1863 and the 32 further ROM
// bytes stay unread. subspan does not check its range: the image must hold at least 1864 bytes and
// `part` must be below 16.
std::span<const uint8_t> partEntry(std::span<const uint8_t> image, size_t part) {
    return image.subspan(kSc55SystemBytes + kSc55PartEntrySize * part, kSc55PartEntrySize);
}

// Zero is a valid instrument number, so a cleared table needs 0xFFFF in `instrument` to mean that
// a key has no sound.
void clearRhythmKeyTables(Sc55Controller& c) {
    for (Sc55RhythmKeyTable& table : c.rhythm_key_tables) {
        table = Sc55RhythmKeyTable{};
        table.instrument.fill(0xFFFF);
    }
}

// Yields 2 when bit 0 of common[1] is set and 0 otherwise.
uint8_t stealModeOf(const Sc55Instrument& instrument) {
    return uint8_t(2 * (instrument.common[1] & 1));
}

// Reads c.system_image, which must be filled beforehand. Bytes 42..48 and 50..57 are left to
// sc55_effects_from_image. Of voice_reserve only the reserves and the chain start are written, so
// the steal modes that startVoiceControl stored survive.
void loadSystemParams(Sc55Controller& c) {
    const std::span<const uint8_t> image(c.system_image);
    Sc55SystemParams& s = c.system;
    s.master_tune = sc55_read_be16(image, 0);
    s.master_volume = image[2];
    s.portamento_control_cc = image[3];
    s.gs_reset_byte = image[4];
    s.master_key_shift = image[5];
    s.master_pan = image[6];
    const std::array<size_t, 3> extras = {7, 41, 49};
    for (size_t i = 0; i < extras.size(); ++i) c.image_extras.system[i] = image[extras[i]];
    std::copy_n(image.begin() + 58, 14, c.image_extras.system.begin() + 3);
    for (size_t p = 0; p < kSc55Parts; ++p) {
        const std::span<const uint8_t> entry = partEntry(image, p);
        const std::array<size_t, 8> bytes = {24, 25, 43, 55, 67, 79, 91, 103};
        for (size_t i = 0; i < bytes.size(); ++i) c.image_extras.parts[p][i] = entry[bytes[i]];
    }
    std::copy_n(image.begin() + 8, 16, s.patch_name.begin());
    std::copy_n(image.begin() + 24, 16, s.voice_reserve.reserve.begin());
    s.voice_reserve.steal_chain_start = image[40];
}

// Needs c.parts and the preset map in place, because it resolves an instrument for each part.
// Returns false without sound data, a pitch envelope table or a generator, when the note table
// cannot be set up, or when the rhythm bank names a set out of range. A missing rhythm bank is no
// failure: the key tables then stay empty.
bool startVoiceControl(Sc55Controller& c) {
    const Sc55SoundData* data = c.sound_data ? c.sound_data->get() : nullptr;
    if (data == nullptr || data->tables.pitch_env_present != 1 || c.generator == nullptr) return false;
    const uint32_t limit = c.generator->voice_limit;
    if (!sc55_note_table_init(c.voice_control.note_table, limit, limit)) return false;
    // The bank opens with a 128-byte table of set numbers; its entry 0 picks the set loaded at
    // start.
    if (c.rhythm_bank_valid == 1) {
        const size_t set = c.rhythm_bank[0];
        if (set >= kSc55RhythmSets) return false;
        sc55_load_rhythm_set(c, set);
    }
    for (uint32_t p = 0; p < kSc55Parts; ++p) {
        Sc55PartParams& part = c.parts[p];
        part.pending_bank = part.bank;
        c.part_instrument[p] = sc55_lookup_instrument(c, part.bank, part.program);
        // A part whose program has no instrument keeps steal mode 0 and its fixed keys unchanged.
        if (const Sc55Instrument* instrument = sc55_part_instrument(c, c.part_instrument[p])) {
            c.system.voice_reserve.steal_mode[p] = stealModeOf(*instrument);
        }
        sc55_update_fixed_keys(c, p);
    }
    // No voice sounds yet: no LFO is a sharing candidate.
    for (Sc55Lfo& lfo : c.voice_control.lfo1) lfo.stage = 22;
    for (Sc55Lfo& lfo : c.voice_control.lfo2) lfo.stage = 22;
    return true;
}

}  // namespace

// The sets lie behind the bank's first 128 bytes. The key tables are derived from the maps, so
// they are rebuilt in the same pass; otherwise notes would be looked up in the previous set. `set`
// is not checked here.
void sc55_load_rhythm_set(Sc55Controller& c, size_t set) {
    for (size_t map = 0; map < 2; ++map) {
        std::copy_n(c.rhythm_bank.begin() + 128 + std::ptrdiff_t(kSc55RhythmSetSize * set), kSc55RhythmSetSize,
                    c.rhythm_maps[map].begin());
        sc55_build_key_table(c.rhythm_maps[map], c.rhythm_key_tables[map]);
    }
}

// Four separate flags can stop the controller. The clock functions test them all through this
// call, so a new stop condition belongs here rather than at the callers.
bool sc55_controller_stopped(const Sc55Controller& c) {
    return c.failed != 0 || c.ring.event_ring_failed != 0 || c.voice_control.voice_failed != 0 ||
           c.voice_control.voice_halted != 0;
}

// Resets the whole part, including the fields that sc55_parts_from_image leaves alone, such as
// expression, bend_range and the RPN selection. RPN 127/127 is the MIDI null selection, and 255
// lies outside the 7-bit data range, so neither names a parameter.
void sc55_default_parts(std::array<Sc55PartParams, kSc55Parts>& parts,
                        std::array<Sc55PartRouting, kSc55Parts>& routing) {
    for (size_t p = 0; p < kSc55Parts; ++p) {
        Sc55PartParams& part = parts[p];
        part = Sc55PartParams{};
        part.level = 100;
        part.expression = 127;
        part.pan = 64;
        part.reverb_send = 40;
        part.rpn_msb = part.rpn_lsb = 127;
        part.nrpn_msb = part.nrpn_lsb = 255;
        part.bend_range = 2;
        part.tone_modify.fill(64);
        part.key_shift = 64;
        part.pitch_fine_offset = 0x80;
        part.key_high = 127;
        part.velocity_depth = part.velocity_offset = 64;
        part.scale_tuning.fill(64);
        // Part 0 listens to channel 9 (MIDI channel 10), parts 1..9 to channels 0..8 and parts
        // 10..15 to the channel of their own index, so no two parts share a channel by default.
        const uint8_t channel = p == 0 ? 9 : p <= 9 ? uint8_t(p - 1) : uint8_t(p);
        // 0x7FFF leaves only the NRPN switch off. Mode 0xB0 is poly, rhythm part, map 1 and single
        // assign; 0x81 is poly with limited-multi assign.
        routing[p] = {channel, 0x7FFF, uint8_t(p == 0 ? 0xB0 : 0x81)};
    }
}

// Overwrites only the fields the image stores, so the parts must already hold defaults. Setting
// pending_bank along with bank keeps a program change without a preceding CC0 in the same bank.
void sc55_parts_from_image(std::span<const uint8_t> image, std::array<Sc55PartParams, kSc55Parts>& parts,
                           std::array<Sc55PartRouting, kSc55Parts>& routing) {
    for (size_t p = 0; p < kSc55Parts; ++p) {
        const std::span<const uint8_t> e = partEntry(image, p);
        Sc55PartParams& part = parts[p];
        part.bank = part.pending_bank = e[0];
        part.program = e[1];
        routing[p].rx_switches = sc55_read_be16(e, 2);
        routing[p].rx_channel = e[4];
        routing[p].mode = e[5];
        part.key_shift = e[6];
        part.pitch_fine_offset = e[7];
        part.level = e[8];
        part.pan = e[9];
        part.velocity_depth = e[10];
        part.velocity_offset = e[11];
        part.key_low = e[12];
        part.key_high = e[13];
        part.chorus_send = e[14];
        part.reverb_send = e[15];
        std::copy_n(e.begin() + 16, 8, part.tone_modify.begin());
        std::copy_n(e.begin() + 26, 12, part.scale_tuning.begin());
    }
}

void sc55_controls_from_image(std::span<const uint8_t> image, std::array<Sc55PartControls, kSc55Parts>& controls) {
    for (size_t p = 0; p < kSc55Parts; ++p) {
        const std::span<const uint8_t> e = partEntry(image, p);
        Sc55PartControls& out = controls[p];
        out = Sc55PartControls{};
        out.cc1_number = e[38];
        out.cc2_number = e[39];
        // An image block has 12 bytes but a control block 11: bytes 0..2 go to 0..2, byte 3 is
        // skipped, and bytes 4..11 go to 3..10. The modulation block at 40 thus takes entry bytes
        // 40..42 and 44..51.
        for (size_t source = 0; source < out.blocks.size(); ++source) {
            const size_t at = kImageBlockOffset[source];
            std::copy_n(e.begin() + std::ptrdiff_t(at), 3, out.blocks[source].begin());
            std::copy_n(e.begin() + std::ptrdiff_t(at) + 4, 8, out.blocks[source].begin() + 3);
        }
    }
}

// Works from c.system_image, so the image must be copied first. sc55_effects_control steps an
// effect only while its state is nonzero, which is why both states are set here.
void sc55_effects_from_image(Sc55Controller& c) {
    const std::span<const uint8_t> image(c.system_image);
    std::copy_n(image.begin() + 43, 6, c.system.reverb.begin());
    std::copy_n(image.begin() + 51, 7, c.system.chorus.begin());
    c.system.reverb_macro = image[42];
    c.system.chorus_macro = image[50];
    c.reverb_update.state = 2;
    c.chorus_update.state = 2;
    sc55_reverb_update_set(c.reverb_update, c.system.reverb);
    sc55_chorus_update_set(c.chorus_update, c.system.chorus);
}

// Bit 16 tells instrument 0 (0x10000) from no instrument (0). The slot and its content are tested
// separately, since the slot can exist while it holds no sound data.
const Sc55Instrument* sc55_part_instrument(const Sc55Controller& c, uint32_t word) {
    if ((word & kSc55InstrumentValid) == 0 || c.sound_data == nullptr || !*c.sound_data) return nullptr;
    return sc55_instrument(**c.sound_data, word & 0xFFFF);
}

void sc55_update_fixed_keys(Sc55Controller& c, uint32_t p) {
    if (p < kSc55Parts) sc55_fixed_keys_for(c, p, c.part_instrument[p]);
}

// Key shifts are centred on 64 and the result on key 60. With coarse_tune 0, key_shift 76,
// master_key_shift 66 and raw[10] 52 the key goes 72, 74, 62. Each step saturates by itself: a
// first sum of 130 becomes 127, and a master shift of 62 then gives 125, where one clamp at the
// end would give 127.
void sc55_fixed_keys_for(Sc55Controller& c, uint32_t p, uint32_t word) {
    const Sc55Instrument* instrument = sc55_part_instrument(c, word);
    if (p >= kSc55Parts || instrument == nullptr) return;
    const Sc55PartParams& part = c.parts[p];
    int32_t key = saturateKey(part.coarse_tune + part.key_shift - 4);
    // A master shift of 0 skips the step instead of transposing down by 64.
    if (c.system.master_key_shift != 0) key = saturateKey(key + c.system.master_key_shift - 64);
    for (size_t i = 0; i < 2; ++i) {
        const Sc55Partial& partial = instrument->partials[i];
        // An absent partial keeps its earlier fixed key.
        if (!partial.present) continue;
        c.voice_control.fixed_keys[p][i] = uint8_t(std::clamp(key + partial.raw[10] - 64, 0, 127));
    }
}

// Level, pan, the effect sends and bend_range are left as they are. `p` is used as an index
// unchecked and must be below 16.
void sc55_reset_controllers(Sc55Controller& c, uint32_t p) {
    Sc55PartParams& part = c.parts[p];
    part.expression = 127;
    part.soft_pedal = 0;
    part.nrpn_selected = 0;
    part.rpn_msb = part.rpn_lsb = 0x7F;
    part.nrpn_msb = part.nrpn_lsb = 0xFF;
    part.fine_tune_raw = 0;
    c.part_controls[p].poly_pressure = {};
    c.part_controls[p].outputs = {};
}

// Program 5 gives 0x10006. The 0 for other banks lacks the valid bit, so sc55_part_instrument
// turns it into null.
uint32_t sc55_builtin_program(uint32_t bank, uint32_t program) {
    return bank != 0 || program > 127 ? 0 : kSc55InstrumentValid + kBuiltinPrograms[program];
}

// An empty entry falls back to the first bank of its group of eight, then to bank 0. Bank 10,
// program 5 tries entry 1285, then bank 8 at 1029, then entry 5. Banks from 64 and programs from
// 120 have no fallback. Without a preset map the built-in table decides.
uint32_t sc55_lookup_instrument(const Sc55Controller& c, uint32_t bank, uint32_t program) {
    if (c.melodic_presets_valid != 1) return sc55_builtin_program(bank, program);
    if (bank > 127 || program > 127) return 0;
    uint16_t word = c.melodic_presets[bank * 128 + program];
    if (word == 0xFFFF && bank < 64 && program < 120) {
        const uint16_t groupFirst = c.melodic_presets[(bank & 0x38) * 128 + program];
        word = groupFirst == 0xFFFF ? c.melodic_presets[program] : groupFirst;
    }
    // Covers 0xFFFF as well as any other word with bit 15 set; neither yields an instrument.
    if (word & 0x8000) return 0;
    return kSc55InstrumentValid + word;
}

// Zero is a real voice or key number, so after the clearing the fields that must mean "none" get
// 128 or 0xFF. update_period has to be nonzero because sc55_controller_advance divides by it. The
// note table gets its voice limit separately, in startVoiceControl.
void sc55_voice_control_reset(Sc55VoiceControl& v) {
    v = Sc55VoiceControl{};
    v.voice_part_values.fill(sc55_voice_part_values_reset());
    for (Sc55VoiceVibrato& vibrato : v.voice_vibrato) vibrato.rate = vibrato.depth = vibrato.delay = 64;
    for (Sc55Lfo& lfo : v.lfo1) lfo.share_state = 128;
    v.lfo2_source.fill(128);
    sc55_note_table_clear(v.note_table, v.sostenuto);
    v.finished_voice = 0x80;
    for (Sc55PartNoteState& notes : v.part_notes) {
        notes.last_key = 60;
        notes.control_key = kSc55None;
    }
    v.voice_map.fill(kSc55None);
    v.update_period = kUpdatePeriod;
}

// Relies on zeroed memory: counters such as sensing_resets and ignored_messages are not written
// here. On failure the defaults remain in place with system_image_valid 0, and the early return
// skips the image loading.
void sc55_controller_init(Sc55Controller& c, std::unique_ptr<Sc55SoundData>* sound_data_slot, Sc55Generator* generator,
                          const Sc55ControllerRom& rom) {
    const bool haveImage = rom.system_defaults.size() == kSc55SystemRecordSize;
    auto scratchParts = std::make_unique<std::array<Sc55PartParams, kSc55Parts>>();
    auto scratchRouting = std::make_unique<std::array<Sc55PartRouting, kSc55Parts>>();
    sc55_default_parts(*scratchParts, *scratchRouting);
    if (haveImage) sc55_parts_from_image(rom.system_defaults, *scratchParts, *scratchRouting);

    c.sound_data = sound_data_slot;
    c.work_pending = 1;
    c.clock = 0;
    c.generator = generator;
    sc55_voice_control_reset(c.voice_control);
    c.ring = Sc55EventRing{};
    c.input_seen = c.sensing_active = c.skip_data = 0;
    c.sensing_phase = 1;
    c.sensing_ticks = 0;
    c.sensing_timeout_seen = 0;
    c.parts = *scratchParts;
    c.part_routing = *scratchRouting;
    c.system_image_valid = 0;
    c.effects_valid = 0;
    c.reverb_update = Sc55ReverbControl{};
    c.chorus_update = Sc55ChorusControl{};
    c.rhythm_bank_valid = rom.rhythm_block.size() == kSc55RhythmBlockSize ? 1 : 0;
    if (c.rhythm_bank_valid == 1) std::copy(rom.rhythm_block.begin(), rom.rhythm_block.end(), c.rhythm_bank.begin());
    c.melodic_presets_valid = rom.melodic_presets.size() == kSc55MelodicPresets ? 1 : 0;
    if (c.melodic_presets_valid == 1) {
        std::copy(rom.melodic_presets.begin(), rom.melodic_presets.end(), c.melodic_presets.begin());
    }
    // Must precede the lookups in startVoiceControl, which set the valid bit again for the parts
    // that resolve.
    for (uint32_t& word : c.part_instrument) word &= ~kSc55InstrumentValid;
    c.rhythm_maps = {};
    c.rhythm_part_muted = {};
    c.rhythm_part_set = {};
    c.rhythm_map_program = {};
    clearRhythmKeyTables(c);
    c.device_id = 0x10;
    c.rx_exclusive = 1;
    c.rx_gs_reset = 1;
    c.ignore_checksum = 0;
    c.rx_program_change = 1;
    c.sysex = Sc55SysexAssembly{};
    sc55_display_init(c.display, c.display_log);
    c.system = Sc55SystemParams{};
    c.system.master_tune = 1024;
    c.system.master_volume = 100;
    c.system.master_key_shift = 64;
    c.system.master_pan = 64;
    c.system.portamento_control_cc = 84;
    c.system.gs_reset_byte = 66;
    fillPitchTables(c);
    c.failed = 0;
    c.reset_pending = 0;
    c.reset_phase = 0;

    // Runs after c.system was reset, since it stores the steal modes there.
    if (!haveImage || !startVoiceControl(c)) {
        c.failed = 1;
        return;
    }
    std::copy(rom.system_defaults.begin(), rom.system_defaults.end(), c.system_image.begin());
    c.system_image_valid = 1;
    loadSystemParams(c);
    // startVoiceControl computed these keys with the default master key shift of 64. The image may
    // have brought another one, so they are computed again.
    for (uint32_t p = 0; p < kSc55Parts; ++p) sc55_update_fixed_keys(c, p);
    sc55_controls_from_image(rom.system_defaults, c.part_controls);
    // Without an effect block the image's reverb and chorus bytes are not applied, and
    // effects_valid stays 0.
    if (rom.effect_block != nullptr) {
        c.effect_block = *rom.effect_block;
        c.effects_valid = 1;
        sc55_effects_from_image(c);
    }
}

// An effect with state 0 is idle and counts as success. A failing reverb step returns before the
// chorus is stepped.
bool sc55_effects_control(Sc55Controller& c) {
    if (c.generator == nullptr) return false;
    if (c.reverb_update.state != 0 &&
        !sc55_reverb_step(c.reverb_update, c.effect_block, c.system.reverb[0], *c.generator)) {
        return false;
    }
    return c.chorus_update.state == 0 || sc55_chorus_step(c.chorus_update, c.effect_block, *c.generator);
}
