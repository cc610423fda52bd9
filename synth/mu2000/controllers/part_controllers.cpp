/*
 * Applies controller and part parameter changes to voices that already exist. The controller
 * handler stores pedal and portamento values in the part's control record, then either walks the
 * part's voices to recompute their registers or ends notes. A voice with state 1 still sounds as a
 * held note; one with state 0 and released set is in its release, and only its release register is
 * rewritten. Pedal marks on the voices decide which notes end when a pedal goes up, so a mark is
 * cleared before the note is ended.
 */
#include "synth/mu2000/controllers/part_controllers.hpp"

#include <algorithm>

#include "synth/mu2000/engine/native_engine.hpp"

namespace smu2000 {
namespace {

// ROM table of release codes with a stride of two bytes, indexed by a rate from 0 to 63.
constexpr int64_t decay_codes = 0x1F4E38;
constexpr size_t part_eg_attack = 0x1A;
constexpr size_t part_eg_decay = 0x1B;
constexpr size_t part_vibrato_rate = 0x15;
// These two bytes of a part hold controller numbers, not depths; assignable_controller compares
// incoming numbers with them.
constexpr size_t ac1_number = 0x59;
constexpr size_t ac2_number = 0x60;

// Controller numbers that rewrite every voice of the part.
bool refreshes_voices(uint8_t n) {
    switch (n) {
        case 1:
        case 7:
        case 10:
        case 11:
        case 71:
        case 72:
        case 73:
        case 74:
        case 75:
        case 91:
        case 93:
            return true;
        default:
            return false;
    }
}

// Numbers the handler leaves to the assignable controllers: those without a meaning of their own.
bool assignable(uint8_t n) {
    switch (n) {
        case 1:
        case 5:
        case 6:
        case 7:
        case 10:
        case 11:
        case 64:
        case 65:
        case 66:
        case 67:
        case 71:
        case 72:
        case 73:
        case 74:
        case 75:
        case 84:
        case 91:
        case 93:
        case 94:
        case 98:
        case 99:
        case 100:
        case 101:
            return false;
        default:
            // From 120 up only 122 passes, because the other channel mode numbers have cases of
            // their own in the controller handler.
            return n < 120 || n == 122;
    }
}

}  // namespace

bool is_controller_depth_param(uint32_t address) {
    // The gaps at 0x59 and 0x60 are the two assigned controller numbers; changing a number alone
    // does not rewrite the modulation.
    return (address >= 0x1D && address <= 0x28) || (address >= 0x4D && address <= 0x58) ||
           (address >= 0x5A && address <= 0x5F) || (address >= 0x61 && address <= 0x66);
}

bool engine_core::part_feeds_insertion(int32_t part) const {
    return insertion_routing_word(part) != 0;
}

void engine_core::controller(int32_t part, uint8_t n, uint8_t v) {
    if (part < 0 || part >= part_count) return;
    part_control& c = parts[size_t(part)];
    // Numbers 1 and 73 need more than the general voice refresh, so their extra walk runs before
    // the early return below.
    if (n == 1) refresh_part_modulation(part);
    if (n == 73) refresh_voice_eg_rates(part);
    if (refreshes_voices(n)) {
        refresh_part_voices(part);
        return;
    }
    switch (n) {
        case 5:
            c.portamento_time = v;
            return;
        case 84:
            c.portamento_source_key = v & 0x7F;
            return;
        case 65:
            c.portamento_switch = v >= 64 ? 1 : 0;
            return;
        case 64: {
            // Only the step from up to down switches releasing voices to the slower rate; repeated
            // values of 64 or more do not write the registers again.
            const bool was = c.hold != 0;
            c.hold = v >= 64 ? 1 : 0;
            if (!c.hold) refresh_hold(part);
            if (c.hold && !was) refresh_part_filter_release(part);
            return;
        }
        case 66:
            c.sostenuto = v >= 64 ? 1 : 0;
            if (!c.sostenuto) {
                release_sostenuto(part);
            } else {
                // Only voices with state 1 at this moment are marked, so notes played later are
                // not caught by this press.
                for (voice_slot& s : voices) {
                    if (s.part == part && s.state == 1) s.held_by_sostenuto = 1;
                }
            }
            return;
        case 67:
            c.soft_pedal = v >= 64 ? 1 : 0;
            return;
        case 120:
            release_part_voices(part, true);
            return;
        case 121:
            // 8192 is the centre of the 14-bit bend range. The fields are reset before the
            // refreshes, and -1 means no portamento source key, a value controller 84 cannot set.
            c.pitch_bend = 8192;
            c.portamento_switch = 0;
            c.hold = 0;
            c.sostenuto = 0;
            c.portamento_source_key = -1;
            refresh_hold(part);
            release_sostenuto(part);
            refresh_part_pitch(part);
            refresh_part_voices(part);
            return;
        case 123:
        case 124:
        case 125:
            release_part_voices(part, false);
            return;
        case 126:
        case 127:
            c.mono = n == 126 ? 1 : 0;
            release_part_voices(part, true);
            return;
        default:
            // Numbers such as 94 or 98 to 101 also arrive here and are dropped by the test.
            if (assignable(n)) assignable_controller(part, n, v);
            return;
    }
}

void engine_core::assignable_controller(int32_t part, uint8_t n, uint8_t v) {
    const part_params& p = params->parts[size_t(part)];
    part_control& c = parts[size_t(part)];
    // The two numbers are tested independently, so one controller assigned to both updates both
    // values.
    if (n == p.bytes[ac1_number]) {
        c.ac1 = v & 0x7F;
        refresh_part_modulation(part);
    }
    if (n == p.bytes[ac2_number]) {
        c.ac2 = v & 0x7F;
        refresh_part_modulation(part);
    }
}

void engine_core::part_param_changed(int32_t part, uint32_t address, uint8_t) {
    if (part < 0 || part >= part_count) return;
    if (address == part_eg_attack) refresh_voice_eg_rates(part);
    if (address == part_vibrato_rate) for_each_part_voice(part, [this](int32_t v) { refresh_voice_lfo_rate(v); });
    if (is_controller_depth_param(address)) {
        refresh_part_modulation(part);
        for_each_part_voice(part, [this](int32_t v) { refresh_voice_lfo_register(v); });
    }
}

void engine_core::refresh_part_voices(int32_t part) {
    // Looked up once, since the routing is the same for the whole part.
    const bool insertion = part_feeds_insertion(part);
    for_each_part_voice(part, [this, insertion](int32_t v) { refresh_voice(v, insertion); });
}

void engine_core::refresh_part_modulation(int32_t part) {
    for_each_part_voice(part, [this](int32_t v) { refresh_voice_filter_lfo_depth(v); });
    // Pitch is only flagged for a later refresh, while the other three are refreshed at once;
    // refresh_part_pitch is the direct way.
    flag_part_pitch_refresh(part);
    for_each_part_voice(part, [this](int32_t v) { refresh_voice_level(v); });
    for_each_part_voice(part, [this](int32_t v) { refresh_voice_amp_lfo_depth(v); });
}

void engine_core::refresh_part_pitch(int32_t part) {
    for_each_part_voice(part, [this](int32_t v) { refresh_voice_pitch(v); });
}

void engine_core::end_note_of(int32_t part, int32_t key) {
    for (int32_t j = 0; j < voice_count; ++j) {
        voice_slot& w = voices[size_t(j)];
        // Matches the key as received, so all voices of a layered note end together.
        if (w.part != part || w.state != 1 || w.received_key != key) continue;
        if (w.keyed) {
            release_voice(j);
        } else {
            // A voice that is not keyed yet cannot be released, so the request is left on it.
            w.release_pending = 1;
        }
    }
}

void engine_core::refresh_hold(int32_t part) {
    for (int32_t i = 0; i < voice_count; ++i) {
        voice_slot& v = voices[size_t(i)];
        if (v.part != part) continue;
        // Notes the pedal kept alive end now; voices already releasing at the slower hold rate get
        // their normal release value back.
        if (v.state == 1 && v.held_by_hold) {
            v.held_by_hold = 0;
            end_note_of(part, v.received_key);
        } else if (v.state == 0 && v.released && v.hold_release && v.element != nullptr) {
            v.hold_release = 0;
            tg.write_voice_register(i, release_reg, release_register_value(i, part, v.received_key));
        }
    }
}

// While hold 1 is down, voices already releasing go on at the slower decay-2 rate.
void engine_core::refresh_part_filter_release(int32_t part) {
    const int32_t t = params->parts[size_t(part)].bytes[part_eg_decay];
    for (int32_t i = 0; i < voice_count; ++i) {
        voice_slot& v = voices[size_t(i)];
        if (v.part != part || v.state != 0 || !v.released || v.forced_release || v.element == nullptr) continue;
        v.hold_release = 1;
        const uint8_t* e = v.element;
        int32_t rate = e[75];
        // A setting of 64 changes nothing. At 100 the rate falls by 7 * 36 / 16 = 15; at 60 it
        // rises by (67 - 60) / 4 = 1, the 67 making the division round up.
        if (t > 64) rate -= (7 * (std::min(t, 127) - 64)) / 16;
        if (t < 64) rate += (67 - t) / 4;
        // Key scaling, with 64 as neutral: 12 keys above e[71] and e[70] = 72 give 12 * 8 * 16 /
        // 256 = 6.
        rate += ((v.received_key - e[71]) * (e[70] - 64) * 16) / 256;
        const int32_t code = rom.u8(decay_codes + 2 * std::clamp(rate, 0, 63));
        // Level in the low byte, rate code above it, bit 15 set: level 0x20 and code 0x15 give
        // 0x9520.
        tg.write_voice_register(i, release_reg, uint16_t((voice_total_level(i, part) & 0xFF) | code << 8 | 0x8000));
    }
}

void engine_core::release_sostenuto(int32_t part) {
    for (voice_slot& v : voices) {
        if (v.part != part || !v.held_by_sostenuto) continue;
        v.held_by_sostenuto = 0;
        if (v.state == 1) note_off(part, v.received_key);
    }
}

void native_engine::mute_parts(uint64_t mask, uint8_t ad_bits) {
    // Only parts that become muted are walked: with 0b0011 muted and a mask of 0b0110, that is
    // part 2 alone.
    const uint64_t newly = mask & ~muted_parts;
    for (int32_t p = 0; p < part_count; ++p) {
        if (((newly >> p) & 1) == 0) continue;
        for (int32_t i = 0; i < voice_count; ++i) {
            voice_slot& v = core.voices[size_t(i)];
            if (v.part != p) continue;
            const bool sounding = v.state == 1;
            if (!sounding && !v.released) continue;
            // Set first, so that refresh_part_filter_release skips the voice; without the pedal
            // marks, a later pedal release does not end the note again.
            v.forced_release = 1;
            v.held_by_hold = 0;
            v.held_by_sostenuto = 0;
            if (!sounding && v.element != nullptr) {
                tg.write_register(i, release_reg, core.release_register_value(i, p, v.received_key));
            }
            if (sounding) core.end_note_of(p, v.received_key);
        }
    }
    muted_parts = mask;
    ad_mute_mask = ad_bits;
    update_ad_gains();
}

}  // namespace smu2000
