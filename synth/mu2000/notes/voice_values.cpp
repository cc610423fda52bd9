/*
 * Turns part parameters, controller inputs, element data and ROM tables into the values of a
 * voice's tone-generator registers, and rewrites those registers while the voice sounds. The sum
 * methods each reduce the live controllers to one modulation figure, the value methods convert
 * such figures into register layout, and the refresh methods decide whether a voice may be written
 * and send the result through tg. State 1 gives a voice full refreshes; one that is already
 * released gets a smaller set, and only while alive_released holds. The original register bases
 * kept in the voice slot are the starting point of each refresh, so repeated refreshes do not pile
 * up on one another.
 */
#include "synth/mu2000/notes/voice_values.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {
namespace {

// Two curves of 128 bytes lie here back to back; lfo_register_value picks the second when xg_mode
// is 0. A curve entry is in turn an index into depth_codes.
constexpr int64_t depth_curves = 0x1E62F0;
constexpr int64_t depth_codes = 0x1E6596;
constexpr int64_t key_follow = 0x1E5E58;

// Part bytes of the controller matrix.
constexpr size_t wheel_lfo_pitch = 0x20;
constexpr size_t wheel_lfo_filter = 0x21;
constexpr size_t wheel_lfo_amp = 0x22;
constexpr size_t wheel_cutoff = 0x1E;
constexpr size_t wheel_pitch = 0x1D;
constexpr size_t bend_pitch_control = 0x23;
constexpr size_t bend_cutoff = 0x24;
constexpr size_t bend_lfo_pitch = 0x26;
constexpr size_t bend_lfo_filter = 0x27;
constexpr size_t bend_lfo_amp = 0x28;
constexpr size_t pressure_pitch = 0x4D;
constexpr size_t pressure_cutoff = 0x4E;
constexpr size_t pressure_lfo_pitch = 0x50;
constexpr size_t pressure_lfo_filter = 0x51;
constexpr size_t pressure_lfo_amp = 0x52;
constexpr size_t poly_pitch = 0x53;
constexpr size_t poly_cutoff = 0x54;
constexpr size_t poly_lfo_pitch = 0x56;
constexpr size_t poly_lfo_filter = 0x57;
constexpr size_t poly_lfo_amp = 0x58;
constexpr size_t ac1_pitch = 0x5A;
constexpr size_t ac1_cutoff = 0x5B;
constexpr size_t ac1_lfo_pitch = 0x5D;
constexpr size_t ac1_lfo_filter = 0x5E;
constexpr size_t ac1_lfo_amp = 0x5F;
constexpr size_t ac2_pitch = 0x61;
constexpr size_t ac2_cutoff = 0x62;
constexpr size_t ac2_lfo_pitch = 0x64;
constexpr size_t ac2_lfo_filter = 0x65;
constexpr size_t ac2_lfo_amp = 0x66;
constexpr size_t scale_tuning = 0x41;
constexpr size_t part_pan = 0x0E;
constexpr size_t dry_level = 0x11;
constexpr size_t chorus_send = 0x12;
constexpr size_t reverb_send = 0x13;
constexpr size_t variation_send = 0x14;
constexpr size_t part_cutoff = 0x18;
constexpr size_t part_resonance = 0x19;
// Indexes params->effect1, not the part bytes, so sharing 0x5A with ac1_pitch is no clash.
constexpr size_t variation_connection = 0x5A;

constexpr int64_t fixed_element_pans = 0x1E68DC;
constexpr int64_t key_element_pans = 0x1E68EB;
// The left tables are read upward and the right ones downward over the same bytes, which makes the
// two sides mirror images. At position 64 both meet: 0x1E6B90 + 64 and 0x1E6C10 - 64 are each
// 0x1E6BD0.
constexpr int64_t pan_left = 0x1E6B90;
constexpr int64_t pan_right = 0x1E6C10;
constexpr int64_t element_pan_left = 0x1E6C11;
constexpr int64_t element_pan_right = 0x1E6C91;
// The wide pair takes positions 64 to 191 and reaches the same bytes as the element pair does with
// 0 to 127: 0x1E6BD1 + 64 is 0x1E6C11.
constexpr int64_t wide_pan_left = 0x1E6BD1;
constexpr int64_t wide_pan_right = 0x1E6CD1;
constexpr int64_t level_attenuation = 0x1B99B8;
constexpr int64_t send_correction = 0x1F2198;
constexpr int64_t send_reference = 0x1F21D8;

constexpr int64_t lfo_rates = 0x1E6516;
constexpr int64_t filter_lfo_depths = 0x1E62E0;
constexpr int64_t rate_limits = 0x1E5464;
constexpr int64_t attack_codes = 0x1F4DB8;
constexpr size_t part_eg_attack = 0x1A;
// A code for drum_param, whereas the four slots below are positions for drum_note_byte; the two
// numberings must not be mixed.
constexpr uint32_t drum_pitch_fine_code = 0x01;
constexpr size_t drum_pan_slot = 4;
constexpr size_t drum_reverb_slot = 5;
constexpr size_t drum_chorus_slot = 6;
constexpr size_t drum_variation_slot = 7;

// Keys outside 13 to 91 have no drum note data to read here, so callers test this before
// drum_note_byte and fall back to a neutral value.
bool drum_key(int32_t key) {
    return key >= 13 && key <= 91;
}

// Takes the size of the offset, with the sign put back by the caller. The three slopes join
// without a jump: 16 gives 128, 20 gives 43 + 128 = 171, and the last formula also starts from
// 171, so 21 gives 192.
int32_t gs_cutoff_offset(int32_t x) {
    if (x <= 16) return 8 * x;
    if (x <= 20) return ((43 * x - 688) >> 2) + 128;
    return int32_t(uint16_t((64 * x - 1280) / 3 + 171));
}

}  // namespace

