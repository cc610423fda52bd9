/*
 * Advances the voices in software as the clock moves: delayed key-ons, timed voice kills, the
 * filter and pitch envelopes, LFO delays and fades, random pitch and portamento. time_step starts
 * due voices first, then handles kills and pitch refreshes, and lets run_voice_work visit the
 * voices that still have something to do. The per-voice steps catch up on missed periods in a
 * loop, keep their progress in the voice_slot and write the resulting registers. They also report
 * the next due time and whether work remains, which decides when run_voice_work next scans the
 * voices.
 */
#include "synth/mu2000/notes/voice_time_step.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/notes/vibrato_depth_curves.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"

namespace smu2000 {
namespace {

// Shared by the LFO delay and fade ticks and the random pitch countdown.
constexpr uint64_t lfo_tick_period = 882;
constexpr int64_t filter_steps = 0x1E5C58;
constexpr int64_t filter_rate_offsets = 0x1E5CD8;
constexpr int64_t pitch_depth_curve = 0x1E63F0;
constexpr int64_t pitch_depth_codes = 0x1E6596;
// One byte past the glide rate pairs used at voice setup, so twice the rate lands on the second
// byte of a pair.
constexpr int64_t glide_rate_codes = 0x1E6C95;
constexpr size_t part_eg_decay_time = 0x1B;

// Clears the lowest set bit on each turn, so voices are visited in ascending order: masks 5 and 1
// give voices 0, 2 and 64.
template <class X_each>
void for_each_voice(const std::array<uint64_t, 2>& mask, X_each each) {
    for (int32_t group = 0; group < 2; ++group) {
        for (uint64_t bits = mask[size_t(group)]; bits != 0; bits &= bits - 1)
            each(group * 64 + std::countr_zero(bits));
    }
}

}  // namespace

bool scheduled_keyon_list::push(const scheduled_keyon& entry) {
    if (count_ == entries_.size()) return false;
    entries_[count_++] = entry;
    return true;
}

// Joins the voices of the due entries into one mask and closes the gaps in place. The entries that
// remain keep their order, and kept never passes i, so no unread entry is overwritten.
std::array<uint64_t, 2> scheduled_keyon_list::take_due(uint64_t now) {
    std::array<uint64_t, 2> mask{};
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
        if (entries_[i].time <= now) {
            mask[0] |= entries_[i].voices[0];
            mask[1] |= entries_[i].voices[1];
        } else {
            entries_[kept++] = entries_[i];
        }
    }
    count_ = kept;
    return mask;
}

// Keys the voices in one write per group of 64 and then settles what was waiting for the key-on.
// In the first loop 0xFFFF means that no glide target is pending.
void engine_core::start_voices(const std::array<uint64_t, 2>& mask) {
    if (mask[0] != 0) tg.key_on_voices(0, mask[0]);
    if (mask[1] != 0) tg.key_on_voices(1, mask[1]);
    for_each_voice(mask, [this](int32_t i) {
        voice_slot& v = voices[size_t(i)];
        if (v.pending_glide_target != 0xFFFF) tg.write_voice_register(i, glide_target_reg, v.pending_glide_target);
        v.pending_glide_target = 0xFFFF;
        v.keyed = 1;
    });
    // A release that arrived before the key-on is carried out now, after the whole mask has been
    // marked as keyed. A voice whose state is no longer 1 just loses the pending flag.
    for_each_voice(mask, [this](int32_t i) {
        voice_slot& v = voices[size_t(i)];
        if (!v.release_pending) return;
        v.release_pending = 0;
        if (v.state == 1) release_voice(i);
    });
}

// A full schedule would leave a voice allocated and never keyed until stolen: it is keyed at once instead.
void engine_core::schedule_keyon(const std::array<uint64_t, 2>& mask, uint64_t time) {
    if (scheduled.push({mask, time})) return;
    ++keyons_issued_early;
    start_voices(mask);
}

