#include "synth/mu2000/notes/voice_setup.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/notes/vibrato_depth_curves.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {
namespace {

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
constexpr int64_t element_pan_left = 0x1E6C11;
constexpr int64_t element_pan_right = 0x1E6C91;
constexpr int64_t send_base_table = 0x1F2198;
constexpr int64_t bass_coefficients = 0x1EDD98;
constexpr int64_t treble_coefficients = 0x1F0298;

constexpr size_t part_note_shift = 0x08;
constexpr size_t part_pan = 0x0E;
constexpr size_t part_vibrato_rate = 0x15;
constexpr size_t part_vibrato_depth = 0x16;
constexpr size_t part_eg_attack = 0x1A;
constexpr size_t part_eg_decay = 0x1B;
constexpr size_t part_pitch_eg_attack = 0x6A;
constexpr size_t part_bass_gain = 0x72;
constexpr size_t part_treble_gain = 0x73;
constexpr size_t part_bass_frequency = 0x76;
constexpr size_t part_treble_frequency = 0x77;

constexpr uint16_t normal_output_words[3] = {0x4D00, 0x4800, 0x4400};
constexpr uint16_t neutral_eq_words[6] = {0xE05D, 0x1FA3, 0x2000, 0x0257, 0xFDA9, 0x2000};

// A depth code's value: bit 7 multiplies the low seven bits by eight.
int32_t depth_code_value(int32_t code) {
    return (code & 0x7F) * ((code & 0x80) != 0 ? 8 : 1);
}

int32_t key_scaling(int32_t scale, int32_t key, int32_t centre) {
    return ((scale - 64) * (key - centre) * 16) / 256;
}

bool has_lfo_delay_or_fade(const uint8_t* e) {
    return e[12] != 0 || e[13] != 0;
}

uint32_t triple(const uint8_t* z) {
    return uint32_t(z[0]) << 16 | uint32_t(z[1]) << 8 | z[2];
}

}  // namespace

int32_t engine_core::key_follow_percentage(const uint8_t* element) const {
    return element[19] <= 5 ? rom.u8(key_follow_percentages + element[19]) : 100;
}

int32_t engine_core::filter_velocity_factor(const uint8_t* e, int32_t velocity) const {
    if (e[46] == 64) return 0;
    const int32_t curve = rom.u8(filter_velocity_curves + (e[8] != 0 ? 128 : 0) + (velocity & 0x7F));
    return ((std::abs(e[46] - 64) * (e[46] < 64 ? curve : 128 - curve) * 36) / 128) & 0xFF;
}

int32_t engine_core::filter_start_level_index(const uint8_t* e, int32_t key, int32_t attack) const {
    int32_t a = e[50];
    if (attack != 64 && ((attack & 0x40) != 0 || e[55] >= e[54])) {
        const int32_t t = rom.u8(filter_attack_offsets + (attack & 0x7F));
        a = attack > 64 ? std::min(t, a) : std::max(a, t);
    }
    return a + key_scaling(e[48], key, e[49]) > 62 ? 55 : 54;
}

uint16_t engine_core::filter_cutoff_register(const uint8_t* e, int32_t key, int32_t velocity, bool check,
                                             int32_t attack, int32_t curve_velocity) const {
    int32_t g = e[filter_start_level_index(e, key, attack)] * 2 - 128;
    g -= (filter_velocity_factor(e, curve_velocity) * g) / 256;
    int32_t c = rom.u16(cutoff_table + 2 * e[37]);
    if (e[38] == 255) {
        const int64_t at = key_scaling_levels + e[45] * 128 + e[44] * 0x8000 + (key & 0x7F);
        if (at <= key_scaling_limit) c += 32 * rom.s8(at);
    }
    const int32_t m = 16 * g + std::clamp(c, 0, 4095);
    int32_t value = m > 2048 ? (std::min(m, 4095) & 0x7FF) | 0x1000 : 4097;
    if (check) {
        const int32_t r = e[35] - resonance_velocity_term(e, velocity);
        if ((r <= 0 || (r & 0x38) == 0) && (value & 0x7FF) > 1984) value = 6080;
    }
    return uint16_t(value);
}

int32_t engine_core::resonance_velocity_term(const uint8_t* e, int32_t velocity) const {
    const int32_t v = velocity & 0x7F;
    return (((e[81] < 65 ? v : 128 - v) * std::abs(e[81] - 64) * 18) / 256) & 0xFF;
}

