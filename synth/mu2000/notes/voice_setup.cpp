/*
 * Turns an element record, its key zone and the part's parameters into the register image a voice
 * is keyed with, and prepares the software filter envelope, filter LFO and depth fades that run
 * while it sounds. set_up_voice_registers lays down a base image through build_element_registers,
 * overwrites parts of it with equaliser, pan, send, controller and insertion values, then has
 * write_register_image send the marked registers. The voice_slot carries the state between these
 * steps. init_filter_envelope has to come first, because the LFO setup reads the filter_due and
 * filter_segment it leaves there.
 */
#include "synth/mu2000/notes/voice_setup.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/notes/drum_notes.hpp"
#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/notes/vibrato_depth_curves.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {
namespace {

// The int64_t constants are byte addresses in the ROM, so a table of 16-bit words is indexed with
// twice the entry number and a byte table directly.
constexpr int64_t key_follow_percentages = 0x1E5E58;
constexpr int64_t filter_velocity_curves = 0x1E5D58;
constexpr int64_t filter_attack_offsets = 0x1E5CD8;
constexpr int64_t cutoff_table = 0x1E5B58;
constexpr int64_t key_scaling_levels = 0x23CED0;
constexpr int64_t key_scaling_limit = 0x3FFFFF;
constexpr int64_t rate_offsets = 0x1E5464;
constexpr int64_t attack_codes = 0x1F4DB8;
constexpr int64_t decay_codes = 0x1F4E38;
constexpr int64_t lfo_speeds_xg = 0x1E647E;
constexpr int64_t lfo_speeds_gs = 0x1E6470;
constexpr int64_t lfo_speed_columns = 0x1E6A10;
constexpr int64_t pitch_depth_curve = 0x1E63F0;
constexpr int64_t pitch_depth_codes = 0x1E6596;
constexpr int64_t glide_rate_pairs = 0x1E6C94;
constexpr int64_t element_pan_codes = 0x1E68DC;
constexpr int64_t element_pan_keys = 0x1E68EB;
constexpr int64_t element_pan_offset = 0x1E6BD0;
// The left side is read upwards from here and the right side downwards from element_pan_right over
// the same bytes, so pan 64 reads 0x1E6C51 for both. The part pan pair mirrors in the same way
// around 0x1E6BD0, which is also the address of element_pan_offset.
constexpr int64_t element_pan_left = 0x1E6C11;
constexpr int64_t element_pan_right = 0x1E6C91;
constexpr int64_t send_base_table = 0x1F2198;
constexpr int64_t bass_coefficients = 0x1EDD98;
constexpr int64_t treble_coefficients = 0x1F0298;
constexpr int64_t filter_steps = 0x1E5C58;
constexpr int64_t lfo_rates = 0x1E6516;
constexpr int64_t filter_lfo_depths = 0x1E62E0;
constexpr int64_t vibrato_delays = 0x1E55D4;
constexpr int64_t vibrato_delays_64 = 0x1E5654;
constexpr int64_t vibrato_delays_128 = 0x1E56D4;
constexpr int64_t vibrato_delay_columns = 0x1E6B10;
constexpr int64_t part_pan_left = 0x1E6B90;
constexpr int64_t part_pan_right = 0x1E6C10;
constexpr size_t insertion_part = 0x0C;
constexpr size_t variation_connection = 0x5A;
constexpr size_t variation_part = 0x5B;
constexpr uint32_t drum_high_pass_code = 0x50;

// Offsets into part_params::bytes. For the vibrato, envelope and pitch-envelope bytes, 64 means
// that the element's own value stands.
constexpr size_t part_note_shift = 0x08;
constexpr size_t part_pan = 0x0E;
constexpr size_t part_vibrato_rate = 0x15;
constexpr size_t part_vibrato_depth = 0x16;
constexpr size_t part_eg_attack = 0x1A;
constexpr size_t part_eg_decay = 0x1B;
constexpr size_t part_pitch_eg_initial = 0x69;
constexpr size_t part_pitch_eg_attack = 0x6A;
constexpr size_t part_vibrato_delay = 0x17;
constexpr size_t part_bass_gain = 0x72;
constexpr size_t part_treble_gain = 0x73;
constexpr size_t part_bass_frequency = 0x76;
constexpr size_t part_treble_frequency = 0x77;

constexpr uint16_t normal_output_words[3] = {0x4D00, 0x4800, 0x4400};
constexpr uint16_t neutral_eq_words[6] = {0xE05D, 0x1FA3, 0x2000, 0x0257, 0xFDA9, 0x2000};

// Scale 64 or a key at the centre gives 0. Scale 72 with a key 16 above the centre gives 8 * 16 *
// 16 / 256 = 8; small products truncate towards zero.
int32_t key_scaling(int32_t scale, int32_t key, int32_t centre) {
    return ((scale - 64) * (key - centre) * 16) / 256;
}

bool has_lfo_delay_or_fade(const uint8_t* e) {
    return e[12] != 0 || e[13] != 0;
}

// Reads three bytes, high byte first: 01 02 03 becomes 0x010203.
uint32_t triple(const uint8_t* z) {
    return uint32_t(z[0]) << 16 | uint32_t(z[1]) << 8 | z[2];
}

}  // namespace