// The values follow the field order of controller_inputs, so reordering that struct would silently
// swap controllers. Poly pressure counts only for keys 36 to 97 and is 0 elsewhere. The bend stays
// raw, with 8192 as its centre.
controller_inputs engine_core::controller_inputs_of(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const part_control& c = parts[size_t(part)];
    return {p.bytes[part_byte::modulation_wheel],
            c.channel_pressure,
            c.ac1,
            c.ac2,
            key >= 36 && key <= 97 ? int32_t(poly_pressure[size_t(part)][size_t(key)]) : 0,
            c.pitch_bend};
}

int32_t engine_core::lfo_pitch_depth_sum(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    // Bend deepens the LFO in both directions, since only its distance from the centre counts. Raw
    // 8192 gives 0, raw 0 gives the full control byte and raw 16383 gives 127/128 of it.
    return ((in.wheel * p.bytes[wheel_lfo_pitch]) >> 7) + pressure_lfo_pitch_sum(part, key) +
           p.bytes[bend_lfo_pitch] * std::abs(in.bend / 64 - 128) / 128;
}

// The pressure and assignable-controller share of the LFO pitch depth (the first row without wheel and bend).
int32_t engine_core::pressure_lfo_pitch_sum(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    // Each product is divided on its own, so fractions are lost per controller and not carried
    // into the sum: 127 * 127 / 128 adds 126, while two inputs of 1 at full depth add nothing.
    return in.pressure * p.bytes[pressure_lfo_pitch] / 128 + in.ac1 * p.bytes[ac1_lfo_pitch] / 128 +
           in.ac2 * p.bytes[ac2_lfo_pitch] / 128 + in.poly * p.bytes[poly_lfo_pitch] / 128;
}

