/*
 * Ends notes: it selects the voices that a note-off or a part-wide stop concerns, writes their
 * release registers and starts the release of filter and pitch. release_voice is the centre: it
 * lets a pedal keep the voice, or else writes the release, marks the slot as released and starts
 * both envelope releases. The level helpers turn controllers, bend, gain and velocity into one
 * byte, which the release register carries below its rate. Voice slots are shared with the note-on
 * code, so cut and forced_release must be set before a release value is computed.
 */
#include "synth/mu2000/notes/note_off.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {
namespace {

constexpr int64_t controller_depth_curve = 0x1E6899;
constexpr int64_t level_curve_a = 0x1E6797;
constexpr int64_t level_curve_b = 0x1E6818;
constexpr int64_t level_reference = 0x1E67FC;
constexpr int64_t release_rate_offsets = 0x1E54E4;
constexpr int64_t gs_release_columns = 0x1E6A90;
constexpr int64_t release_rate_codes = 0x1F4EB8;
constexpr int64_t filter_velocity_curves = 0x1E5D58;
constexpr int64_t filter_rate_offsets = 0x1E5CD8;
constexpr int64_t filter_steps = 0x1E5C58;
constexpr int64_t pitch_release_offsets = 0x1E54A4;
constexpr int64_t glide_rate_codes = 0x1E6C95;
constexpr int64_t cent_table = 0x1E6D14;
constexpr size_t receive_note_off_slot = 9;
constexpr uint8_t no_effect = 64;

// Part bytes read here.
constexpr size_t eg_release_time = 0x1C;
constexpr size_t bend_amplitude_control = 0x25;
constexpr size_t pitch_eg_release_level = 0x6B;
constexpr size_t pitch_eg_release_time = 0x6C;
// Each of these is the base of a block of depth bytes, indexed by the d argument of
// controller_amount. The amplitude uses d = 2, so its wheel depth is byte 0x1F.
constexpr size_t wheel_depths = 0x1D;
constexpr size_t channel_pressure_depths = 0x4D;
constexpr size_t poly_pressure_depths = 0x53;
constexpr size_t ac1_depths = 0x5A;
constexpr size_t ac2_depths = 0x61;

// The size comes from the curve and the sign from the side of 64 on which c lies: value 100 with
// curve 128 gives 50 above 64 and -50 below it.
int32_t signed_term(int32_t value, int32_t c, int32_t curve) {
    if (value == 0 || c == 64) return 0;
    const int32_t t = (value * curve / 256) & 0xFF;
    return c > 64 ? t : -t;
}

}  // namespace

int32_t engine_core::controller_amount(int32_t part, int32_t key, int32_t d, int32_t wheel) const {
    const part_params& p = params->parts[size_t(part)];
    const part_control& c = parts[size_t(part)];
    const auto term = [&](int32_t value, size_t depths) {
        const int32_t depth = p.bytes[depths + size_t(d)];
        return signed_term(value, depth, rom.u8(controller_depth_curve + std::abs(depth - 64)));
    };
    int32_t sum = term(wheel, wheel_depths) + term(c.channel_pressure, channel_pressure_depths) +
                  term(c.ac1, ac1_depths) + term(c.ac2, ac2_depths);
    // Poly pressure counts for keys 36 to 97 only; for other keys the array is not read.
    if (key >= 36 && key <= 97) {
        const int32_t depth = p.bytes[poly_pressure_depths + size_t(d)];
        const int32_t value = poly_pressure[size_t(part)][size_t(key)];
        if (value != 0 && depth != 64) {
            const int32_t t = value * rom.u8(controller_depth_curve + std::abs(depth - 64)) / 256;
            sum += depth > 64 ? t : -t;
        }
    }
    return sum;
}

// The controllers' and the bend's share of a voice's amplitude.
int32_t engine_core::amplitude_modulation(int32_t voice, int32_t part) const {
    const voice_slot& v = voices[size_t(voice)];
    const part_params& p = params->parts[size_t(part)];
    int32_t m = controller_amount(part, v.received_key, 2, p.bytes[part_byte::modulation_wheel]);
    const int32_t b = parts[size_t(part)].pitch_bend - 8192;
    const int32_t a = p.bytes[bend_amplitude_control];
    // Bends within 63 steps of the centre add nothing: 0 to 63 fail the test, and -1 to -63 divide
    // to 0. A depth below 64 and a downward bend each flip the sign, so both together raise the
    // sum.
    if ((b < 0 || b >= 64) && a != 64) {
        int32_t t = (std::abs(b / 64) * rom.u8(controller_depth_curve + std::abs(a - 64)) / 256) & 0xFF;
        if (a < 64) t = -t;
        if (b < 0) t = -t;
        m += t;
    }
    return m;
}