// The table has entries for selectors 0 to 5; a higher selector means plain 100 percent.
int32_t engine_core::key_follow_percentage(const uint8_t* element) const {
    return element[19] <= 5 ? rom.u8(key_follow_percentages + element[19]) : 100;
}

// The result is a fraction in 256ths by which filter levels are drawn towards zero. With e[46] at
// 72 and a curve value of 28 it is 8 * 100 * 36 / 128 = 225. Larger products keep just their low
// byte, so they wrap instead of saturating.
int32_t engine_core::filter_velocity_factor(const uint8_t* e, int32_t velocity) const {
    if (e[46] == 64) return 0;
    const int32_t curve = rom.u8(filter_velocity_curves + (e[8] != 0 ? 128 : 0) + (velocity & 0x7F));
    return ((std::abs(e[46] - 64) * (e[46] < 64 ? curve : 128 - curve) * 36) / 128) & 0xFF;
}

// Returns which record byte holds the level the filter starts from: 54, the initial level, or 55,
// the attack level, when the key-scaled attack rate exceeds 62 and the attack is over at once.
// filter_attack_step applies the same limit and must stay in step with this.
int32_t engine_core::filter_start_level_index(const uint8_t* e, int32_t key, int32_t attack) const {
    int32_t a = e[50];
    // A part attack above 64 can only lower the element's rate and one below 64 can only raise it.
    // The raise is skipped when the filter falls during the attack, that is when byte 55 is below
    // byte 54.
    if (attack != 64 && ((attack & 0x40) != 0 || e[55] >= e[54])) {
        const int32_t t = rom.u8(filter_attack_offsets + (attack & 0x7F));
        a = attack > 64 ? std::min(t, a) : std::max(a, t);
    }
    return a + key_scaling(e[48], key, e[49]) > 62 ? 55 : 54;
}

// The element's cutoff from the cutoff table, key-scaled when the element asks for it.
int32_t engine_core::element_cutoff_term(const uint8_t* e, int32_t key) const {
    int32_t c = rom.u16(cutoff_table + 2 * e[37]);
    if (e[38] == 255) {
        // e[44] picks a block of 0x8000 bytes, e[45] a row of 128 in it and the key a signed byte
        // in the row. Addresses past the limit add nothing, which keeps the read inside the ROM
        // range.
        const int64_t at = key_scaling_levels + e[45] * 128 + e[44] * 0x8000 + (key & 0x7F);
        if (at <= key_scaling_limit) c += 32 * rom.s8(at);
    }
    return c;
}

// Adds the velocity-scaled start level to the element's cutoff and packs the sum. A level byte of
// 100 gives 72, a velocity factor of 128 halves it to 36, and 16 * 36 plus a cutoff of 2000 is
// 2576, stored as 528 | 0x1000 = 4624. Sums up to 2048 give the floor, 4097.
uint16_t engine_core::filter_cutoff_register(const uint8_t* e, int32_t key, int32_t velocity, bool check,
                                             int32_t attack, int32_t curve_velocity) const {
    int32_t g = e[filter_start_level_index(e, key, attack)] * 2 - 128;
    g -= (filter_velocity_factor(e, curve_velocity) * g) / 256;
    const int32_t m = 16 * g + std::clamp(element_cutoff_term(e, key), 0, 4095);
    int32_t value = m > 2048 ? (std::min(m, 4095) & 0x7FF) | 0x1000 : 4097;
    // With bits 3 to 5 of the resonance clear, or no resonance left, the low eleven bits are
    // capped at 1984; 6080 is 4096 + 1984. set_up_voice_registers asks for this check in the
    // stored base but not in the cutoff it writes.
    if (check) {
        const int32_t r = e[35] - resonance_velocity_term(e, velocity);
        if ((r <= 0 || (r & 0x38) == 0) && (value & 0x7FF) > 1984) value = 6080;
    }
    return uint16_t(value);
}

// Amount to take off the element's resonance; e[81] at 64 gives 0. Below that, harder notes lose
// more; above it, softer ones do. With e[81] at 80 and velocity 100 it is 28 * 16 * 18 / 256 = 31.
int32_t engine_core::resonance_velocity_term(const uint8_t* e, int32_t velocity) const {
    const int32_t v = velocity & 0x7F;
    return (((e[81] < 65 ? v : 128 - v) * std::abs(e[81] - 64) * 18) / 256) & 0xFF;
}

