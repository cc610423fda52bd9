#include "synth/mu2000/notes/voice_values.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {
namespace {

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

}  // namespace

controller_inputs engine_core::controller_inputs_of(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const part_control& c = parts[size_t(part)];
    return {p.bytes[part_byte::modulation_wheel], c.channel_pressure, c.ac1, c.ac2,
            key >= 36 && key <= 97 ? int32_t(poly_pressure[size_t(part)][size_t(key)]) : 0, c.pitch_bend};
}

int32_t engine_core::lfo_pitch_depth_sum(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    return ((in.wheel * p.bytes[wheel_lfo_pitch]) >> 7) + pressure_lfo_pitch_sum(part, key) +
           p.bytes[bend_lfo_pitch] * std::abs(in.bend / 64 - 128) / 128;
}

// The pressure and assignable-controller share of the LFO pitch depth (the first row without wheel and bend).
int32_t engine_core::pressure_lfo_pitch_sum(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    return in.pressure * p.bytes[pressure_lfo_pitch] / 128 + in.ac1 * p.bytes[ac1_lfo_pitch] / 128 +
           in.ac2 * p.bytes[ac2_lfo_pitch] / 128 + in.poly * p.bytes[poly_lfo_pitch] / 128;
}

int32_t engine_core::lfo_filter_depth_sum(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    return in.pressure * p.bytes[pressure_lfo_filter] / 1024 + in.ac1 * p.bytes[ac1_lfo_filter] / 1024 +
           in.ac2 * p.bytes[ac2_lfo_filter] / 1024 + in.wheel * p.bytes[wheel_lfo_filter] / 1024 +
           in.poly * p.bytes[poly_lfo_filter] / 1024 + p.bytes[bend_lfo_filter] * std::abs((in.bend - 8192) / 256) / 256;
}

int32_t engine_core::lfo_amp_depth_sum(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    return p.bytes[wheel_lfo_amp] * in.wheel / 1024 + in.pressure * p.bytes[pressure_lfo_amp] / 1024 +
           in.ac1 * p.bytes[ac1_lfo_amp] / 1024 + in.ac2 * p.bytes[ac2_lfo_amp] / 1024 +
           p.bytes[poly_lfo_amp] * in.poly / 1024 + p.bytes[bend_lfo_amp] * std::abs((in.bend - 8192) / 256) / 256;
}

int32_t engine_core::cutoff_mod_sum(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    const auto term = [&p](int32_t value, size_t control) { return (value * (p.bytes[control] - 64)) >> 2; };
    return term(in.ac1, ac1_cutoff) + term(in.ac2, ac2_cutoff) + term(in.wheel, wheel_cutoff) +
           term(in.pressure, pressure_cutoff) + term(in.poly, poly_cutoff) +
           (((in.bend - 8192) * (p.bytes[bend_cutoff] - 64)) >> 8);
}

int32_t engine_core::pitch_mod_cents(int32_t part, int32_t key) const {
    const part_params& p = params->parts[size_t(part)];
    const controller_inputs in = controller_inputs_of(part, key);
    const auto term = [&p](int32_t value, size_t control) { return (value * (p.bytes[control] - 64) * 51527) >> 16; };
    return term(in.ac1, ac1_pitch) + term(in.ac2, ac2_pitch) + term(in.wheel, wheel_pitch) +
           term(in.pressure, pressure_pitch) + term(in.poly, poly_pitch);
}

uint16_t engine_core::lfo_register_value(uint16_t value, int32_t part, int32_t key) const {
    const int64_t curve = depth_curves + (params->system.xg_mode == 0 ? 128 : 0);
    const auto depth = [&](int32_t x) { return int32_t(rom.u8(depth_codes + rom.u8(curve + std::clamp(x, 0, 127)))); };
    const int32_t m = depth(pressure_lfo_pitch_sum(part, key));
    const int32_t o = depth(lfo_pitch_depth_sum(part, key));
    int32_t r = value & 0xFF;
    if (r == m && m != 0) r = 0;
    return uint16_t((value & 0xFF00) | std::max(o, r));
}

int32_t engine_core::voice_pitch_cents(int32_t voice) const {
    const voice_slot& v = voices[size_t(voice)];
    const part_params& p = params->parts[size_t(v.part)];
    const uint8_t* e = v.element;
    const int32_t bend_raw = parts[size_t(v.part)].pitch_bend;
    int32_t b = bend_raw - 8192;
    if (bend_raw > 8192) b = std::min(((bend_raw - 8192) * 4096) / 4095, 8192);
    const int32_t control = p.bytes[bend_pitch_control];
    const int32_t range = control < 40 ? -2400 : control > 88 ? 2400 : (control - 64) * 100;
    int32_t cents = (b * range) >> 13;
    cents += (p.fine_tune() * 100) / 8192;
    const auto& tune = params->system.master_tune;
    const auto master = int16_t(((tune[1] & 15) << 8 | (tune[2] & 15) << 4 | (tune[3] & 15)) - 1024);
    cents += (master * 26215) / (1 << 18);
    const int32_t s = p.bytes[0x09] * 256 + p.bytes[0x0A] * 16 - 2048;
    const int32_t t = s < 0 ? s * 1625 : s * 1594;
    cents += t >= 0 ? t >> 16 : -((0xFFF0 - t) >> 16);
    const int32_t k = e[0x13] <= 5 ? rom.u8(key_follow + e[0x13]) : 100;
    const int32_t n = v.key, shift = v.key_shift, centre = e[0x14];
    cents += k * (n - shift - centre);
    const int32_t x = e[0x11] + shift + centre + k * (n - shift - centre) / 100 - 64;
    const int32_t clip = std::clamp(x, 0, 127) - x;
    const int32_t root = v.key_zone != nullptr ? v.key_zone[1] : 0;
    cents += 100 * (shift + e[0x11] + centre - root + clip);
    cents += e[0x12] + p.bytes[scale_tuning + size_t(((n % 12) + 12) % 12)];
    if (v.key_zone != nullptr) cents += int8_t(v.key_zone[2]);
    cents += (v.portamento_remaining >> 8) + v.random_pitch_offset + pitch_mod_cents(v.part, v.received_key);
    return cents;
}

uint16_t engine_core::voice_pitch_value(int32_t voice) const {
    const voice_slot& v = voices[size_t(voice)];
    const int64_t cents = voice_pitch_cents(voice);
    const int32_t value = int32_t(((cents * 1024) - 6684672) / 1200) & 0x3FFF;
    return uint16_t(value | (v.key_zone != nullptr && v.key_zone[12] >= 192 ? 0x4000 : 0));
}

}  // namespace smu2000