// An element voice's level byte before any legato offset, from its velocity, the part's gain and the modulation.
int32_t engine_core::element_level_sum(int32_t voice, int32_t part, int32_t m) const {
    const voice_slot& v = voices[size_t(voice)];
    const part_params& p = params->parts[size_t(part)];
    const int32_t volume = std::min<int32_t>(p.bytes[part_byte::volume], 127);
    const int32_t expression = std::min<int32_t>(p.bytes[part_byte::expression], 127);
    const int32_t x = volume == 0 ? 0 : (volume + 1) * (expression + 1) / 128;
    int32_t g = 0;
    const int32_t input = p.bytes[part_byte::effect_input_level];
    // Volume, expression and master volume only decide here whether g stays 0; they do not scale
    // it. An element level of 100 with an input level of 64 gives 6400 / 128 = 50, and an open
    // gate gives at least 1.
    if ((params->system.master_volume + 1) * x >= 128 && input != 0) {
        const int32_t scaled = v.element_level * std::min(input, 128);
        g = scaled < 128 ? 1 : std::min(scaled / 128, 128);
    }
    const int32_t k = m != 0 ? std::clamp(m + g, 0, 128) : g;
    const int32_t n = std::clamp(v.velocity_level_offset + rom.u8(level_curve_b + k), 0, 127);
    return level_offset + 2 * n;
}

// Chooses between three sources: a fixed 254 for a drum voice with element level 0, volume and
// expression on top of the stored attenuation for other voices without an element level, and the
// full element sum with the legato offset for the rest.
int32_t engine_core::voice_total_level(int32_t voice, int32_t part) const {
    const voice_slot& v = voices[size_t(voice)];
    const part_params& p = params->parts[size_t(part)];
    const int32_t m = amplitude_modulation(voice, part);
    if (v.drum_voice && v.element_level == 0) return 254;
    if (v.element_level <= 0) {
        const int32_t volume = std::min<int32_t>(p.bytes[part_byte::volume], 127);
        const int32_t expression = std::min<int32_t>(p.bytes[part_byte::expression], 127);
        const int32_t product = (volume + 1) * (expression + 1);
        const int32_t pv = volume == 0 || product < 128 ? 255 : 2 * rom.u8(level_curve_a + product / 128);
        return std::clamp(int32_t(v.level_attenuation) + pv - 2 * rom.u8(level_reference), 0, 255);
    }
    return std::clamp(v.legato_level_offset + element_level_sum(voice, part, m), 0, 255);
}

// Leaves out the legato offset that voice_total_level adds. start_element_voice stores the result
// as the new voice's level_attenuation.
uint32_t engine_core::level_attenuation_of(int32_t voice) const {
    const voice_slot& v = voices[size_t(voice)];
    if (v.drum_voice && v.element_level == 0) return 254;
    return uint32_t(std::clamp(element_level_sum(voice, v.part, amplitude_modulation(voice, v.part)), 0, 255));
}

// Packs the level into the low byte and the release rate, with bit 15 set, into the high byte.
// forced_release is tested before cut, so its fixed rate wins when both are set.
uint16_t engine_core::release_register_value(int32_t voice, int32_t part, int32_t key) const {
    const voice_slot& v = voices[size_t(voice)];
    const int32_t level = voice_total_level(voice, part) & 0xFF;
    if (v.forced_release) return uint16_t(level | 0xF000);
    if (v.cut) return uint16_t(level | 0xD900);
    const part_params& p = params->parts[size_t(part)];
    int32_t r = v.element != nullptr ? v.element[76] : 0;
    const int32_t release_time = p.bytes[eg_release_time];
    // Times below 64 raise the rate, to 55 at most: rate 40 with time 44 gives 40 + 21 / 2 = 50. A
    // rate already above 55 is kept.
    if (release_time < 64 && r <= 55) {
        r = std::min(r + (65 - release_time) / 2, 55);
    } else if (release_time > 64) {
        const int32_t column =
            params->system.xg_mode == 1 ? 1 : rom.u8(gs_release_columns + p.bytes[part_byte::program]);
        r = std::min<int32_t>(r, rom.u8(release_rate_offsets + column + std::min(release_time, 127) - 64));
    }
    // Key scaling pivots on element byte 71: 12 keys above it with a slope byte of 68 add 12 * 4 *
    // 16 / 256 = 3.
    if (v.element != nullptr) r += ((key - v.element[71]) * (v.element[70] - 64) * 16) / 256;
    const int32_t code = rom.u8(release_rate_codes + 2 * std::clamp(r, 1, 63));
    return uint16_t((code << 8 | level) | 0x8000);
}