int32_t engine_core::element_lfo_speed(const uint8_t* e, int32_t part) const {
    const part_params& p = params->parts[size_t(part)];
    const int32_t z = e[11] & 0x3F;
    // Rates below 64 can only slow the element's LFO and rates above can only speed it up. When
    // xg_mode is set, 63 to 74 change nothing: 63 is compared with the maximum speed and 65 to 74
    // with 0.
    const int32_t v = p.bytes[part_vibrato_rate];
    if (v == 64) return z;
    int32_t a = 0;
    if (params->system.xg_mode == 0) {
        a = rom.u8(lfo_speeds_gs + std::clamp(v + rom.u8(lfo_speed_columns + p.bytes[part_byte::program]), 14, 141));
    } else if (v == 63) {
        a = 63;
    } else if (v < 65 || v > 74) {
        a = rom.u8(lfo_speeds_xg + v);
    }
    return std::min(v < 64 ? std::min(z, a) : std::max(z, a), 63);
}

int32_t engine_core::element_pitch_depth_code(const uint8_t* e, int32_t part) const {
    // A delayed or fading element starts at depth 0, because voice_lfo_fade_tick raises the depth
    // later.
    if (has_lfo_delay_or_fade(e) || e[9] >= 2) return 0;
    int32_t code = rom.u8(pitch_depth_codes + rom.u8(pitch_depth_curve + std::min<int32_t>(e[14], 63)));
    const int32_t w = params->parts[size_t(part)].bytes[part_vibrato_depth] & 0x7F;
    const bool xg = params->system.xg_mode != 0;
    if (w == 64 || (!xg && w <= 63)) return code;
    const int32_t curve = xg ? vibrato_depth_curve_table().xg[size_t(w)] : vibrato_depth_curve_table().gs[size_t(w)];
    // Codes can't be compared directly, since 0x81 stands for 8 and 0x10 for 16. Depths below 64
    // take the smaller of the two values and depths above 64 the larger.
    const bool smaller = depth_code_value(curve) < depth_code_value(code);
    if ((w < 64 && smaller) || (w > 64 && !smaller)) code = curve;
    return code;
}

int32_t engine_core::pitch_envelope_start_rate(const uint8_t* e, int32_t part, int32_t sounding_key,
                                               int32_t velocity) const {
    const part_params& p = params->parts[size_t(part)];
    int32_t d = e[26];
    const int32_t pa = p.bytes[part_pitch_eg_attack];
    if (pa > 64) d = std::min<int32_t>(rom.u8(rate_offsets + pa), d);
    // A pitch attack of 44 adds 21 / 2 = 10 to the rate, with 63 as the ceiling.
    if (pa < 64) d = std::min((65 - pa) / 2 + d, 63);
    // The shift rounds downwards, so an attack of 65 already takes one step off while 63 adds
    // none.
    d += (64 - p.bytes[part_eg_attack]) >> 2;
    d = std::clamp(d, 0, 63);
    // Key scaling comes after the clamp and is cut to a signed byte, so a result outside -128 to
    // 127 wraps. The last clamp then brings the rate back to a valid index for the glide rate
    // pairs.
    if (e[24] != 64) d += int8_t((e[24] - 64) * (sounding_key - e[25]) / 16);
    return std::clamp(pitch_rate_velocity_term(e, d, velocity), 0, 63);
}

void engine_core::build_amplitude_registers(register_image& image, const uint8_t* e, int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const int32_t t = key_scaling(e[70], key, e[71]);
    const int32_t a = p.bytes[part_eg_attack];
    int32_t h = e[73];
    int32_t g = e[74];
    if (a < 64) h = std::min(h + (65 - a) / 2, 63);
    if (a > 64) {
        h = std::min<int32_t>(rom.u8(rate_offsets + a), h);
        // Slower attacks also hold the first decay down: the cap runs from 17 at an attack of 65
        // to 2 at 127.
        g = std::min(33 - a / 4, g);
    }
    int32_t j = e[75];
    const int32_t d = p.bytes[part_eg_decay];
    // 65088 is 65536 - 7 * 64, so the masked quotient equals 7 * (d - 64) / 16 without going
    // negative: 0 at d = 64 and 27 at d = 127.
    if (d > 63) j -= ((7 * std::min(d, 127) + 65088) / 16) & 0xFFF;
    if (d < 64) j += (67 - d) / 4;
    // Rate 0 borrows the entry of rate 4. Rate 63 clears the low byte of the register, which
    // set_up_voice_registers later keeps as attack_level.
    const int32_t attack_code = h == 0 ? rom.u8(attack_codes + 8) : rom.u8(attack_codes + std::min(2 * h, 126));
    image.set(attack_reg, uint16_t(attack_code << 8 | (h == 63 ? 0 : 0x7E)));
    // The first decay never falls below rate 1, while the second may reach 0. Both low bytes are
    // even and run from 254 for a record byte of 0 to 0 for 127.
    const int32_t decay1 = std::min(t + g, 63) < 1 ? 1 : std::min(t + g, 63);
    image.set(decay1_reg, uint16_t(rom.u8(decay_codes + 2 * decay1) << 8 | ((254 - 2 * e[77]) & 0xFE)));
    const int32_t decay2 = std::clamp(t + j, 0, 63);
    image.set(decay2_reg, uint16_t(rom.u8(decay_codes + 2 * decay2) << 8 | ((254 - 2 * e[78]) & 0xFE)));
}