int32_t engine_core::lfo_filter_depth_sum(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    // The divisor 1024 makes this scale much coarser than the pitch one: a full controller at full
    // depth adds 127 * 127 / 1024 = 15. A full bend also reaches 15, as 32 * 127 / 256.
    return in.pressure * p.bytes[pressure_lfo_filter] / 1024 + in.ac1 * p.bytes[ac1_lfo_filter] / 1024 +
           in.ac2 * p.bytes[ac2_lfo_filter] / 1024 + in.wheel * p.bytes[wheel_lfo_filter] / 1024 +
           in.poly * p.bytes[poly_lfo_filter] / 1024 +
           p.bytes[bend_lfo_filter] * std::abs((in.bend - 8192) / 256) / 256;
}

int32_t engine_core::lfo_amp_depth_sum(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    // Same scale as the filter sum, at most 15 from one source. Several sources together can
    // exceed that, so the caller clamps the total.
    return p.bytes[wheel_lfo_amp] * in.wheel / 1024 + in.pressure * p.bytes[pressure_lfo_amp] / 1024 +
           in.ac1 * p.bytes[ac1_lfo_amp] / 1024 + in.ac2 * p.bytes[ac2_lfo_amp] / 1024 +
           p.bytes[poly_lfo_amp] * in.poly / 1024 + p.bytes[bend_lfo_amp] * std::abs((in.bend - 8192) / 256) / 256;
}

int32_t engine_core::cutoff_mod_sum(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    // A control byte of 64 is neutral and lower ones close the filter. The shift rounds down, so a
    // product of -1 still gives -1, whereas a division would give 0.
    const auto term = [&p](int32_t value, size_t control) { return (value * (p.bytes[control] - 64)) >> 2; };
    return term(in.ac1, ac1_cutoff) + term(in.ac2, ac2_cutoff) + term(in.wheel, wheel_cutoff) +
           term(in.pressure, pressure_cutoff) + term(in.poly, poly_cutoff) +
           (((in.bend - 8192) * (p.bytes[bend_cutoff] - 64)) >> 8);
}

int32_t engine_core::pitch_mod_cents(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    // The factor 51527 / 65536 makes one control step worth about a semitone at full input: 127 *
    // 1 * 51527 >> 16 is 99 cents. The largest product stays within 32 bits.
    const auto term = [&p](int32_t value, size_t control) { return (value * (p.bytes[control] - 64) * 51527) >> 16; };
    return term(in.ac1, ac1_pitch) + term(in.ac2, ac2_pitch) + term(in.wheel, wheel_pitch) +
           term(in.pressure, pressure_pitch) + term(in.poly, poly_pitch);
}

uint16_t engine_core::lfo_register_value(uint16_t value, int32_t part, int32_t key) const {
    const int64_t curve = depth_curves + (params->system.xg_mode == 0 ? 128 : 0);
    // The clamp keeps the first lookup inside its 128-byte curve, because the summed controllers
    // can pass 127.
    const auto depth = [&](int32_t x) { return int32_t(rom.u8(depth_codes + rom.u8(curve + std::clamp(x, 0, 127)))); };
    const int32_t m = depth(pressure_lfo_pitch_sum(part, key));
    const int32_t o = depth(lfo_pitch_depth_sum(part, key));
    int32_t r = value & 0xFF;
    // A stored depth equal to the code of the pressure share alone is dropped, leaving the result
    // to the full controller sum in o. Otherwise the deeper of the two wins, and the high byte
    // passes through untouched.
    if (r == m && m != 0) r = 0;
    return uint16_t((value & 0xFF00) | std::max(o, r));
}

