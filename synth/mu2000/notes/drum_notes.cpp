/*
 * Works out how a drum key sounds and starts it. Each parameter comes from a drum setup, the kit's
 * ROM record or a default, according to the part's mode. A note-on first silences the key's
 * alternate group, then either hands a voice record to the general note_on or starts a single
 * direct-wave voice. For the latter, the voice slot is filled first, a register image is built
 * from it and written, and the key-on is issued last. The code shares the parameters, voice slots
 * and processing-time account with the rest of engine_core.
 */
#include "synth/mu2000/notes/drum_notes.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"
#include "synth/mu2000/parameters/xg_param_map.hpp"

namespace smu2000 {
namespace {

constexpr int64_t kit_table = 0x292250;
constexpr int64_t kit_note_records = 0x283DD0;
constexpr int64_t default_drum_record = 0x1F530C;
constexpr uint32_t kit_first_valid = 0x200000;
constexpr uint32_t kit_last_valid = 0x2FFFF0;
constexpr int64_t cutoff_table = 0x1E5B58;
constexpr int64_t rate_offsets = 0x1E5464;
constexpr int64_t attack_codes = 0x1F4DB8;
constexpr int64_t decay_codes = 0x1F4E38;
constexpr int64_t pitch_table = 0x1E9298;
constexpr int32_t pitch_table_last = 9600;
constexpr int64_t velocity_levels = 0x1E5EDD;
constexpr int64_t level_curve_a = 0x1E6797;
constexpr int64_t level_curve_h = 0x1E6817;
// pan_right is the last byte of the 129 that start at pan_left and is read backwards, so one curve
// serves both sides: pan 0 takes entries 0 and 128, pan 64 takes entry 64 twice. The element pair
// below is laid out alike.
constexpr int64_t pan_left = 0x1E6B90;
constexpr int64_t pan_right = 0x1E6C10;
constexpr int64_t element_pan_left = 0x1E6C11;
constexpr int64_t element_pan_right = 0x1E6C91;
constexpr int64_t instrument_voices = 0x283B50;

constexpr size_t part_note_shift = 0x08;
constexpr size_t part_pan = 0x0E;
constexpr size_t part_cutoff = 0x18;
constexpr size_t part_resonance = 0x19;
constexpr size_t part_eg_attack = 0x1A;
constexpr size_t part_eg_decay = 0x1B;

// Kit record bytes of a direct-wave drum.
constexpr int32_t kit_key_offset = 0;
constexpr int32_t kit_fine = 1;
constexpr int32_t kit_decay2_level = 10;
constexpr int32_t kit_cutoff = 11;
constexpr int32_t kit_resonance = 12;
constexpr int32_t kit_attack = 13;
constexpr int32_t kit_decay1 = 14;
constexpr int32_t kit_decay2 = 15;
constexpr int32_t kit_high_pass = 20;
constexpr int32_t kit_instrument_key = 23;
constexpr int32_t kit_bank = 24;
constexpr int32_t kit_number = 25;
constexpr int32_t kit_root_key = 26;
constexpr int32_t kit_gs_key = 27;
constexpr int32_t kit_xg_key = 28;
constexpr int32_t kit_level_offset = 29;
// Twelve bytes start here: four for the start offset, four for the loop length and four for the
// wave address.
constexpr int32_t kit_wave = 30;

constexpr uint16_t direct_wave_tail[12] = {0xE05D, 0x1FA3, 0x2000, 0x0257, 0xFDA9, 0x2000,
                                           0x0808, 0x182B, 0xFFFF, 0x4D00, 0x4800, 0x4400};

// A slot listed here is read from the kit record at the offset equal to its number. Bytes 0 and 1
// are left out; build_drum_voice_registers reads them itself as key offset and fine pitch.
bool kit_supplies(size_t slot) {
    return (slot >= 2 && slot <= 10) || (slot >= 16 && slot <= 19) || slot == 21 || slot == 22;
}

// 64 is the neutral value, since callers add such a slot and subtract 64; the two equaliser
// frequencies have no such centre and need real settings.
uint8_t unsupplied_slot(size_t slot) {
    return slot == drum_slot::bass_frequency ? 12 : slot == drum_slot::treble_frequency ? 54 : 64;
}

// Takes the size of the offset only; the caller restores the sign. The three slopes meet at their
// joints: 16 gives 128 and 20 gives 171 from either side.
int32_t gs_cutoff_offset(int32_t x) {
    if (x <= 16) return 8 * x;
    if (x <= 20) return (43 * x - 688) / 4 + 128;
    return (64 * x - 1280) / 3 + 171;
}

}  // namespace

// Returns a ROM address, or -1 when the key is out of range, the kit's table pointer is
// implausible or the entry is 0xFFFF. Callers must test for a negative result before adding
// offsets.
int64_t engine_core::kit_note_record(int32_t part, int32_t key) const {
    if (key < 0 || key > 127) return -1;
    const uint8_t kit = params->parts[size_t(part)].bytes[part_byte::drum_kit];
    const uint32_t table = kit < 128 ? rom.u32(kit_table + 4 * int64_t(kit)) : 0;
    if (table < kit_first_valid || table > kit_last_valid) return -1;
    const uint16_t entry = rom.u16(int64_t(table) + 2 * key);
    return entry == 0xFFFF ? -1 : kit_note_records + entry;
}

// Modes 2 to 5 read drum setups 0 to 3 and nothing else. Other modes read the kit record or,
// without one, the default record, which supplies slots 0 to 10 only.
uint8_t engine_core::drum_note_byte(int32_t part, int32_t note, size_t slot) const {
    const uint8_t mode = params->parts[size_t(part)].part_mode();
    if (mode >= 2 && mode <= 5) {
        if (!is_drum_key(note)) return unsupplied_slot(slot);
        return (*drum_setups)[size_t(mode - 2)][size_t(note - first_drum_key)][slot];
    }
    const int64_t record = kit_note_record(part, note);
    if (record >= 0) return kit_supplies(slot) ? rom.u8(record + int64_t(slot)) : unsupplied_slot(slot);
    return slot <= 10 ? rom.u8(default_drum_record + int64_t(slot)) : unsupplied_slot(slot);
}

// Gives -1 for keys outside the drum range so that callers can choose their own fallback.
int32_t engine_core::drum_param_raw(int32_t part, int32_t key, size_t slot) const {
    return is_drum_key(key) ? drum_note_byte(part, key, slot) : -1;
}

int32_t engine_core::drum_param(int32_t part, int32_t key, uint32_t code) const {
    const int32_t slot = drum_setup_slot(code);
    if (slot < 0 || key < 0 || key > 127) return 64;
    return drum_note_byte(part, key, size_t(slot));
}

// Shifts c by the coarse pitch in semitones around 64: 60 with a coarse pitch of 66 gives 62.
// Outside the drum setups a key with a kit record stays unshifted. With xg_mode at 0 the record's
// own instrument key replaces c first.
int32_t engine_core::drum_note_key(int32_t part, int32_t key, int32_t c) const {
    if (!is_drum_key(key)) return std::clamp(c, 0, 127);
    const uint8_t mode = params->parts[size_t(part)].part_mode();
    const int64_t record = kit_note_record(part, key);
    int32_t e = 64;
    if (mode >= 2 && mode <= 5) {
        e = drum_note_byte(part, key, drum_slot::pitch_coarse);
    } else if (record < 0) {
        e = drum_note_byte(part, key, drum_slot::pitch_coarse);
    }
    if (params->system.xg_mode == 0 && record >= 0) c = rom.u8(record + kit_instrument_key);
    return std::clamp(c + e - 64, 0, 127);
}

void engine_core::drum_eq_registers(register_image& image, int32_t part, int32_t key) const {
    const auto slot = [&](size_t s) {
        const int32_t value = drum_param_raw(part, key, s);
        return value < 0 ? int32_t(unsupplied_slot(s)) : value;
    };
    set_eq_registers(image, slot(drum_slot::bass_frequency), slot(drum_slot::bass_gain),
                     slot(drum_slot::treble_frequency), slot(drum_slot::treble_gain));
}

// The attenuation of a direct-wave drum: its drum level, the part's level and the velocity; 254 for level 0.
uint8_t engine_core::direct_wave_level(int32_t part, int32_t key, int32_t velocity, int64_t record) const {
    const part_params& p = params->parts[size_t(part)];
    const int32_t m = is_drum_key(key) ? drum_note_byte(part, key, drum_slot::level) : 127;
    if (m == 0) return 254;
    const int32_t volume = std::min<int32_t>(p.bytes[part_byte::volume], 127);
    const int32_t expression = std::min<int32_t>(p.bytes[part_byte::expression], 127);
    // Adding one makes 127 act as unity: volume 100 with expression 127 gives 101 * 128 / 128 =
    // 101. Volume 0 is handled apart because the added one would let some signal through.
    const int32_t x = volume == 0 ? 0 : (volume + 1) * (expression + 1) / 128;
    const int32_t f = x * (params->system.master_volume + 1) >= 128
                          ? std::min<int32_t>(p.bytes[part_byte::effect_input_level], 128)
                          : 0;
    // h runs from 0 to 128: f of 100, a drum level of 99 and a record offset of 28 give 100 * 128
    // / 128 = 100. The curve is read from index 1 upward, hence the max below.
    const int32_t h = std::min(f * (m + rom.u8(record + kit_level_offset) + 1) / 128, 128);
    const int32_t d =
        rom.u8(level_curve_a + rom.u8(velocity_levels + (velocity & 0x7F))) + rom.u8(level_curve_h + std::max(h, 1));
    // The two curve bytes add up as attenuation. The cap keeps the doubled value within 254, the
    // same result as drum level 0.
    return uint8_t(std::min(d, 127) * 2);
}

// 3072 is 24 * 128, so drum and part values of 64 each cancel. A record byte of 20 with drum 64
// and part 70 gives 320 + 144 = 464, or 0x81D0 with the top bit set.
uint16_t engine_core::drum_high_pass(int32_t part, int32_t key, int32_t record_byte) const {
    const int32_t drum = is_drum_key(key) ? drum_note_byte(part, key, drum_slot::high_pass) : 64;
    const int32_t value =
        record_byte * 16 + 24 * (drum + params->parts[size_t(part)].bytes[part_byte::high_pass_offset]) - 3072;
    return uint16_t(0x8000 | std::clamp(value, 0, 2047));
}

// Reads the part, key and attenuation from the voice slot, so those must be set beforehand. The
// image is cleared first; anything a caller puts in it earlier is lost.
void engine_core::build_drum_voice_registers(register_image& image, int32_t voice, int64_t record) const {
    const voice_slot& v = voices[size_t(voice)];
    const int32_t part = v.part, key = v.received_key;
    const part_params& p = params->parts[size_t(part)];
    const bool gs = params->system.xg_mode == 0;
    const auto kit = [&](int32_t b) { return int32_t(rom.u8(record + b)); };
    const auto drum = [&](size_t s) {
        const int32_t value = drum_param_raw(part, key, s);
        return value < 0 ? 64 : value;
    };
    image = register_image{};
    int32_t r = std::clamp((kit(kit_resonance) & 0x7F) + drum(drum_slot::resonance) - 64, 0, 127) / 4;
    const int32_t part_r = p.bytes[part_resonance];
    // A part value above 64 sets a minimum and one below 64 subtracts. From r of 10, part 100
    // gives 18 and part 44 gives 0.
    if (part_r > 64) r = std::max(r, (part_r - 64) / 2);
    if (part_r < 64) r = std::max(r - (64 - part_r) / 2, 0);
    const int32_t d = (kit(kit_cutoff) & 0x7F) + drum(drum_slot::cutoff) - 64;
    int32_t f = rom.u16(cutoff_table + 2 * std::clamp(d, 0, 127)) & 0x7FF;
    const int32_t c = p.bytes[part_cutoff] - 64;
    if (c != 0) f = std::clamp(f + (gs ? (c < 0 ? -gs_cutoff_offset(-c) : gs_cutoff_offset(c)) : 16 * c), 0, 2047);
    // With r under 4, f is held at 1984 at most: 6080 is 0x1000 + 1984.
    image.set(lp_freq_reg, r < 4 && f > 1983 ? 6080 : uint16_t(f | 0x1000));
    const int32_t hp = kit(kit_high_pass);
    image.set(hp_freq_reg, (hp & 0x80) != 0 ? 0x87FF : uint16_t(hp * 16 + 0x8000));
    image.set(lp_damping_reg, uint16_t(r << 11));
    image.set(lfo_amp_depth_reg, 0xFA00);
    int32_t a = std::clamp((kit(kit_attack) & 0x7F) + drum(drum_slot::attack) - 64, 0, 127);
    const int32_t part_a = p.bytes[part_eg_attack];
    if (part_a != 64) {
        // The part's attack works on a halved scale of 0 to 63. For a of 80 and a part value of
        // 44: 40 + 10 = 50, doubled back to 100. The floor of 16 keeps the result at 32 or more.
        a /= 2;
        a = part_a > 63 ? std::min<int32_t>(a, rom.u8(rate_offsets + std::min(part_a, 127)))
                        : std::min(a + (65 - part_a) / 2, 63);
        a = std::max(a, 16) * 2;
    }
    image.set(attack_reg, uint16_t(rom.u8(attack_codes + a) << 8 | (a < 126 ? 126 : 0)));
    const int32_t d1 = std::clamp((kit(kit_decay1) & 0x7F) + drum(drum_slot::decay1) - 64, 0, 127);
    image.set(decay1_reg, uint16_t(rom.u8(decay_codes + d1) << 8 | 4));
    int32_t u = std::clamp((kit(kit_decay2) & 0x7F) + drum(drum_slot::decay2) - 64, 0, 127);
    const int32_t part_d = p.bytes[part_eg_decay];
    if (part_d != 64) {
        u /= 2;
        // 65088 is 65536 - 448, so the masked quotient equals 7 * (part_d - 64) / 16 without a
        // negative intermediate: 127 gives 4123, masked to 27.
        if (part_d > 63) u -= ((7 * std::min(part_d, 127) + 65088) / 16) & 0xFFF;
        if (part_d < 64) u += (67 - part_d) / 4;
        u = std::clamp(u, 0, 63) * 2;
    }
    image.set(decay2_reg, uint16_t(rom.u8(decay_codes + u) << 8 | ((254 - 2 * kit(kit_decay2_level)) & 0xFF)));
    image.set(release_reg, uint16_t(v.level_attenuation));
    image.set(lfo_reg, 0x7000);
    image.set(glide_rate_reg, 0);
    image.set(glide_target_reg, 0);
    // A direct-wave drum has its kit record: only a drum setup moves its pitch.
    int32_t coarse = 64, fine = 64;
    if (is_drum_key(key) && p.part_mode() >= 2 && p.part_mode() <= 5) {
        coarse = drum_note_byte(part, key, drum_slot::pitch_coarse);
        fine = drum_note_byte(part, key, drum_slot::pitch_fine);
    }
    int32_t key_byte = kit(kit_xg_key);
    // With xg_mode at 0, a key offset other than 64 both shifts the pitch and selects the record's
    // other key byte; at 64 the XG key stays in use.
    if (gs && kit(kit_key_offset) != 64) {
        coarse += kit(kit_key_offset) - 64;
        key_byte = kit(kit_gs_key);
    }
    const int32_t part_offset =
        (int8_t(p.bytes[part_byte::coarse_tune]) + p.bytes[part_note_shift]) * 100 + detune_cents(part) - 6400;
    const int32_t cents = (coarse + key_byte - kit(kit_root_key)) * 100 + kit(kit_fine) + fine + part_offset - 128;
    // The table holds magnitudes only, so the sign is put back afterwards; distances beyond 9600
    // cents use the last entry.
    const int32_t magnitude = rom.s16(pitch_table + 2 * std::min(std::abs(cents), pitch_table_last));
    const int32_t t = cents < 0 ? -magnitude : magnitude;
    const bool wide = kit(kit_wave + 8) >= 192;
    // The register takes a 14-bit two's complement pitch: -100 becomes 16284. 8193 is -8191 in
    // that form, the lowest value allowed.
    const int32_t pitch = t < -8191 ? 8193 : std::min(t, wide ? 2047 : 7167) & 0x3FFF;
    image.set(pitch_reg, uint16_t((wide ? 0x4000 : 0) | pitch));
    const bool swapped = (kit(kit_wave + 4) & 0x80) != 0;
    const auto word = [&](int32_t b) { return uint16_t(kit(b) << 8 | kit(b + 1)); };
    // When swapped, the start offset and loop length exchange their lower three bytes, while the
    // top byte of each stays in place.
    const int32_t first = swapped ? kit_wave + 5 : kit_wave + 1, second = swapped ? kit_wave + 1 : kit_wave + 5;
    image.set(start_offset_hi_reg, uint16_t(kit(kit_wave) << 8 | kit(first)));
    image.set(start_offset_lo_reg, word(first + 1));
    image.set(loop_length_hi_reg, uint16_t(kit(kit_wave + 4) << 8 | kit(second)));
    image.set(loop_length_lo_reg, word(second + 1));
    image.set(wave_address_hi_reg, word(kit_wave + 8));
    image.set(wave_address_lo_reg, word(kit_wave + 10));
    for (int32_t i = 0; i < 12; ++i) image.set(18 + i, direct_wave_tail[i]);
}

// Returns 1 for the voice it starts, where drum_note_on returns 0 if nothing starts.
uint32_t engine_core::start_direct_wave_drum(int32_t part, int32_t key, int32_t velocity, int64_t record, bool cut,
                                             uint64_t now) {
    ++note_serial;
    const int32_t i = allocate_voice(part, key, now);
    voice_slot& v = voices[size_t(i)];
    const part_params& p = params->parts[size_t(part)];
    const int32_t drum_pan = is_drum_key(key) ? drum_note_byte(part, key, drum_slot::pan) : 64;
    // A pan of 0 on the part, or on the drum for a drum key, asks for a random position. Otherwise
    // -1 marks the voice as taking its pan from pan_register_value.
    v.pan = p.bytes[part_pan] != 0 && (!is_drum_key(key) || drum_pan != 0) ? -1 : next_random() / 2;
    v.velocity = velocity;
    v.velocity_after_sense = velocity;
    voices_need_update = 1;
    next_voice_update = 0;
    // Must precede the image build, which copies this value into the release register.
    v.level_attenuation = direct_wave_level(part, key, velocity, record);
    register_image image;
    build_drum_voice_registers(image, i, record);
    image.set(glide_target_reg, glide_flag);
    drum_eq_registers(image, part, key);
    const int32_t q = std::min(v.pan, 127);
    image.set(pan_reg,
              v.pan < 0 ? pan_register_value(i, part) : uint16_t(rom.u8(pan_left + q) << 8 | rom.u8(pan_right - q)));
    // The unscaled send words are saved before the registers are overwritten, because both send
    // calculations start from them.
    v.send_base = {image.reg[send01_reg], image.reg[send23_reg]};
    image.set(send01_reg, send_register_value(i, part, 0, v.send_base[0]));
    image.set(send23_reg, send_register_value(i, part, 1, v.send_base[1]));
    const int32_t routed_pan = std::min(is_drum_key(key) ? drum_pan : 64, 127);
    apply_insertion_routing(
        part, image, uint16_t(rom.u8(element_pan_left + routed_pan) << 8 | rom.u8(element_pan_right - routed_pan)));
    image.set(release_reg, uint16_t(v.level_attenuation));
    write_register_image(i, image);
    // Has to follow the image write: it replaces the high-pass word from the kit record alone with
    // one that includes the drum and part offsets.
    tg.write_voice_register(i, hp_freq_reg, drum_high_pass(part, key, rom.u8(record + kit_high_pass)));
    const int32_t fast = i >= 64 ? 1 : 0;
    int64_t keyon = int64_t(charge_processing_time(1, fast, now)) - (fast ? 2 : 0);
    // After an alternate-group cut the key-on must fall later than now: 998 at a now of 1000
    // becomes 1001.
    if (cut && uint64_t(keyon) <= now) keyon = int64_t(now) + 1;
    const note_voice list[1] = {{i, 0}};
    issue_note_keyons(list, uint64_t(std::max<int64_t>(keyon, 0)), now);
    return 1;
}

// The alternate group is released before the kit record is looked up, so a key that then starts
// nothing still silences its group.
uint32_t engine_core::drum_note_on(int32_t part, int32_t key, int32_t velocity, uint64_t now) {
    bool cut = false;
    if (is_drum_key(key)) {
        const int32_t group = drum_note_byte(part, key, drum_slot::alternate_group);
        const int32_t n = group != 0 ? release_alternate_group(part, key, group, now) : 0;
        if (n > 0) {
            // Each released voice adds 56 to the busy time, so two push later work back by 112.
            busy_until = std::max(busy_until, burst_base(now)) + uint64_t(n) * 56;
            cut = true;
        }
    }
    const int64_t record = kit_note_record(part, key);
    if (record < 0) return 0;
    const uint8_t bank = rom.u8(record + kit_bank);
    const uint8_t number = rom.u8(record + kit_number);
    // Each bank takes 512 bytes, 128 u32 entries: bank 1, number 5 is read 532 bytes into
    // instrument_voices.
    if (bank != 255) {
        // Formed in 64 bits: a 32-bit sum could wrap to an offset inside the voice area.
        const uint64_t value = rom.u32(instrument_voices + int64_t(bank) * 512 + (number & 0x7F) * 4);
        const uint64_t offset = voice_records_begin + 2 * value;
        // An accepted offset leaves more than 16 bytes before the end of the voice area.
        if (offset >= voice_records_end - 16) return 0;
        return note_on(part, key, velocity, uint32_t(offset), 64, now);
    }
    // Bank 255 starts a direct wave only when the number is 255 too.
    if (number != 0xFF) return 0;
    return start_direct_wave_drum(part, key, velocity, record, cut, now);
}

}  // namespace smu2000