void engine_core::build_zone_registers(register_image& image, const uint8_t* e, const uint8_t* z) const {
    // Bit 7 of z[8] says which of the two three-byte fields, at 5 and at 9, holds the start and
    // which the other value.
    const bool swapped = (z[8] & 0x80) != 0;
    // The element can move the start back by up to 255 * 128 + 255. The subtraction is done in 64
    // signed bits, so an offset larger than the start ends at 0 instead of wrapping.
    const int64_t start_offset = e[79] * 128 + e[80];
    const uint32_t start =
        uint32_t(std::max<int64_t>((uint32_t(z[4]) << 24 | triple(z + (swapped ? 9 : 5))) - start_offset, 0));
    const uint32_t other = triple(z + (swapped ? 5 : 9));
    image.set(start_offset_hi_reg, uint16_t(start >> 16));
    image.set(start_offset_lo_reg, uint16_t(start));
    image.set(loop_length_hi_reg, uint16_t(z[8] << 8 | other >> 16));
    image.set(loop_length_lo_reg, uint16_t(other));
    image.set(wave_address_hi_reg, uint16_t(z[12] << 8 | z[13]));
    image.set(wave_address_lo_reg, uint16_t(z[14] << 8 | z[15]));
}

// Builds the image from the element and part before most controllers are applied. Without a key
// zone it comes back empty, with no register marked; the element pointer is first read after that
// check, so a zone requires an element.
void engine_core::build_element_registers(int32_t voice, register_image& image) const {
    const voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    image = register_image{};
    if (v.key_zone == nullptr) return;
    const int32_t part = v.part;
    const part_params& p = params->parts[size_t(part)];
    const int32_t k = setup_key(v), velocity = v.velocity_after_sense;
    image.set(lp_freq_reg,
              filter_cutoff_register(e, k, velocity, true, p.bytes[part_eg_attack], soft_velocity(part, velocity)));
    image.set(hp_freq_reg, (e[82] & 0x80) != 0 ? 0x87FF : uint16_t(e[82] * 16 + 0x8000));
    image.set(lp_damping_reg, uint16_t((std::max(e[35] - resonance_velocity_term(e, velocity), 0) & 0x3E) << 10));
    image.set(lfo_amp_depth_reg, uint16_t(0xFA00 + (has_lfo_delay_or_fade(e) ? 0 : 2 * (e[16] & 0x3F))));
    build_amplitude_registers(image, e, part, k);
    image.set(release_reg, uint16_t(voice_total_level(voice, part) & 0xFF));
    // Bit 14 is set when e[9] is not 0, the speed fills bits 8 to 13 and the pitch depth code is
    // the low byte.
    image.set(lfo_reg, uint16_t((e[9] != 0 ? 0x4000 : 0) + element_lfo_speed(e, part) * 256 +
                                element_pitch_depth_code(e, part)));
    const int64_t pair = glide_rate_pairs + 2 * pitch_envelope_start_rate(e, part, v.key, velocity);
    // A rate pair of 0 and 127 counts as instant: the glide target is then the level in e[31]
    // straight away, and the part's initial pitch offset is left out.
    const bool instant = rom.u8(pair) == 0 && rom.u8(pair + 1) == 127;
    image.set(glide_rate_reg, uint16_t(rom.u8(pair + 1) << 8));
    const int32_t initial = p.bytes[part_pitch_eg_initial];
    // Maps 0 to -2400, 64 to 0, 65 to 75 and 127 to 2400. The integer halving rounds towards zero,
    // so 63 gives -37.
    const int32_t initial_cents = initial < 65 ? -((4800 - 75 * initial) / 2) : (75 * initial - 4725) / 2;
    image.set(glide_target_reg, instant ? pitch_envelope_value(e, e[31], velocity)
                                        : pitch_envelope_value(e, e[30], velocity, initial_cents));
    image.set(pitch_reg, voice_pitch_value(voice));
    build_zone_registers(image, e, v.key_zone);
    // These are placeholders in registers 18 to 23, which set_up_voice_registers replaces with
    // drum or part equaliser words.
    for (int32_t i = 0; i < 6; ++i) image.set(18 + i, neutral_eq_words[i]);
    const int32_t code = e[69];
    const int32_t pan = std::min<int32_t>(
        code == 15 ? rom.u8(element_pan_keys + (k & 0x7F)) : rom.u8(element_pan_codes + (code & 15)), 127);
    // This byte is the centre entry of the part pan table, so the base image assumes a part panned
    // to 64.
    const int32_t offset = rom.u8(element_pan_offset);
    image.set(pan_reg, uint16_t(std::min(rom.u8(element_pan_left + pan) + offset, 255) << 8 |
                                std::min(rom.u8(element_pan_right - pan) + offset, 255)));
    const int32_t d = rom.u8(send_base_table + pan) - rom.u8(send_base_table + 64);
    // The clamp keeps the low byte within 0 to 255 under the fixed high byte 0x18; pan 64 gives
    // 43.
    image.set(send01_reg, uint16_t(0x1800 + 43 + std::clamp(d, -43, 212)));
    image.set(send23_reg, 0xFFFF);
    for (int32_t i = 0; i < 3; ++i) image.set(output_select_regs + i, normal_output_words[i]);
}