// Adds up the pitch in cents, still carrying the offsets of its unsigned bytes: 64 semitones from
// e[0x11] and 64 cents each from e[0x12] and the scale tuning. That makes 6528 at neutral
// settings, which voice_pitch_value takes off again.
int32_t engine_core::voice_pitch_cents(int32_t voice) const {
    const voice_slot& v = voices[size_t(voice)];
    const part_params& p = params->parts[size_t(v.part)];
    const uint8_t* e = v.element;
    const int32_t bend_raw = parts[size_t(v.part)].pitch_bend;
    int32_t b = bend_raw - 8192;
    // Upward travel has only 8191 steps against 8192 downward, so it is stretched to reach the
    // whole range: raw 16383 becomes 8193 and is cut to 8192. With control 66 the range is 200,
    // and full bend gives exactly 200 cents.
    if (bend_raw > 8192) b = std::min(((bend_raw - 8192) * 4096) / 4095, 8192);
    const int32_t control = p.bytes[bend_pitch_control];
    const int32_t range = control < 40 ? -2400 : control > 88 ? 2400 : (control - 64) * 100;
    int32_t cents = (b * range) >> 13;
    cents += (p.fine_tune() * 100) / 8192;
    const auto& tune = params->system.master_tune;
    // Joins three nibbles into a number centred on 1024; tune[0] takes no part. The next step
    // scales it by about a tenth, so 100 above the centre adds 10 cents.
    const auto master = int16_t(((tune[1] & 15) << 8 | (tune[2] & 15) << 4 | (tune[3] & 15)) - 1024);
    cents += (master * 26215) / (1 << 18);
    cents += detune_cents(v.part);
    // Cents per key away from the element's centre key: a table value for selectors 0 to 5,
    // otherwise 100, an ordinary semitone.
    const int32_t k = e[0x13] <= 5 ? rom.u8(key_follow + e[0x13]) : 100;
    const int32_t n = v.key, shift = v.key_shift, centre = e[0x14];
    cents += k * (n - shift - centre);
    // The note that results after key follow, tested against 0 to 127. Clip is zero inside that
    // range and otherwise the semitones needed to bring the note back to the nearest end: x = 130
    // gives -3.
    const int32_t x = e[0x11] + shift + centre + k * (n - shift - centre) / 100 - 64;
    const int32_t clip = std::clamp(x, 0, 127) - x;
    const int32_t root = v.key_zone != nullptr ? v.key_zone[1] : 0;
    cents += 100 * (shift + e[0x11] + centre - root + clip);
    // The doubled remainder keeps the scale index within 0 to 11 for a negative key too, so -1
    // lands on 11.
    cents += e[0x12] + p.bytes[scale_tuning + size_t(((n % 12) + 12) % 12)];
    if (v.key_zone != nullptr) cents += int8_t(v.key_zone[2]);
    // Portamento keeps eight fractional bits, so the shift yields whole cents. Controllers and
    // drum parameters go by received_key, while the pitch sums above use v.key.
    cents += (v.portamento_remaining >> 8) + v.random_pitch_offset + pitch_mod_cents(v.part, v.received_key);
    if (v.drum_voice) cents += drum_param(v.part, v.received_key, drum_pitch_fine_code) - 64;
    return cents;
}

int32_t engine_core::detune_cents(int32_t part) const {
    const part_params& p = params->parts[size_t(part)];
    // Centred on 8 in the first byte with 0 in the second, which gives s = 0.
    const int32_t s = p.bytes[0x09] * 256 + p.bytes[0x0A] * 16 - 2048;
    const int32_t t = s < 0 ? s * 1625 : s * 1594;
    // Positive values round down, negative ones round away from zero, and the factors differ too.
    // So s = 16 gives 0 cents but s = -16 gives -1.
    return t >= 0 ? t >> 16 : -((0xFFF0 - t) >> 16);
}

uint16_t engine_core::voice_pitch_value(int32_t voice) const {
    const voice_slot& v = voices[size_t(voice)];
    const int64_t cents = voice_pitch_cents(voice);
    // The constant is 6528 * 1024, the neutral offset of the cents sum, and an octave is 1024
    // units. With 100-cent key follow and neutral settings, a key four semitones above the root
    // leaves 400 cents and gives 341. The mask wraps negative pitches into 14 bits: -1200 cents
    // becomes 0x3C00.
    const int32_t value = int32_t(((cents * 1024) - 6684672) / 1200) & 0x3FFF;
    return uint16_t(value | (v.key_zone != nullptr && v.key_zone[12] >= 192 ? 0x4000 : 0));
}