int32_t engine_core::element_lfo_speed(const uint8_t* e, int32_t part) const {
    const part_params& p = params->parts[size_t(part)];
    const int32_t z = e[11] & 0x3F;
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
    if (has_lfo_delay_or_fade(e) || e[9] >= 2) return 0;
    int32_t code = rom.u8(pitch_depth_codes + rom.u8(pitch_depth_curve + std::min<int32_t>(e[14], 63)));
    const int32_t w = params->parts[size_t(part)].bytes[part_vibrato_depth] & 0x7F;
    const bool xg = params->system.xg_mode != 0;
    if (w == 64 || (!xg && w <= 63)) return code;
    const int32_t curve = xg ? vibrato_depth_curve_table().xg[size_t(w)] : vibrato_depth_curve_table().gs[size_t(w)];
    const bool smaller = depth_code_value(curve) < depth_code_value(code);
    if ((w < 64 && smaller) || (w > 64 && !smaller)) code = curve;
    return code;
}

int32_t engine_core::pitch_envelope_start_rate(const uint8_t* e, int32_t part, int32_t sounding_key) const {
    const part_params& p = params->parts[size_t(part)];
    int32_t d = e[26];
    const int32_t pa = p.bytes[part_pitch_eg_attack];
    if (pa > 64) d = std::min<int32_t>(rom.u8(rate_offsets + pa), d);
    if (pa < 64) d = std::min((65 - pa) / 2 + d, 63);
    d += (64 - p.bytes[part_eg_attack]) >> 2;
    d = std::clamp(d, 0, 63);
    if (e[24] != 64) d = std::clamp(d + ((e[24] - 64) * (sounding_key - e[25])) / 16, 0, 63);
    return d;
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
        g = std::min(33 - a / 4, g);
    }
    int32_t j = e[75];
    const int32_t d = p.bytes[part_eg_decay];
    if (d > 63) j -= ((7 * std::min(d, 127) + 65088) / 16) & 0xFFF;
    if (d < 64) j += (67 - d) / 4;
    const int32_t attack_code = h == 0 ? rom.u8(attack_codes + 8) : rom.u8(attack_codes + std::min(2 * h, 126));
    image.set(attack_reg, uint16_t(attack_code << 8 | (h == 63 ? 0 : 0x7E)));
    const int32_t decay1 = std::min(t + g, 63) < 1 ? 1 : std::min(t + g, 63);
    image.set(decay1_reg, uint16_t(rom.u8(decay_codes + 2 * decay1) << 8 | ((254 - 2 * e[77]) & 0xFE)));
    const int32_t decay2 = std::clamp(t + j, 0, 63);
    image.set(decay2_reg, uint16_t(rom.u8(decay_codes + 2 * decay2) << 8 | ((254 - 2 * e[78]) & 0xFE)));
}

void engine_core::build_zone_registers(register_image& image, const uint8_t* e, const uint8_t* z) const {
    const bool swapped = (z[8] & 0x80) != 0;
    const int64_t start_offset = e[79] * 128 + e[80];
    const uint32_t start = uint32_t(std::max<int64_t>((uint32_t(z[4]) << 24 | triple(z + (swapped ? 9 : 5))) - start_offset, 0));
    const uint32_t other = triple(z + (swapped ? 5 : 9));
    image.set(start_offset_hi_reg, uint16_t(start >> 16));
    image.set(start_offset_lo_reg, uint16_t(start));
    image.set(loop_length_hi_reg, uint16_t(z[8] << 8 | other >> 16));
    image.set(loop_length_lo_reg, uint16_t(other));
    image.set(wave_address_hi_reg, uint16_t(z[12] << 8 | z[13]));
    image.set(wave_address_lo_reg, uint16_t(z[14] << 8 | z[15]));
}