void engine_core::time_step(uint64_t now) {
    clock = now;
    const std::array<uint64_t, 2> due = scheduled.take_due(now);
    if (due[0] != 0 || due[1] != 0) start_voices(due);
    // next_kill lets the scan be skipped, so code that sets a kill_time must also bring next_kill
    // down to it. The scan rebuilds it as the smallest time still ahead; a kill_time of 0 means
    // none.
    if (now >= next_kill) {
        next_kill = no_time;
        for (int32_t i = 0; i < voice_count; ++i) {
            voice_slot& v = voices[size_t(i)];
            if (v.kill_time == 0) continue;
            if (v.kill_time > now) {
                next_kill = std::min(next_kill, v.kill_time);
                continue;
            }
            v.kill_time = 0;
            tg.write_voice_register(i, release_reg, uint16_t((voice_total_level(i, v.part) & 0xFF) | 0xF000));
            v.released = 0;
            v.state = 0;
        }
    }
    refresh_due_pitches(now);
    run_voice_work(now);
}

// Does nothing until next_voice_update, so code that gives a voice new work has to set
// voices_need_update and lower that time, as init_voice_lfo does.
void engine_core::run_voice_work(uint64_t now) {
    if (!voices_need_update || now < next_voice_update) return;
    int32_t work = 0;
    uint64_t earliest = no_time;
    for (int32_t i = 0; i < voice_count; ++i) {
        const voice_slot& v = voices[size_t(i)];
        const bool alive = v.state == 0 && alive_released(i);
        if (v.state == 1 || alive) work += random_pitch_step(i, now, earliest);
        if (v.state == 1) {
            step_sounding_voice(i, now, earliest, work);
        } else if (alive) {
            step_released_voice(i, now, earliest, work);
        }
    }
    // Sounding voices count as work, so the passes go on while one sounds; a released voice counts
    // only while its filter, fade or random pitch still moves.
    voices_need_update = work > 0 ? 1 : 0;
    next_voice_update = earliest;
}

// Run for every sounding voice on every pass: inlined into the pass, as is the random pitch step.
[[gnu::always_inline]] inline void engine_core::step_sounding_voice(int32_t i, uint64_t now, uint64_t& earliest,
                                                                    int32_t& work) {
    voice_slot& v = voices[size_t(i)];
    if (v.element != nullptr && v.pitch_envelope_segment < 3) {
        // The due time moves on even when the glide register hasn't settled, so an unfinished
        // glide is looked at again one period later. A segment of 3 ends the loop.
        while (v.pitch_due <= now && keyon_settle_time <= now) {
            if (tg.voice_register_settled(i)) advance_pitch_envelope(i);
            v.pitch_due += voice_tick_period;
            if (v.pitch_envelope_segment >= 3) break;
        }
        if (v.pitch_envelope_segment < 3 && v.pitch_due < earliest) earliest = std::max(v.pitch_due, keyon_settle_time);
    }
    // Most passes find a voice's filter tick not yet due and its LFO not fading: the calls are skipped then.
    if (v.element != nullptr) {
        if (now >= v.filter_due && now >= keyon_settle_time) voice_filter_tick(i, now, true);
        if (v.filter_due < earliest) earliest = std::max(v.filter_due, keyon_settle_time);
    }
    if (v.lfo_due != no_time && (v.lfo_delay_count > 0 || lfo_fading(v))) voice_lfo_fade_tick(i, now, earliest);
    if (v.portamento_remaining != 0 && v.element != nullptr && v.key_zone != nullptr) portamento_step(i, now);
    ++work;
    if (v.portamento_remaining != 0) earliest = std::min(earliest, v.portamento_due);
}

void engine_core::step_released_voice(int32_t i, uint64_t now, uint64_t& earliest, int32_t& work) {
    voice_slot& v = voices[size_t(i)];
    if (v.element != nullptr) {
        // Released voices tick their filter without waiting for keyon_settle_time.
        voice_filter_tick(i, now, false);
        if (v.filter_step != 0 || v.filter_lfo_depth != 0) {
            ++work;
            earliest = std::min(earliest, v.filter_due);
        }
    }
    if (v.lfo_delay_count > 0 || lfo_fading(v)) {
        ++work;
        voice_lfo_fade_tick(i, now, earliest);
    }
}