int32_t engine_core::soft_velocity(int32_t part, int32_t velocity) const {
    return parts[size_t(part)].soft_pedal != 0 ? std::max(velocity - 32, 0) : velocity;
}

// Finds a row of three coefficients by frequency and gain: 32 gain steps of three words make 96
// words per frequency. Bass frequency 12 with gain 64 starts at 8 * 96 + 16 * 3 = 816. A frequency
// below the range uses row 0 whatever the gain, and one above it is held at the top.
void engine_core::set_eq_registers(register_image& image, int32_t bass_frequency, int32_t bass_gain,
                                   int32_t treble_frequency, int32_t treble_gain) const {
    const auto row = [](int32_t f, int32_t low, int32_t high, int32_t gain) {
        return f < low ? 0 : (std::min(f, high) - low) * 96 + (std::clamp(gain, 0, 127) / 4) * 3;
    };
    const int32_t bass = row(bass_frequency, 4, 40, bass_gain);
    const int32_t treble = row(treble_frequency, 28, 58, treble_gain);
    for (int32_t i = 0; i < 3; ++i) {
        image.set(18 + i, rom.u16(bass_coefficients + 2 * (bass + i)));
        image.set(21 + i, rom.u16(treble_coefficients + 2 * (treble + i)));
    }
}

void engine_core::set_part_eq_registers(register_image& image, int32_t part) const {
    const part_params& p = params->parts[size_t(part)];
    set_eq_registers(image, p.bytes[part_bass_frequency], p.bytes[part_bass_gain], p.bytes[part_treble_frequency],
                     p.bytes[part_treble_gain]);
}

// Drum voices are set up as key 64, so key scaling doesn't depend on which drum key was struck.
int32_t engine_core::setup_key(const voice_slot& v) const {
    return v.drum_voice ? 64 : v.received_key;
}

// An eight-bit sequence computed modulo 256: 0 is followed by 17 and then 244. Random pan and
// random pitch draw from the same state, so an extra draw in one shifts the results of the other.
uint8_t engine_core::next_random() {
    random_state = uint8_t(17 - 77 * random_state);
    return random_state;
}

// Adding 2 before dividing by 4 rounds quarter units to the nearest whole. Each group of 32 voices
// ticks a quarter period after the group before it.
uint64_t engine_core::grid_phase(int32_t voice) const {
    return ((tick_phase_quarters + voice_tick_period * uint64_t(voice / 32) + 2) / 4) % voice_tick_period;
}

// The phase is below one period, so a single correction is enough. With a period of 100 and a
// phase of 30, time 210 gives 230, while time 250 first gives 230 and then 330.
uint64_t engine_core::grid_point_at_or_after(int32_t voice, uint64_t time) const {
    uint64_t k = time / voice_tick_period * voice_tick_period + grid_phase(voice);
    if (k < time) k += voice_tick_period;
    return k;
}

// Same level formula as filter_cutoff_register at four times the scale: level 100 with factor 128
// gives 36 * 64 = 2304, and write_filter_register shifts it right by two to get 576.
int32_t engine_core::filter_level_target(const uint8_t* e, int32_t level_byte, int32_t velocity) const {
    const int32_t l = level_byte * 2 - 128;
    return (l - (filter_velocity_factor(e, velocity) * l) / 256) * 64;
}

// The attack's step per filter tick; 0x8000 jumps to the attack level at the first tick.
int32_t engine_core::filter_attack_step(int32_t voice) const {
    const voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    const int32_t a = params->parts[size_t(v.part)].bytes[part_eg_attack];
    int32_t c = e[50];
    if (a > 64 || (a < 64 && e[55] >= e[54])) {
        const int32_t t = rom.u8(filter_attack_offsets + a);
        c = a > 64 ? std::min(t, c) : std::max(c, t);
    }
    if (c > 62 || (e[48] != 64 && c + key_scaling(e[48], setup_key(v), e[49]) >= 63)) return 0x8000;
    // filter_rate_offset, filter_value and filter_target must already be those of this note;
    // init_filter_envelope sets them before it calls here.
    const int32_t step = rom.u16(filter_steps + 2 * std::clamp(c + v.filter_rate_offset, 0, 62));
    return v.filter_value < v.filter_target ? step : -step;
}