int32_t engine_core::resonance_term(int32_t part, const uint8_t* element, int32_t velocity) const {
    const int32_t l = std::max(element[35] - resonance_velocity_term(element, velocity), 0);
    const int32_t r = params->parts[size_t(part)].bytes[part_resonance];
    // Below 64 the part lowers the element's resonance, and the result may be negative, so callers
    // floor it at 0. Above 64 it sets a minimum instead of adding. With l = 20, part values 54, 74
    // and 94 give 10, 20 and 30.
    return r < 64 ? r + l - 64 : std::max(l, r - 64);
}

uint16_t engine_core::cutoff_register_value(uint16_t a, int32_t part, const uint8_t* element, int32_t velocity,
                                            int32_t modulation) const {
    int32_t e = a & 0xFFF;
    const int32_t c = params->parts[size_t(part)].bytes[part_cutoff];
    if (c != 64) {
        const int32_t d = c - 64;
        // Steps are linear in XG mode and follow the GS curve otherwise: a part cutoff of 80 adds
        // 256 in the first case and 128 in the second.
        e += params->system.xg_mode != 0 ? 16 * d : (d < 0 ? -gs_cutoff_offset(-d) : gs_cutoff_offset(d));
    }
    int32_t f = std::clamp(e, 0, 2047);
    // Once modulation is present the cutoff cannot fall below 1; without it, 0 remains possible.
    if (modulation != 0) f = std::min(std::max(modulation + f, 1), 2047);
    const int32_t l = resonance_term(part, element, velocity);
    int32_t low = f;
    // With little resonance the cutoff is capped at 1984: f = 2000 with l = 5 becomes 1984, with l
    // = 8 it stays 2000. This is why the resonance is worked out before the value is packed.
    if ((std::max(l, 0) & 0x38) == 0 && f > 1984) low = 0x7C0;
    return uint16_t(low | (a & 0xF000));
}

int32_t engine_core::element_pan(const voice_slot& v) const {
    const uint8_t code = v.element[69];
    // Code 15 selects a pan that depends on the key; the others are fixed positions.
    return code == 15 ? rom.u8(key_element_pans + (v.key & 0x7F)) : rom.u8(fixed_element_pans + (code & 15));
}

int32_t engine_core::drum_pan(int32_t part, int32_t key) const {
    if (!drum_key(key)) return 64;
    const int32_t pan = drum_note_byte(part, key, drum_pan_slot);
    // A stored pan of 0 is treated as centre, not as far left.
    return pan == 0 ? 64 : pan;
}

uint16_t engine_core::pan_register_value(int32_t voice, int32_t part) const {
    const voice_slot& v = voices[size_t(voice)];
    const int32_t p = params->parts[size_t(part)].bytes[part_pan] & 0x7F;
    int32_t left = rom.u8(pan_left + p);
    int32_t right = rom.u8(pan_right - p);
    if (v.element != nullptr) {
        const int32_t d = v.drum_voice && drum_key(v.received_key) ? drum_pan(part, v.received_key) : 64;
        // Both pans are centred on 64, so their sum is centred on 128, the middle of the wide
        // tables. Voices that take no drum pan use 64 for d and keep the element pan alone.
        const int32_t f = std::clamp(d + element_pan(v), 64, 191);
        left += rom.u8(wide_pan_left + f);
        right += rom.u8(wide_pan_right - f);
    } else {
        const int32_t q = std::min(drum_pan(part, v.received_key), 127);
        left += rom.u8(element_pan_left + q);
        right += rom.u8(element_pan_right - q);
    }
    // Two table values are added per side and may pass a byte, so each is capped before packing;
    // otherwise the right side would spill into the left.
    return uint16_t(std::min(left, 255) << 8 | std::min(right, 255));
}