[[gnu::always_inline]] inline int32_t engine_core::random_pitch_step(int32_t i, uint64_t now, uint64_t& earliest) {
    voice_slot& v = voices[size_t(i)];
    // A countdown of 0 means that the voice doesn't use random pitch.
    if (v.random_countdown == 0 || v.element == nullptr) return 0;
    bool drawn = false;
    while (v.random_pitch_due <= now) {
        if (v.random_countdown <= 1) {
            const int32_t x = int8_t(next_random());
            // The random byte is signed: -50 with a depth of 20 gives 20 * -25 = -500, shifted to
            // -125.
            v.random_pitch_offset = (v.element[14] * (x >> 1)) >> 2;
            // With e[11] at 60 a new value is drawn after four periods; the floor of 1 draws one
            // in each period.
            v.random_countdown = std::max(64 - v.element[11], 1);
            drawn = true;
        } else {
            --v.random_countdown;
        }
        v.random_pitch_due += lfo_tick_period;
    }
    // Draws made while catching up lead to a single write, of the last value.
    if (drawn && v.key_zone != nullptr) tg.write_voice_register(i, pitch_reg, voice_pitch_value(i));
    earliest = std::min(earliest, v.random_pitch_due);
    return 1;
}

// The triangle climbs from 0 to 8192, falls through 0 to -8192 and returns. The other wave climbs
// to 8191, jumps to -8192 at half phase and climbs back to 0. A depth of 32 at the peak gives 32 *
// 8192 / 512 = 512.
int32_t engine_core::filter_lfo_wave_value(const voice_slot& v) const {
    const int32_t p = v.filter_lfo_phase & 0x7FFF;
    int32_t w = 0;
    if (v.filter_lfo_triangle) {
        w = p < 8192 ? p : p < 0x6000 ? 0x4000 - p : p - 32768;
    } else {
        w = (p >= 16384 ? p - 32768 : p) / 2;
    }
    const int32_t scaled = (v.filter_lfo_depth * std::abs(w)) / 512;
    return w < 0 ? -scaled : scaled;
}

void engine_core::write_cutoff(int32_t i) {
    const voice_slot& v = voices[size_t(i)];
    tg.write_voice_register(i, lp_freq_reg,
                            cutoff_register_value(v.filter_base_register, v.part, v.element, v.velocity_after_sense,
                                                  v.filter_lfo_value + cutoff_mod_sum(v.part, v.received_key)));
}

void engine_core::write_filter_register(int32_t i) {
    voice_slot& v = voices[size_t(i)];
    // Same sum and packing as filter_cutoff_register but without its resonance cap: a value of
    // 2304 gives 576, and with a cutoff of 2000 the register is 4624.
    const int32_t base = (v.filter_value >> 2) + std::clamp(element_cutoff_term(v.element, setup_key(v)), 0, 4095);
    v.filter_base_register = base <= 2048 ? 4097 : uint16_t((std::min(base, 4095) & 0x7FF) | 0x1000);
    write_cutoff(i);
}

void engine_core::voice_filter_tick(int32_t i, uint64_t now, bool respect_settle) {
    voice_slot& v = voices[size_t(i)];
    if (now < v.filter_due || (respect_settle && now < keyon_settle_time)) return;
    // Missed periods are replayed one by one, but the cutoff is written once at the end. A step of
    // 0x8000 is a marker and is never added to the value.
    while (v.filter_due <= now) {
        if (v.filter_step != 0) {
            bool reached = v.filter_step == 0x8000;
            if (!reached) {
                v.filter_value += v.filter_step;
                reached = v.filter_step > 0 ? v.filter_value >= v.filter_target : v.filter_value <= v.filter_target;
            }
            if (reached) filter_envelope_step(i);
        }
        if (v.filter_lfo_rate != 0) {
            v.filter_lfo_value = filter_lfo_wave_value(v);
            // The phase stands still while the depth is 0, so a delayed LFO goes on from where it
            // was set up.
            if (v.filter_lfo_depth != 0)
                v.filter_lfo_phase = uint16_t((v.filter_lfo_phase + v.filter_lfo_rate) & 0x7FFF);
        }
        v.filter_due += voice_tick_period;
    }
    write_filter_register(i);
    // A pitch change left pending elsewhere is written along with this filter tick.
    if (v.pitch_refresh_pending && v.key_zone != nullptr) {
        v.pitch_refresh_pending = 0;
        tg.write_voice_register(i, pitch_reg, voice_pitch_value(i));
    }
}