void engine_core::init_filter_envelope(int32_t voice, uint64_t first_time) {
    voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    const int32_t k = setup_key(v), velocity = v.velocity_after_sense;
    // Sensitivity 64 switches this off. At 48 softer notes get the faster rates: velocity 64 gives
    // -1024 * -16 / 256 = 64 and velocity 127 gives 1. At 80 harder notes do, velocity 64 giving
    // 64 and velocity 127 giving 127.
    const int32_t sense = e[47] == 64 ? 0 : ((e[47] <= 64 ? 16 * velocity - 2048 : 16 * velocity) * (e[47] - 64)) / 256;
    v.filter_rate_offset = key_scaling(e[48], k, e[49]) + sense;
    const int32_t start = filter_start_level_index(e, k, params->parts[size_t(v.part)].bytes[part_eg_attack]);
    v.filter_target = filter_level_target(e, e[55], v.filter_velocity);
    v.filter_value = filter_level_target(e, e[start], v.filter_velocity);
    v.filter_segment = 0;
    uint64_t late = 0;
    // With nothing to travel in the attack, the envelope enters its next segment now and its first
    // tick moves one period later.
    if (v.filter_value == v.filter_target) {
        filter_envelope_step(voice);
        late = voice_tick_period;
    } else {
        v.filter_step = filter_attack_step(voice);
    }
    const uint64_t now = v.keyon_time;
    // On a known tick grid the due times fall on the voice's grid points, searched from three
    // units earlier; the comparison with 3 stops the unsigned time from wrapping.
    if (tick_grid_valid) {
        v.filter_due = grid_point_at_or_after(voice, first_time >= 3 ? first_time - 3 : 0) + late;
        v.pitch_due = grid_point_at_or_after(voice, now >= 3 ? now - 3 : 0);
    } else {
        v.filter_due = first_time + 438 + late;
        v.pitch_due =
            v.filter_due >= 442 ? v.filter_due - voice_tick_period : (now / voice_tick_period + 1) * voice_tick_period;
    }
    v.filter_offset = uint32_t(v.filter_due - v.pitch_due);
}

void engine_core::init_filter_lfo(int32_t voice) {
    voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    const int32_t speed = element_lfo_speed(e, v.part);
    v.filter_lfo_rate = rom.u16(lfo_rates + 2 * speed);
    v.filter_lfo_triangle = e[9] != 0 ? 1 : 0;
    // The phase starts one step into the wave, not at zero.
    v.filter_lfo_phase = uint16_t(v.filter_lfo_rate & 0x7FFF);
    const int32_t c = std::clamp(lfo_filter_depth_sum(v.part, v.key), 0, 22);
    // Controller sums 0 and 1 give 0 and 4, and 2 to 22 give 5 to 15, so the deepest controller
    // setting selects entry 15. The element's own e[15] wins if it is larger.
    const int32_t k = c < 2 ? 4 * c : (c + 1) / 2 + 4;
    v.filter_lfo_target = v.filter_lfo_rate == 0 ? 0 : rom.u8(filter_lfo_depths + std::max<int32_t>(e[15], k));
    v.filter_lfo_depth = v.filter_lfo_target;
    v.filter_lfo_value = 0;
}

// The element's LFO delay and fade-in, and the part vibrato's fade-in alongside.
void engine_core::init_voice_lfo(int32_t voice, register_image& image) {
    voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    const part_params& p = params->parts[size_t(v.part)];
    const bool xg = params->system.xg_mode != 0;
    // A delay byte of 1 gives 3 ticks and 40 gives 33. The part's delay byte may then shorten this
    // when below 64 or lengthen it when above.
    int32_t g = e[12] == 0 ? 0 : (3 * e[12]) / 4 + 3;
    const int32_t y = p.bytes[part_vibrato_delay];
    if (y != 64) {
        int64_t table = vibrato_delays;
        if (!xg) {
            const uint8_t column = rom.u8(vibrato_delay_columns + p.bytes[part_byte::program]);
            table = column == 64 ? vibrato_delays_64 : column == 128 ? vibrato_delays_128 : vibrato_delays;
        }
        const int32_t t = rom.u8(table + y);
        g = y < 64 ? std::min(t, g) : std::max(g, t);
    }
    // With no delay and nothing to fade in, the base image already holds the final depths, and the
    // voice's fade fields are left untouched.
    if (g == 0 && !(e[9] <= 1 && has_lfo_delay_or_fade(e) && (e[14] != 0 || e[16] != 0))) return;
    v.fade_target = e[14];
    // With e[14] at 50 and e[13] at 7 the step is 49 / 7 = 7, so the fade takes eight ticks. A
    // zero fade time covers the whole depth in one tick.
    v.fade_step = e[13] == 0 ? e[14] : std::max((e[14] - 1) / e[13], 1);
    v.lfo_delay_count = g;
    // During the delay the pitch, amplitude and filter depths are held at zero, while the speed in
    // the register's high byte stays. This must follow init_filter_lfo, which sets the filter
    // depth to its full value.
    if (g > 0) {
        v.filter_lfo_depth = 0;
        image.set(lfo_reg, uint16_t(image.reg[lfo_reg] & 0xFF00));
        image.set(lfo_amp_depth_reg, 0);
    }
    v.lfo_register_base = uint16_t(image.reg[lfo_reg] & 0xFF00);
    v.amp_depth = (2 * e[16]) & 0x7E;
    v.amp_depth_pending = v.amp_depth != 0 ? 1 : 0;
    v.vibrato_depth = p.bytes[part_vibrato_depth];
    v.vibrato_fade_position = 0;
    const int32_t f = (xg ? vibrato_fade.xg : vibrato_fade.gs)[size_t(v.vibrato_depth & 0x7F)];
    // A table value of 39 with e[13] at 9 gives 40 / 10 = 4 per tick; longer element fades slow it
    // down to no less than 1.
    v.vibrato_fade_increment = std::clamp((f + 1) / (e[13] + 1), 1, 5);
    v.vibrato_fade_on = 1;
    // LFO ticks fall on alternate grid points, odd and even voices taking opposite ones, so a
    // filter_due on the wrong one is moved on by a period. The extra period inside the sum keeps
    // the unsigned difference from going below zero.
    v.lfo_due = v.filter_due;
    if (tick_grid_valid &&
        (v.filter_due + voice_tick_period * uint64_t(voice & 1) - grid_phase(voice) + voice_tick_period) %
                (2 * voice_tick_period) !=
            0) {
        v.lfo_due += voice_tick_period;
    }
    // Makes run_voice_work visit the voices on its next pass instead of waiting for an earlier
    // computed time.
    voices_need_update = 1;
    next_voice_update = 0;
}