uint16_t engine_core::send_register_value(int32_t voice, int32_t part, int32_t which, uint16_t base) const {
    const voice_slot& v = voices[size_t(voice)];
    const part_params& p = params->parts[size_t(part)];
    const int32_t c = p.bytes[which == 0 ? reverb_send : chorus_send];
    const bool drum_note = drum_key(v.received_key) && p.part_mode() != 0;
    int32_t e =
        drum_note ? drum_note_byte(part, v.received_key, which == 0 ? drum_reverb_slot : drum_chorus_slot) : 127;
    int32_t f = 64;
    if (v.element != nullptr && v.drum_voice) {
        f = std::clamp(drum_pan(part, v.received_key) + element_pan(v), 64, 191) - 64;
    } else if (v.element != nullptr) {
        f = std::min(element_pan(v), 127);
        // An element voice that is not a drum voice gets the full note send even if the part mode
        // supplied a drum value above.
        e = 127;
    } else {
        f = drum_pan(part, v.received_key);
    }
    const int32_t h = std::min(e, 127) * std::min(c, 127);
    // The division by 127 turns the product of note send and part send back into a table index: 64
    // * 100 gives 50. Products under 127 would yield index 0 and take 271 instead, beyond the
    // largest table result.
    const int32_t level = h < 127 ? 271 : rom.u8(level_attenuation + h / 127) + 16;
    const int32_t g =
        std::clamp(level + rom.u8(send_correction + (v.pan < 0 ? f & 0x7F : 0)) - rom.u8(send_reference), 0, 255);
    // The chorus register shares its word with the variation send, while the reverb register
    // carries the base's high byte, to which the dry level is added when the variation connection
    // is 1. A dry level of 0 forces that byte to 255.
    if (which == 1) return uint16_t(g << 8 | variation_send_value(voice, part, base));
    int32_t high = (base >> 8) & 0xFF;
    if (params->effect1[variation_connection] == 1) {
        const int32_t dry = p.bytes[dry_level];
        high = std::min(high + (dry == 0 ? 255 : rom.u8(level_attenuation + std::min(dry, 127))), 255);
    }
    return uint16_t(high << 8 | g);
}

uint8_t engine_core::variation_send_value(int32_t voice, int32_t part, uint16_t base) const {
    if (params->effect1[variation_connection] != 1) return uint8_t(base);
    const voice_slot& v = voices[size_t(voice)];
    const part_params& p = params->parts[size_t(part)];
    const int32_t c = p.bytes[variation_send];
    if (v.element != nullptr && !v.drum_voice) {
        int32_t d = 64;
        // With performance_send_pan set, the correction follows the element pan, or entry 0 for a
        // fixed pan; without it, the centre entry 64 is used.
        if (performance_send_pan) d = v.pan < 0 ? std::min(element_pan(v), 127) : 0;
        const int32_t e = c == 0 ? 271 : rom.u8(level_attenuation + std::min(c, 127)) + 16;
        return uint8_t(std::clamp(e + rom.u8(send_correction + d) - rom.u8(send_reference), 0, 255));
    }
    const int32_t f = drum_key(v.received_key) && p.part_mode() != 0
                          ? drum_note_byte(part, v.received_key, drum_variation_slot)
                          : 127;
    // Products below 128 would index entry 0, so they return 255 directly: 127 * 1 does, while 127
    // * 2 gives index 1.
    if (f * c < 128) return 255;
    return uint8_t(std::min(rom.u8(level_attenuation + std::min((f * c) >> 7, 127)) + 16, 255));
}

bool engine_core::alive_released(int32_t voice) const {
    const voice_slot& v = voices[size_t(voice)];
    // The age limit is 352800 clock ticks after release, and the generator must also report the
    // voice active and not yet decayed. Voices without an element never qualify.
    return v.released && v.element != nullptr && clock - v.release_time <= 352800 && tg.voice_not_decayed(voice) &&
           tg.voice_active(voice);
}