uint16_t engine_core::pitch_envelope_value(const uint8_t* element, int32_t level, int32_t velocity,
                                           int32_t extra_cents) const {
    if (level == 64 && extra_cents == 0) return 0;
    const int32_t range = element[21];
    const int32_t s = element[22];
    // Velocity takes away d / 256 of the distance from the centre. Sense 60 at velocity 100 gives
    // d = 100 * 4 * 36 / 128 = 112; above 64 the softer notes lose more.
    const int32_t d = s == 64 ? 0 : (((s <= 64 ? velocity : 128 - velocity) * std::abs(s - 64) * 36) / 128) % 256;
    const int64_t steps = level == 64   ? 0
                          : level >= 65 ? (level - 63 - ((level - 63) * d) / 256)
                                        : -(64 - level - ((64 - level) * d) / 256);
    // The shift sets the cents per step: 18.75, 37.5, 75 or 150. Level 127 counts as 64 steps, so
    // range 3 reaches 9600 cents and range 0 reaches 1200.
    const int32_t shift = range == 3 ? 15 : range == 1 ? 17 : range == 0 ? 18 : 16;
    const int64_t cents = ((steps * 0x4B0000) >> shift) + extra_cents;
    const int64_t m = std::abs(cents);
    // Beyond 4800 cents whole octaves are taken out before the table lookup and put back as 256
    // each, so 9600 cents reads entry 0 and adds 8 * 256.
    const int64_t k = m > 4800 ? m / 1200 : 0;
    const int32_t t = rom.u16(cent_table + 2 * (m - 1200 * k)) + int32_t(256 * k);
    const int32_t value = int32_t(cents < 0 ? -t : t) & 0x3FFF;
    return uint16_t(value | (element[10] != 0 ? 0x4000 : 0));
}

void engine_core::release_voice(int32_t voice) {
    voice_slot& v = voices[size_t(voice)];
    const part_params& p = params->parts[size_t(v.part)];
    // A held voice keeps state 1 and its registers, so it still counts as sounding. Only
    // forced_release gets past the hold.
    if (parts[size_t(v.part)].hold && !v.forced_release) {
        v.held_by_hold = 1;
        return;
    }
    if (v.held_by_sostenuto) return;
    const int32_t key = v.received_key;
    const bool drum_key = key >= 13 && key <= 91;
    const bool receive_off = drum_key && p.part_mode() != 0 && drum_note_byte(v.part, key, receive_note_off_slot) != 0;
    if (v.element != nullptr) {
        // A drum voice in the drum key range whose key does not receive note-offs skips the
        // register write, yet it is still marked released below.
        if (!drum_key || receive_off || !v.drum_voice) {
            tg.write_voice_register(voice, release_reg, release_register_value(voice, v.part, key));
        }
    } else if (receive_off) {
        tg.write_voice_register(voice, release_reg, uint16_t(voice_total_level(voice, v.part) | 0xCF00));
    }
    // allocate_voice and release_alternate_group judge from these three fields whether a slot is
    // free or still dying away.
    v.state = 0;
    v.released = 1;
    v.release_time = clock;
    if (v.element == nullptr) return;
    start_filter_release(voice);
    start_pitch_release(voice);
    voices_need_update = 1;
    next_voice_update = 0;
}

void engine_core::start_filter_release(int32_t voice) {
    voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    const part_params& p = params->parts[size_t(v.part)];
    v.filter_segment = filter_release_segment;
    const int32_t s = e[46] - 64;
    const int32_t c = rom.u8(filter_velocity_curves + (e[8] != 0 ? 128 : 0) + (v.filter_velocity & 0x7F));
    const int32_t d = e[58] * 2 - 128;
    const int32_t spread = ((std::abs(s) * (s < 0 ? c : 128 - c) * 36) / 128) & 0xFF;
    v.filter_target = (d - (spread * d) / 256) * 64;
    int32_t r = e[53];
    const int32_t release_time = p.bytes[eg_release_time];
    // A release time above 64 can only lower the element's rate and one below 64 can only raise
    // it.
    if (release_time != 64) {
        const int32_t t = rom.u8(filter_rate_offsets + release_time);
        r = release_time > 64 ? std::min(r, t) : std::max(r, t);
    }
    r += v.filter_rate_offset;
    if (r < 63) {
        const int32_t step = rom.u16(filter_steps + 2 * std::max(r, 0));
        v.filter_step = v.filter_target < v.filter_value ? -step : step;
    } else {
        v.filter_step = 0x8000;
    }
}