// The pan must not be negative: -1 in voice_slot::pan means that no explicit pan applies, and
// callers test for it first.
uint16_t engine_core::explicit_pan_word(int32_t pan) const {
    const int32_t q = std::min(pan, 127);
    return uint16_t(rom.u8(part_pan_left + q) << 8 | rom.u8(part_pan_right - q));
}

void engine_core::set_voice_pan(int32_t voice, register_image& image) {
    voice_slot& v = voices[size_t(voice)];
    const int32_t part_pan_value = params->parts[size_t(v.part)].bytes[part_pan];
    const bool drum_key = v.drum_voice && is_drum_key(v.received_key);
    // A pan byte of 0, on the part or on a drum key, asks for a random position. next_random() / 2
    // gives 0 to 127, kept in v.pan for later steps.
    if (part_pan_value != 0 && (!drum_key || drum_note_byte(v.part, v.received_key, drum_slot::pan) != 0)) {
        v.pan = -1;
        if (v.key_zone != nullptr) image.set(pan_reg, pan_register_value(voice, v.part));
    } else {
        v.pan = next_random() / 2;
        if (v.key_zone != nullptr) image.set(pan_reg, explicit_pan_word(v.pan));
    }
    // Saves the sends as build_element_registers left them, before send_register_value replaces
    // them in the image.
    v.send_base = {image.reg[send01_reg], image.reg[send23_reg]};
}

// The four insertion blocks are searched first and the first one owned by the part wins. The
// variation block counts only when its connection byte is 0. Owner 127 means nobody, and a result
// of 0 means no routing.
uint16_t engine_core::insertion_routing_word(int32_t part) const {
    constexpr std::array<uint16_t, 4> insertion_words = {4096, 1, 2, 4};
    for (size_t b = 0; b < insertion_words.size(); ++b) {
        const uint8_t owner = params->insertion[b][insertion_part];
        if (owner != 127 && owner == part) return insertion_words[b];
    }
    const uint8_t owner = params->effect1[variation_part];
    if (params->effect1[variation_connection] == 0 && owner != 127 && owner == part) return 16384;
    return 0;
}

void engine_core::apply_insertion_routing(int32_t part, register_image& image, uint16_t pan_word) const {
    const uint16_t word = insertion_routing_word(part);
    if (word == 0) return;
    image.set(pan_reg, pan_word);
    // Replaces just the low byte, so the send registers have to be final before this runs.
    image.set(send23_reg, uint16_t((image.reg[send23_reg] & 0xFF00) | 0x10));
    for (int32_t i = 0; i < 3; ++i) image.set(output_select_regs + i, word);
}

