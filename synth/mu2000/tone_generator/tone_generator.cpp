/*
 * Turns 16-bit register writes into the values that rendering uses, and resets a voice's running
 * state at key-on. Registers below 12 convert on their own; later ones keep their raw word in the
 * voice's shadow, from which write_shadowed re-derives the whole group, and from the pan on the
 * send list is then rebuilt. Besides the voice, writes update shared marks: active voices,
 * compressed waves, changed sends and changed render classes. Key-on copies the start offset,
 * attack level and glide target as they stand, so they have to be written before it.
 */
#include "synth/mu2000/tone_generator/tone_generator.hpp"

#include <bit>
#include <cmath>

#include "synth/mu2000/tone_generator/frame_passes_wide.hpp"

namespace smu2000 {
namespace {

constexpr int32_t shadow_base = start_offset_hi_reg;

int32_t sext14(int32_t v) {
    // Keeps 14 bits as two's complement: 0x3FFF gives -1, 0x2000 gives -8192 and 0x1FFF stays
    // 8191. The top two bits are ignored.
    return ((v & 0x3FFF) ^ 0x2000) - 0x2000;
}

float filter_frequency(uint16_t v) {
    // A low byte of 255 at shift 0 gives 512 and a byte of 0 at shift 1 gives 514, so the result
    // keeps rising across shifts. It runs from 257/65536, the voice's default, to 1.0 at 0x7FF.
    return float(((v & 0xFF) + 257) << ((v >> 8) & 7)) * 0x1p-16f;
}

float damping(uint16_t v) {
    const int32_t u = (v >> 11) + 4;
    // Eight steps of the top five bits halve the result. Word 0 gives u = 4 and 12 x 16 / 128 =
    // 1.5, the voice's default; 0xF800 gives u = 35 and 13 / 128.
    return float(16 - (u & 7)) * std::ldexp(1.0f, 4 - (u >> 3)) / 128.0f;
}

// Mode 1 needs its exact triple, the other modes three equal words. Anything else is mode 0, for
// which recompute_voice adds no sends.
int32_t output_mode_of(int32_t w27, int32_t w28, int32_t w29) {
    if (w27 == 0x4D00 && w28 == 0x4800 && w29 == 0x4400) return 1;
    if (w27 != w28 || w28 != w29) return 0;
    switch (w27) {
        case 0x4000:
            return 2;
        case 0x1000:
            return 3;
        case 1:
            return 4;
        case 2:
            return 5;
        case 4:
            return 6;
        default:
            return 0;
    }
}

std::array<uint16_t, 1024> make_pitch_exp_table() {
    std::array<uint16_t, 1024> t{};
    for (int32_t i = 0; i < 1024; ++i) t[size_t(i)] = static_cast<uint16_t>(std::floor(std::exp2(i / 1024.0) * 4096.0));
    return t;
}

// Filled during static initialisation, so a static object in another source file must not rely on
// it while being constructed.
const std::array<uint16_t, 1024> pitch_exp = make_pitch_exp_table();

// The voice's direct view found again for its address, format and direction: on each write that moves its wave and
// on each attach of wave memory, so that the reads find it ready.
void find_direct_wave(tg_voice& v, const wave_memory& memory) {
    v.direct = memory.direct(v.loop_address, v.wave_format, v.reverse != 0);
}

}  // namespace

const std::array<uint16_t, 1024>& pitch_exp_table() {
    return pitch_exp;
}

tone_generator::tone_generator() : wide_passes_(frame_passes_wide_supported()) {
    for (int32_t v = 0; v < tg_voice_count; ++v) recompute_voice(v);
}

void tone_generator::attach_wave_memory(std::span<const uint8_t> base, std::span<const uint8_t> extra) {
    // The memory is attached first because the views below are looked up in it.
    memory_.attach(base, extra);
    for (tg_voice& v : voices_) find_direct_wave(v, memory_);
}

// voice is not range-checked and must be 0 to 127.
void tone_generator::write_register(int32_t voice, int32_t reg, uint16_t value) {
    tg_voice& v = voices_[size_t(voice)];
    // Registers 3 to 17 (LFO, envelope, glide, pitch, loop and wave) shape a voice's plan; the filter's, the
    // sections', the pan's, the sends' and the outputs' do not, and leave a steady voice steady.
    if (reg >= lfo_amp_depth_reg && reg <= wave_address_lo_reg) v.steady = 0;
    switch (reg) {
        case lp_freq_reg:
            v.lp_freq = filter_frequency(value);
            break;
        case hp_freq_reg:
            v.hp_freq = filter_frequency(value);
            // Tests the same 11 bits that filter_frequency reads: with all of them zero the
            // frequency is still 257/65536, so a separate flag has to switch the filter off.
            v.hp_enabled = (value & 0x7FF) != 0;
            note_render_class(v);
            break;
        case lp_damping_reg:
            v.lp_damping = damping(value);
            break;
        case lfo_amp_depth_reg:
            v.lfo_amp_depth = value & 0x7F;
            break;
        case attack_reg:
            v.attack_rate = value >> 8;
            v.attack_level = value & 0xFF;
            break;
        case decay1_reg:
        case decay2_reg:
            v.decay_rate[size_t(reg - decay1_reg)] = value >> 8;
            // Scaled to the envelope's 14-bit range: 255 becomes 16320, just short of eg_silent.
            // The attack level stays raw here and is scaled at key-on.
            v.decay_level[size_t(reg - decay1_reg)] = (value & 0xFF) * 64;
            break;
        case release_reg:
            v.release_rate = (value >> 8) & 0x7F;
            v.total_level = value & 0xFF;
            v.key_off = value >> 15;
            // Key-off enters stage 3 at once. A write with the bit clear leaves the stage alone;
            // going back to stage 0 takes a key-on.
            if (v.key_off) v.eg_stage = 3;
            break;
        case lfo_reg:
            v.lfo_wave = value >> 14;
            v.lfo_rate = (value >> 8) & 0x3F;
            v.lfo_pitch_wide = (value >> 7) & 1;
            v.lfo_pitch_depth = value & 0x7F;
            break;
        case glide_rate_reg:
            v.glide_rate = (value >> 8) & 0x7F;
            break;
        case glide_target_reg:
            v.glide_target = sext14(value);
            // Marks the voice active without a key-on, since its glide value still differs from
            // the target and voice_register_settled reports false until they meet.
            if (v.glide_target != v.glide_value) active_mask_[size_t(voice / 64)] |= uint64_t{1} << (voice % 64);
            break;
        case pitch_reg:
            v.pitch = sext14(value);
            break;
        default:
            if (reg < shadow_base || reg >= tg_register_count) return;
            // Section coefficients are signed, so 0xE000 is kept as -8192; the other words stay
            // unsigned so that shifts and masks pick out their fields without sign bits.
            v.shadow[size_t(reg - shadow_base)] = reg >= 18 && reg <= 23 ? int32_t(int16_t(value)) : int32_t(value);
            write_shadowed(v, reg);
            if (reg == wave_address_hi_reg || reg == wave_address_lo_reg) note_wave_format(voice);
            // Runs after write_shadowed, which has just refreshed the attenuations and output mode
            // it reads.
            if (reg >= pan_reg) recompute_voice(voice);
            break;
    }
}

void tone_generator::note_wave_format(int32_t voice) {
    const uint64_t bit = uint64_t{1} << (voice % 64);
    uint64_t& mask = compressed_mask_[size_t(voice / 64)];
    mask = voices_[size_t(voice)].wave_format == 3 ? mask | bit : mask & ~bit;
}

// Registers whose conversion combines several words re-derive the whole group from the shadows.
void tone_generator::write_shadowed(tg_voice& v, int32_t reg) {
    const auto r = [&v](int32_t n) { return v.shadow[size_t(n - shadow_base)]; };
    switch (reg) {
        case start_offset_hi_reg:
        case start_offset_lo_reg:
            v.start_offset = (r(12) & 0xFF) << 16 | r(13);
            v.loop_fraction = (r(12) >> 8) & 0x3F;
            v.one_shot = (r(12) >> 14) & 1;
            break;
        case loop_length_hi_reg:
        case loop_length_lo_reg:
            v.loop_length = (r(14) & 0xFF) << 16 | r(15);
            // A signed seven-bit field: doubling puts its sign in bit 7 of a byte, and the shift
            // back keeps it. 0x7F gives -1 and 0x40 gives -64.
            v.loop_tuning = int32_t(int8_t(uint8_t(((r(14) >> 8) & 0x7F) << 1))) >> 1;
            v.reverse = uint8_t(r(14) >> 15);
            find_direct_wave(v, memory_);
            break;
        case wave_address_hi_reg:
        case wave_address_lo_reg:
            v.loop_address = (r(16) & 0x1FF) << 16 | r(17);
            v.predictor = (r(16) >> 9) & 3;
            v.decode_shift = (r(16) >> 11) & 7;
            v.wave_format = r(16) >> 14;
            // Writing either address half moves the decoder's index to four past the current
            // position, where key-on puts it one past.
            v.decode_index = v.position + 4;
            find_direct_wave(v, memory_);
            break;
        case 18:
        case 19:
        case 20:
            write_section(v, 0);
            break;
        case 21:
        case 22:
        case 23:
            write_section(v, 1);
            break;
        case pan_reg:
        case send01_reg:
        case send23_reg:
            v.pan_att = {r(24) >> 8, r(24) & 0xFF};
            v.send_att = {r(25) >> 8, r(25) & 0xFF, r(26) >> 8, r(26) & 0xFF};
            break;
        default:
            // Reached for registers 27 to 29. They arrive one at a time, so a change from one mode
            // to another passes through mode 0 until the last word matches.
            v.output_mode = output_mode_of(r(27), r(28), r(29));
            break;
    }
}

// The two sections take a1 and b1 in opposite register order; a0 is the last register of each.
void tone_generator::write_section(tg_voice& v, int32_t section) {
    const auto r = [&v](int32_t n) { return v.shadow[size_t(n - shadow_base)]; };
    const int32_t a0 = section == 0 ? r(20) : r(23);
    const int32_t a1 = section == 0 ? r(18) : r(22);
    const int32_t b1 = section == 0 ? r(19) : r(21);
    const auto s = size_t(section);
    // An a0 of 0x2000 is 1.0; with a1 = 0x0400 and b1 = 0xFC00 (-1024) the section counts as an
    // identity and gets exact pass-through coefficients. Shadows start at zero, so a section's
    // first write leaves a0 at 0 until its own register is written.
    v.section_identity[s] = a0 == 0x2000 && a1 == -b1;
    v.section_a0[s] = v.section_identity[s] ? 1.0f : float(a0) / 8192.0f;
    v.section_a1[s] = v.section_identity[s] ? 0.0f : float(a1) / 8192.0f;
    v.section_b1[s] = v.section_identity[s] ? 0.0f : float(b1) / 8192.0f;
    note_render_class(v);
}

void tone_generator::note_render_class(tg_voice& v) {
    const auto c = uint8_t(render_class(v));
    // Leaving early when the class is unchanged avoids having the class lists marked stale for
    // nothing.
    if (c == v.render_class) return;
    v.render_class = c;
    classes_changed_ = 1;
}

void tone_generator::recompute_voice(int32_t voice) {
    tg_voice& v = voices_[size_t(voice)];
    sends_changed_[size_t(voice / 64)] |= uint64_t{1} << (voice % 64);
    v.send_count = 0;
    const auto add = [&v](int32_t bus, int32_t side, int32_t l) {
        // Attenuations add up, and a sum of 255 or more drops the send: 200 + 54 is kept, 200 + 55
        // is not. A pan or send of 255 therefore mutes on its own.
        if (l > 254) return;
        v.sends[size_t(v.send_count++)] = {uint8_t(2 * bus + side), attenuation_gain(l)};
    };
    if (v.output_mode == 1) {
        // Four buses by two sides give at most eight entries, exactly what sends holds.
        for (int32_t b = 0; b < 4; ++b) {
            add(b, 0, v.send_att[size_t(b)] + v.pan_att[0]);
            add(b, 1, v.send_att[size_t(b)] + v.pan_att[1]);
        }
    } else if (v.output_mode >= 2) {
        // Modes 2 to 6 feed buses 3 to 7, one each, using the fourth send's attenuation alone.
        add(v.output_mode + 1, 0, v.send_att[3] + v.pan_att[0]);
        add(v.output_mode + 1, 1, v.send_att[3] + v.pan_att[1]);
    }
}

void tone_generator::key_on_voices(int32_t group, uint64_t mask) {
    for (uint64_t bits = mask; bits != 0; bits &= bits - 1) {
        const int32_t voice = (group & 1) * 64 + std::countr_zero(bits);
        tg_voice& v = voices_[size_t(voice)];
        // Starts one sample before the start offset, counted back from the loop start at 0: an
        // offset of 100 gives position -101 and decode index -100.
        v.position = -int64_t(v.start_offset) - 1;
        v.fraction = 0;
        v.first_pass = 1;
        v.in_loop = 0;
        v.ended = 0;
        v.decode_prev = v.decode_pred = v.decode_residue = 0;
        v.decode_index = -int64_t(v.start_offset);
        v.decode_history = {};
        v.lp_low = v.lp_band = v.hp_low = v.hp_band = 0.0f;
        v.section_x1 = {};
        v.section_y1 = {};
        // An attack level of 0 starts at 0x2000 rather than at 0; others are scaled by 64, so 0x40
        // starts at 4096.
        v.eg_level = v.attack_level == 0 ? 0x2000 : v.attack_level * 64;
        v.eg_stage = 0;
        v.lfo_phase = 0;
        v.steady = 0;
        // The glide value jumps to its target, so a note glides only if a different target is
        // written after key-on.
        v.glide_value = v.glide_target;
        active_mask_[size_t(group & 1)] |= uint64_t{1} << (voice % 64);
    }
}

bool tone_generator::voice_register_settled(int32_t voice) const {
    return voices_[size_t(voice)].glide_value == voices_[size_t(voice)].glide_target;
}

bool tone_generator::voice_active(int32_t voice) const {
    const tg_voice& v = voices_[size_t(voice)];
    // Silence alone is not enough: a voice at eg_silent in an earlier stage still counts as
    // active.
    return !(v.eg_level == eg_silent && v.eg_stage == 3);
}

bool tone_generator::voice_not_decayed(int32_t voice) const {
    const tg_voice& v = voices_[size_t(voice)];
    // Lower levels are louder. Stage 0 counts whatever the level, because key-on can itself start
    // at 0x2000 or above.
    return v.eg_stage == 0 || v.eg_level < 0x2000;
}

int32_t tone_generator::voice_level(int32_t voice) const {
    return voices_[size_t(voice)].eg_level;
}

}  // namespace smu2000