// Ends the current segment and starts the next one that has a level change. The value is first set
// to the target, which removes the overshoot of the last step.
void engine_core::filter_envelope_step(int32_t i) {
    voice_slot& v = voices[size_t(i)];
    const uint8_t* e = v.element;
    v.filter_value = v.filter_target;
    const auto enter = [&](int32_t segment, int32_t level_byte, int32_t rate) {
        v.filter_segment = segment;
        v.filter_target = filter_level_target(e, level_byte, v.filter_velocity);
        const int32_t r = rate + v.filter_rate_offset;
        // Rates above 62 jump to the target at the next tick and rates below 0 use the first step.
        // The sign is then chosen from the direction of travel.
        const int32_t step = r > 62 ? 0x8000 : rom.u16(filter_steps + 2 * std::max(r, 0));
        v.filter_step = step != 0x8000 && v.filter_target < v.filter_value ? -step : step;
    };
    const auto enter_decay2 = [&] {
        // Equal levels leave nothing to decay, so the envelope goes straight to sustain.
        if (e[57] == e[56]) {
            v.filter_segment = 3;
            v.filter_step = 0;
            return;
        }
        const int32_t decay = params->parts[size_t(v.part)].bytes[part_eg_decay_time];
        int32_t rate = e[52];
        if (decay != 64) {
            const int32_t t = rom.u8(filter_rate_offsets + decay);
            rate = decay > 64 ? std::min(rate, t) : std::max(rate, t);
        }
        enter(2, e[57], rate);
    };
    if (v.filter_segment == 0) {
        if (e[56] != e[55]) {
            enter(1, e[56], e[51]);
        } else {
            enter_decay2();
        }
    } else if (v.filter_segment == 1) {
        enter_decay2();
    } else if (v.filter_segment <= 8) {
        ++v.filter_segment;
        v.filter_step = 0;
    } else {
        v.filter_step = 0;
    }
}

bool engine_core::lfo_fading(const voice_slot& v) const {
    return v.fade_position < v.fade_target || (v.vibrato_fade_on && v.vibrato_fade_position < 127);
}

uint16_t engine_core::faded_lfo_register(const voice_slot& v) const {
    const bool xg = params->system.xg_mode != 0;
    const auto code_at = [&](int32_t position) {
        return int32_t(rom.u8(pitch_depth_codes + rom.u8(pitch_depth_curve + std::clamp(position, 0, 127))));
    };
    int32_t a = code_at(v.fade_position);
    int32_t depth = v.vibrato_depth & 0x7F;
    // With xg_mode at 0, depths below 64 act like 64 and don't reduce the element's vibrato.
    if (!xg && depth < 65) depth = 64;
    if (depth < 64) {
        // The reduction is done on the linear value and coded again: 0x94 stands for 160, depth 60
        // takes off 56, and 104 is stored as 0x68. At depth 63 the value 146 becomes 0x92, losing
        // the remainder of the division by eight.
        const int32_t value = depth_code_value(a) + (depth - 64) * 14;
        a = value <= 0 ? 0 : value < 128 ? value : ((value / 8) | 0x80) & 0xFF;
    }
    const vibrato_depth_curves& curves = vibrato_depth_curve_table();
    const int32_t curve = xg ? curves.xg[size_t(depth)] : curves.gs[size_t(depth)];
    int32_t code = a;
    if (curve != 0) {
        const int32_t fade_code = code_at(v.vibrato_fade_position);
        // The part's vibrato is limited by how far its own fade has come, and it replaces the
        // element's depth only when it is the larger.
        const int32_t f = depth_code_value(curve) < depth_code_value(fade_code) ? curve : fade_code;
        if (depth_code_value(f) > depth_code_value(a)) code = f;
    }
    return uint16_t(v.lfo_register_base | code);
}