// A mono note's voice goes on from the level and filter state of the voice it replaces: its attack starts high and
// its decay holds where the old voice had got to.
void engine_core::take_over_legato_voice(int32_t voice, register_image& image,
                                         std::span<const legato_capture> captured) {
    voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    const legato_capture* match = nullptr;
    // The search doesn't stop at a hit, so the last capture with the same element is used. Without
    // a match the filter state comes from the first capture, which is why the list must not be
    // empty.
    for (const legato_capture& c : captured) {
        if (c.element == e) match = &c;
    }
    const legato_capture& source = match != nullptr ? *match : captured.front();
    const int32_t u = match != nullptr ? match->level : 0x3FFF;
    const int32_t held = image.reg[decay2_reg] & 0xFF;
    const int32_t shift = e[75] - e[74] < 3 ? 0 : 1;
    if (held > 253) {
        // Below 8192 the old level becomes an even offset: 4096 gives 64 - 15 = 49, rounded to 50,
        // or 24 when the shift halves it. Higher levels use a fixed offset.
        v.legato_level_offset = u < 8192 ? ((std::max(u / 64 - 15, 0) >> shift) + 1) & ~1 : (shift == 0 ? 182 : 54);
        image.set(decay1_reg, 0x7800);
        image.set(decay2_reg, uint16_t((image.reg[decay2_reg] & 0xFF00) | 252));
    } else if (held != 0 && u >= 64 * held) {
        v.legato_level_offset = held;
        image.set(decay2_reg, uint16_t(image.reg[decay2_reg] & 0xFF00));
    }
    image.set(attack_reg, 0x3A7E);
    v.attack_level = 126;
    // The level is computed again because legato_level_offset has just changed.
    image.set(release_reg, uint16_t(voice_total_level(voice, v.part) & 0xFF));
    // The filter goes on with the old voice's envelope and due time, so the cutoff is rebuilt from
    // the copied base register rather than from the one in the image.
    v.filter_base_register = source.filter_base_register;
    v.filter_value = source.filter_value;
    v.filter_target = source.filter_target;
    v.filter_step = source.filter_step;
    v.filter_segment = source.filter_segment;
    v.filter_rate_offset = source.filter_rate_offset;
    v.filter_due = source.filter_due;
    v.filter_offset = source.filter_offset;
    v.legato_takeover = 1;
    image.set(lp_freq_reg, cutoff_register_value(v.filter_base_register, v.part, e, v.velocity_after_sense,
                                                 v.filter_lfo_value + cutoff_mod_sum(v.part, v.received_key)));
}

// Order matters here: later steps read what earlier ones put into the image or the voice, and the
// element pointer must be valid even when there is no key zone.
void engine_core::set_up_voice_registers(int32_t voice, register_image& image,
                                         std::span<const legato_capture> captured) {
    voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    const int32_t part = v.part;
    const part_params& p = params->parts[size_t(part)];
    const int32_t velocity = v.velocity_after_sense;
    build_element_registers(voice, image);
    v.attack_level = uint8_t(image.reg[attack_reg]);
    if (v.drum_voice) {
        drum_eq_registers(image, part, v.received_key);
    } else {
        set_part_eq_registers(image, part);
    }
    init_filter_lfo(voice);
    init_voice_lfo(voice, image);
    // A segment other than 0 means the attack was skipped and the first tick put off by a period;
    // the phase is moved on by that one step.
    if (v.filter_segment != 0 && v.filter_lfo_depth != 0) {
        v.filter_lfo_phase = uint16_t((v.filter_lfo_phase + v.filter_lfo_rate) & 0x7FFF);
    }
    v.pitch_envelope_segment = 0;
    set_voice_pan(voice, image);
    // Both values are stored without controller contributions, so later updates can add the
    // current controllers to a fixed base instead of piling them up.
    v.filter_base_register = image.reg[lp_freq_reg];
    v.last_lfo_register = image.reg[lfo_reg];
    image.set(lfo_reg, lfo_register_value(v.last_lfo_register, part, v.received_key));
    const uint16_t cutoff =
        filter_cutoff_register(e, setup_key(v), velocity, false, p.bytes[part_eg_attack], v.filter_velocity);
    image.set(lp_freq_reg, cutoff_register_value(cutoff, part, e, velocity, cutoff_mod_sum(part, v.received_key)));
    const int32_t r = resonance_term(part, e, velocity);
    image.set(lp_damping_reg, uint16_t((image.reg[lp_damping_reg] & 0x7FF) | (std::max(r, 0) & ~1) << 10));
    int32_t h = p.bytes[part_byte::high_pass_offset];
    if (v.drum_voice) h += drum_param(part, v.received_key, drum_high_pass_code) - 64;
    // High-pass steps count 24 around 64. With e[82] at 10 and h at 74 the sum is 160 + 240 = 400,
    // giving 0x8190.
    image.set(hp_freq_reg, uint16_t(0x8000 | std::clamp(e[82] * 16 + 24 * (h - 64), 0, 2047)));
    image.set(send01_reg, send_register_value(voice, part, 0, v.send_base[0]));
    image.set(send23_reg, send_register_value(voice, part, 1, v.send_base[1]));
    const int32_t element_p = std::min(element_pan(v), 127);
    apply_insertion_routing(
        part, image,
        v.pan >= 0 ? explicit_pan_word(v.pan)
                   : uint16_t(rom.u8(element_pan_left + element_p) << 8 | rom.u8(element_pan_right - element_p)));
    // Legato comes last because it edits finished decay, release and cutoff values.
    if (!captured.empty()) take_over_legato_voice(voice, image, captured);
    write_register_image(voice, image);
}

void engine_core::write_register_image(int32_t voice, const register_image& image) const {
    for (int32_t r = 0; r < tg_register_count; ++r) {
        if ((image.mask >> r & 1) != 0) tg.write_voice_register(voice, r, image.reg[size_t(r)]);
    }
}

}  // namespace smu2000