void engine_core::build_element_registers(int32_t voice, register_image& image) const {
    const voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    image = register_image{};
    if (v.key_zone == nullptr) return;
    const int32_t part = v.part;
    const part_params& p = params->parts[size_t(part)];
    const int32_t k = v.received_key, velocity = v.velocity_after_sense;
    image.set(lp_freq_reg,
              filter_cutoff_register(e, k, velocity, true, p.bytes[part_eg_attack], soft_velocity(part, velocity)));
    image.set(hp_freq_reg, (e[82] & 0x80) != 0 ? 0x87FF : uint16_t(e[82] * 16 + 0x8000));
    image.set(lp_damping_reg, uint16_t((std::max(e[35] - resonance_velocity_term(e, velocity), 0) & 0x3E) << 10));
    image.set(lfo_amp_depth_reg, uint16_t(0xFA00 + (has_lfo_delay_or_fade(e) ? 0 : 2 * (e[16] & 0x3F))));
    build_amplitude_registers(image, e, part, k);
    image.set(release_reg, uint16_t(voice_total_level(voice, part) & 0xFF));
    image.set(lfo_reg, uint16_t((e[9] != 0 ? 0x4000 : 0) + element_lfo_speed(e, part) * 256 +
                                element_pitch_depth_code(e, part)));
    const int64_t pair = glide_rate_pairs + 2 * pitch_envelope_start_rate(e, part, v.key);
    const bool instant = rom.u8(pair) == 0 && rom.u8(pair + 1) == 127;
    image.set(glide_rate_reg, uint16_t(rom.u8(pair + 1) << 8));
    image.set(glide_target_reg, pitch_envelope_value(e, instant ? e[31] : e[30], velocity));
    image.set(pitch_reg, voice_pitch_value(voice));
    build_zone_registers(image, e, v.key_zone);
    for (int32_t i = 0; i < 6; ++i) image.set(18 + i, neutral_eq_words[i]);
    const int32_t code = e[69];
    const int32_t pan = std::min<int32_t>(
        code == 15 ? rom.u8(element_pan_keys + (k & 0x7F)) : rom.u8(element_pan_codes + (code & 15)), 127);
    const int32_t offset = rom.u8(element_pan_offset);
    image.set(pan_reg, uint16_t(std::min(rom.u8(element_pan_left + pan) + offset, 255) << 8 |
                                std::min(rom.u8(element_pan_right - pan) + offset, 255)));
    const int32_t d = rom.u8(send_base_table + pan) - rom.u8(send_base_table + 64);
    image.set(send01_reg, uint16_t(0x1800 + 43 + std::clamp(d, -43, 212)));
    image.set(send23_reg, 0xFFFF);
    for (int32_t i = 0; i < 3; ++i) image.set(output_select_regs + i, normal_output_words[i]);
}

int32_t engine_core::soft_velocity(int32_t part, int32_t velocity) const {
    return parts[size_t(part)].soft_pedal != 0 ? std::max(velocity - 32, 0) : velocity;
}

void engine_core::set_part_eq_registers(register_image& image, int32_t part) const {
    const part_params& p = params->parts[size_t(part)];
    const int32_t bf = p.bytes[part_bass_frequency], tf = p.bytes[part_treble_frequency];
    const int32_t bass = bf < 4 ? 0 : (std::min(bf, 40) - 4) * 96 + (std::min<int32_t>(p.bytes[part_bass_gain], 127) / 4) * 3;
    const int32_t treble =
        tf < 28 ? 0 : (std::min(tf, 58) - 28) * 96 + (std::min<int32_t>(p.bytes[part_treble_gain], 127) / 4) * 3;
    for (int32_t i = 0; i < 3; ++i) {
        image.set(18 + i, rom.u16(bass_coefficients + 2 * (bass + i)));
        image.set(21 + i, rom.u16(treble_coefficients + 2 * (treble + i)));
    }
}

void engine_core::finish_voice_registers(int32_t voice, register_image& image) {
    voice_slot& v = voices[size_t(voice)];
    const uint8_t* e = v.element;
    const int32_t part = v.part;
    const part_params& p = params->parts[size_t(part)];
    const int32_t velocity = v.velocity_after_sense;
    set_part_eq_registers(image, part);
    if (p.bytes[part_pan] != 0) {
        v.pan = -1;
        if (v.key_zone != nullptr) image.set(pan_reg, pan_register_value(voice, part));
    }
    v.send_base = {image.reg[send01_reg], image.reg[send23_reg]};
    v.filter_base_register = image.reg[lp_freq_reg];
    v.last_lfo_register = image.reg[lfo_reg];
    image.set(lfo_reg, lfo_register_value(v.last_lfo_register, part, v.received_key));
    image.set(lp_freq_reg, cutoff_register_value(v.filter_base_register, part, e, velocity,
                                                 cutoff_mod_sum(part, v.received_key)));
    const int32_t r = resonance_term(part, e, velocity);
    image.set(lp_damping_reg, uint16_t((image.reg[lp_damping_reg] & 0x7FF) | (std::max(r, 0) & ~1) << 10));
    const int32_t h = p.bytes[part_byte::high_pass_offset];
    const int32_t hp = e[82] * 16 + 24 * (h - 64);
    image.set(hp_freq_reg, uint16_t(0x8000 | std::clamp(hp, 0, 2047)));
    image.set(send01_reg, send_register_value(voice, part, 0, v.send_base[0]));
    image.set(send23_reg, send_register_value(voice, part, 1, v.send_base[1]));
}

void engine_core::write_register_image(int32_t voice, const register_image& image) const {
    for (int32_t r = 0; r < tg_register_count; ++r) {
        if ((image.mask >> r & 1) != 0) tg.write_voice_register(voice, r, image.reg[size_t(r)]);
    }
}

}  // namespace smu2000