void engine_core::voice_lfo_fade_tick(int32_t i, uint64_t now, uint64_t& earliest) {
    voice_slot& v = voices[size_t(i)];
    if (v.lfo_due == no_time || (v.lfo_delay_count == 0 && !lfo_fading(v))) return;
    bool moved = false, write_amp = false;
    const int32_t old_position = v.fade_position;
    while (v.lfo_due <= now) {
        v.lfo_due += lfo_tick_period;
        if (v.lfo_delay_count > 0) {
            // When the delay ends with no element fade to follow, the amplitude depth is written
            // now; otherwise it waits for the first fade tick. The pending flag makes sure it goes
            // out once.
            if (--v.lfo_delay_count == 0 && v.fade_position >= v.fade_target && v.amp_depth_pending) {
                write_amp = true;
                v.amp_depth_pending = 0;
            }
            continue;
        }
        if (!lfo_fading(v)) break;
        if (v.amp_depth_pending) {
            write_amp = true;
            v.amp_depth_pending = 0;
        }
        // Restores the filter LFO depth that init_voice_lfo cleared for the delay.
        v.filter_lfo_depth = v.filter_lfo_target;
        v.fade_position = std::min(v.fade_target, v.fade_position + v.fade_step);
        v.vibrato_fade_position = std::min(127, v.vibrato_fade_position + v.vibrato_fade_increment);
        moved = true;
    }
    if (write_amp) {
        const int32_t c = std::clamp(lfo_amp_depth_sum(v.part, v.received_key), 0, 15);
        tg.write_voice_register(i, lfo_amp_depth_reg, uint16_t(0xAA00 + 2 * (std::max(v.amp_depth / 2, c) & 0x3F)));
    }
    if (moved) {
        const uint16_t value = faded_lfo_register(v);
        // The comparison uses the value before controllers, the form kept in last_lfo_register. A
        // moved element fade forces a write even when the code is the same.
        if (value != v.last_lfo_register || v.fade_position != old_position) {
            v.last_lfo_register = value;
            tg.write_voice_register(i, lfo_reg, lfo_register_value(value, v.part, v.received_key));
            // The filter LFO depth may just have come back, so the cutoff is refreshed without
            // waiting for the next filter tick.
            if (v.filter_lfo_rate != 0 && v.element != nullptr) {
                v.filter_lfo_value = filter_lfo_wave_value(v);
                write_cutoff(i);
            }
        }
    }
    if (v.lfo_delay_count > 0 || lfo_fading(v)) earliest = std::min(earliest, v.lfo_due);
}

void engine_core::advance_pitch_envelope(int32_t i) {
    voice_slot& v = voices[size_t(i)];
    const uint8_t* e = v.element;
    // Segment n runs from byte 30 + n to byte 31 + n at the rate in byte 26 + n. Segments with
    // equal ends are skipped, and when none is left the envelope is marked as done.
    for (int32_t n = v.pitch_envelope_segment + 1; n <= 2; ++n) {
        if (e[31 + n] == e[30 + n]) continue;
        v.pitch_envelope_segment = uint8_t(n);
        int32_t rate = e[26 + n];
        // The part's decay time affects the second segment alone. The shift rounds downwards, so
        // 65 takes off one step and 63 adds none.
        if (n == 2) rate += (64 - params->parts[size_t(v.part)].bytes[part_eg_decay_time]) >> 2;
        rate = std::clamp(rate, 0, 63);
        if (e[24] != 64) rate += int8_t((e[24] - 64) * (v.key - e[25]) / 16);
        rate = std::clamp(pitch_rate_velocity_term(e, rate, v.velocity_after_sense), 0, 63);
        tg.write_voice_register(i, glide_rate_reg, uint16_t(rom.u8(glide_rate_codes + 2 * rate) << 8));
        tg.write_voice_register(i, glide_target_reg, pitch_envelope_value(e, e[31 + n], v.velocity_after_sense));
        return;
    }
    v.pitch_envelope_segment = 3;
}

void engine_core::portamento_step(int32_t i, uint64_t now) {
    voice_slot& v = voices[size_t(i)];
    if (v.portamento_remaining == 0 || v.portamento_due > now) return;
    while (v.portamento_due <= now && v.portamento_remaining != 0) {
        // Shrinks the distance towards zero and keeps its sign without crossing zero: -1000 at a
        // rate of 300 goes to -700, -400, -100 and 0.
        const int32_t left = std::max(std::abs(v.portamento_remaining) - v.portamento_rate, 0);
        v.portamento_remaining = v.portamento_remaining < 0 ? -left : left;
        v.portamento_due += voice_tick_period;
    }
    tg.write_voice_register(i, pitch_reg, voice_pitch_value(i));
}

}  // namespace smu2000