// The velocity's share of a pitch-envelope rate below the top, which it never lifts above 62.
int32_t engine_core::pitch_rate_velocity_term(const uint8_t* e, int32_t rate, int32_t velocity) const {
    if (rate >= 63 || e[23] == 64) return rate;
    // For the lower senses velocity becomes velocity - 128, so both factors are negative and the
    // term is never below zero: sense 60 at velocity 64 adds -4 * -64 / 16 = 16.
    const int32_t v = e[23] <= 64 ? (velocity | ~0x7F) : (velocity & 0x7F);
    return std::min(rate + (e[23] - 64) * v / 16, 62);
}

void engine_core::start_pitch_release(int32_t voice) {
    voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    const part_params& p = params->parts[size_t(v.part)];
    const int32_t release_level = p.bytes[pitch_eg_release_level];
    // Nothing is written again when the voice is already in this segment, the part's level is
    // centred and the element's two level bytes agree.
    if (e[33] == e[34] && release_level == 64 && v.pitch_envelope_segment == pitch_release_segment) return;
    v.pitch_envelope_segment = pitch_release_segment;
    const int32_t a = e[29];
    const int32_t time = p.bytes[pitch_eg_release_time];
    int32_t rate =
        time <= 64 ? std::min(a - time / 2 + 32, 63) : std::min<int32_t>(rom.u8(pitch_release_offsets + time), a);
    rate = std::clamp(rate + ((64 - p.bytes[eg_release_time]) >> 2), 0, 63);
    if (e[24] != 64) rate += int8_t((e[24] - 64) * (v.key - e[25]) / 16);
    rate = std::clamp(pitch_rate_velocity_term(e, rate, v.velocity_after_sense), 0, 63);
    tg.write_voice_register(voice, glide_rate_reg, uint16_t(rom.u8(glide_rate_codes + 2 * rate) << 8));
    // The part's level is an offset around 64: 70 with an element level of 80 gives 150 - 64 = 86,
    // held to 0 to 127.
    const int32_t h = release_level + e[34];
    const int32_t level = h < 64 ? 0 : h <= 191 ? h - 64 : 127;
    tg.write_voice_register(voice, glide_target_reg, pitch_envelope_value(e, level, v.velocity_after_sense));
}

// With sound_off, forced_release beats the hold pedal, and the sostenuto mark must be cleared
// because release_voice would return on it. Element voices already released get their register
// written again at the forced rate; sounding ones go through end_note_of.
void engine_core::release_part_voices(int32_t part, bool sound_off) {
    for (int32_t i = 0; i < voice_count; ++i) {
        voice_slot& v = voices[size_t(i)];
        if (v.part != part) continue;
        if (sound_off && (v.state == 1 || v.released)) {
            v.forced_release = 1;
            v.held_by_hold = 0;
            v.held_by_sostenuto = 0;
            if (v.state == 0 && v.element != nullptr) {
                tg.write_voice_register(i, release_reg, release_register_value(i, part, v.received_key));
            }
        }
        if (v.state == 1) end_note_of(part, v.received_key);
    }
}

// One note-on can start several element voices with the same serial, so the lowest serial is found
// first and then all its sounding voices are ended. With serials 5 and 7 sounding on a key, 5 ends
// and 7 plays on.
void engine_core::note_off(int32_t part, int32_t key) {
    uint32_t oldest = 0;
    for (const voice_slot& v : voices) {
        if (v.state == 1 && v.part == part && v.received_key == key && v.note_serial != 0 &&
            (oldest == 0 || v.note_serial < oldest)) {
            oldest = v.note_serial;
        }
    }
    if (oldest == 0) return;
    for (int32_t i = 0; i < voice_count; ++i) {
        voice_slot& v = voices[size_t(i)];
        if (v.state != 1 || v.part != part || v.received_key != key || v.note_serial != oldest) continue;
        // A voice whose key-on has not yet happened cannot be released, so the request is kept in
        // its slot.
        if (v.keyed) {
            release_voice(i);
        } else {
            v.release_pending = 1;
        }
    }
}

}  // namespace smu2000