void engine_core::refresh_voice(int32_t voice, bool insertion) {
    voice_slot& v = voices[size_t(voice)];
    const int32_t part = v.part;
    if (v.state != 1) {
        if (alive_released(voice)) {
            // A voice outside state 1 may get only its release value here. Writing the total level
            // to this same register would replace the release setting.
            tg.write_voice_register(voice, release_reg, release_register_value(voice, part, v.received_key));
        }
        return;
    }
    tg.write_voice_register(voice, release_reg, uint16_t(voice_total_level(voice, part)));
    uint16_t pan = 0;
    if (!insertion) {
        // A pan of 0 or more is fixed for the voice and bypasses the part, element and drum pans.
        const int32_t q = std::min(v.pan, 127);
        pan = v.pan < 0 ? pan_register_value(voice, part) : uint16_t(rom.u8(pan_left + q) << 8 | rom.u8(pan_right - q));
    }
    tg.write_voice_register(voice, pan_reg, pan);
    // A stored value of 0 means there is no LFO setting to rebuild, so the register is left alone;
    // the filter base below works the same way.
    if (v.last_lfo_register != 0) {
        tg.write_voice_register(voice, lfo_reg, lfo_register_value(v.last_lfo_register, part, v.received_key));
    }
    tg.write_voice_register(voice, send01_reg, send_register_value(voice, part, 0, v.send_base[0]));
    uint16_t send23 = send_register_value(voice, part, 1, v.send_base[1]);
    // An insertion voice keeps its chorus byte, but its variation byte is fixed at 0x10, just as
    // its pan word is fixed at 0.
    if (insertion) send23 = uint16_t((send23 & 0xFF00) | 0x10);
    tg.write_voice_register(voice, send23_reg, send23);
    if (v.element == nullptr) return;
    if (v.filter_base_register != 0) {
        tg.write_voice_register(voice, lp_freq_reg,
                                cutoff_register_value(v.filter_base_register, part, v.element, v.velocity_after_sense,
                                                      v.filter_lfo_value + cutoff_mod_sum(part, v.received_key)));
    }
    const int32_t l = resonance_term(part, v.element, v.velocity_after_sense);
    // Bits 1 to 5 of the resonance land in bits 11 to 15, and the lowest bit is lost: 20 and 21
    // both give 0x5000.
    tg.write_voice_register(voice, lp_damping_reg, uint16_t((std::max(l, 0) & 0x3E) << 10));
}

void engine_core::refresh_voice_level(int32_t voice) {
    const voice_slot& v = voices[size_t(voice)];
    if (v.state == 1) {
        tg.write_voice_register(voice, release_reg, uint16_t(voice_total_level(voice, v.part)));
    } else if (alive_released(voice)) {
        tg.write_voice_register(voice, release_reg, release_register_value(voice, v.part, v.received_key));
    }
}

void engine_core::refresh_voice_pitch(int32_t voice) {
    const voice_slot& v = voices[size_t(voice)];
    if (v.element == nullptr || v.key_zone == nullptr) return;
    if (v.state == 1 || alive_released(voice)) tg.write_voice_register(voice, pitch_reg, voice_pitch_value(voice));
}

// Writes no register itself: it marks the part's eligible voices and leaves the pitch work to the
// voice update. The two update fields are set even if no voice matched.
void engine_core::flag_part_pitch_refresh(int32_t part) {
    for (int32_t i = 0; i < voice_count; ++i) {
        voice_slot& v = voices[size_t(i)];
        if (v.part != part || v.element == nullptr || v.key_zone == nullptr) continue;
        if (v.state == 1 || alive_released(i)) v.pitch_refresh_pending = 1;
    }
    voices_need_update = 1;
    next_voice_update = 0;
}

void engine_core::refresh_voice_lfo_rate(int32_t voice) {
    voice_slot& v = voices[size_t(voice)];
    if (v.state != 1 || v.element == nullptr) return;
    const int32_t speed = element_lfo_speed(v.element, v.part);
    v.lfo_register_base = uint16_t(speed << 8 | (v.element[9] != 0 ? 0x4000 : 0));
    // Replaces the rate and flag but keeps the depth in the low byte. This must come before the
    // write, which builds on last_lfo_register.
    v.last_lfo_register = uint16_t(v.lfo_register_base + (v.last_lfo_register & 0xFF));
    // A rate of 0 marks a filter LFO that is not in use, so it must not be given a rate here.
    if (v.filter_lfo_rate != 0) v.filter_lfo_rate = rom.u16(lfo_rates + 2 * (speed & 0x3F));
    tg.write_voice_register(voice, lfo_reg, lfo_register_value(v.last_lfo_register, v.part, v.received_key));
}

void engine_core::refresh_voice_lfo_register(int32_t voice) {
    const voice_slot& v = voices[size_t(voice)];
    if (v.last_lfo_register == 0 || (v.state != 1 && !alive_released(voice))) return;
    tg.write_voice_register(voice, lfo_reg, lfo_register_value(v.last_lfo_register, v.part, v.received_key));
}

void engine_core::refresh_voice_amp_lfo_depth(int32_t voice) {
    const voice_slot& v = voices[size_t(voice)];
    if (v.element == nullptr || (v.state != 1 && !alive_released(voice))) return;
    // Until the delay has run out and the fade has reached its target, the element's own depth
    // counts as 0 and only the controllers act. With amp_depth 20 and c = 15 the larger, 15, gives
    // 0xAA1E.
    const bool faded_in = v.lfo_delay_count == 0 && v.fade_position >= v.fade_target;
    const int32_t a = faded_in ? v.amp_depth / 2 : 0;
    const int32_t c = std::clamp(lfo_amp_depth_sum(v.part, v.received_key), 0, 15);
    tg.write_voice_register(voice, lfo_amp_depth_reg, uint16_t(0xAA00 + 2 * (std::max(a, c) & 0x3F)));
}

void engine_core::refresh_voice_filter_lfo_depth(int32_t voice) {
    voice_slot& v = voices[size_t(voice)];
    if (v.element == nullptr || v.filter_lfo_rate == 0 || (v.state != 1 && !alive_released(voice))) return;
    const int32_t c = std::clamp(lfo_filter_depth_sum(v.part, v.received_key), 0, 22);
    // Maps the clamped sum to a table index: 0 and 1 give 0 and 4, 2 gives 5, and 22 gives 15. The
    // deeper of this and the element's own setting is used.
    const int32_t k = c < 2 ? 4 * c : (c + 1) / 2 + 4;
    v.filter_lfo_target = rom.u8(filter_lfo_depths + std::max<int32_t>(v.element[15] & 0x7F, k));
    // The current depth jumps to the new target only after the fade is complete; before that, only
    // the target moves.
    if (v.lfo_delay_count == 0 && v.fade_position >= v.fade_target) v.filter_lfo_depth = v.filter_lfo_target;
}

void engine_core::refresh_voice_eg_rates(int32_t part) {
    const int32_t a = params->parts[size_t(part)].bytes[part_eg_attack];
    for (int32_t i = 0; i < voice_count; ++i) {
        voice_slot& v = voices[size_t(i)];
        if (v.part != part || v.state != 1 || v.element == nullptr) continue;
        const int32_t r = v.element[73];
        // A part value of 64 keeps the element's rate, higher ones can only lower it to a table
        // limit, and lower ones raise it: 63 adds 1 and 0 adds 32, up to 63.
        const int32_t d = a == 64  ? std::min(r, 63)
                          : a > 64 ? std::min<int32_t>(rom.u8(rate_limits + std::min(a, 127)), r)
                                   : std::min(r + (65 - a) / 2, 63);
        const int32_t code = d == 63  ? rom.u8(attack_codes + 126)
                             : d == 0 ? rom.u8(attack_codes + 8)
                                      : rom.u8(attack_codes + 2 * d);
        tg.write_voice_register(i, attack_reg, uint16_t(code << 8 | v.attack_level));
        // The filter step is recomputed only during its first segment and while it is moving; a
        // step of 0 is left at rest.
        if (v.filter_segment == 0 && v.filter_step != 0) v.filter_step = filter_attack_step(i);
    }
}

}  // namespace smu2000
