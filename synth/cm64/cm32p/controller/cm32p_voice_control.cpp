/*
 * Takes each sounding voice from its attack to silence and keeps its pitch and mix levels moving.
 * When an envelope arrives, cm32p_voice_event picks the step for the voice's state; the step
 * derives the next target and rate from the last ones sent, and cm32p_send_envelope stores them
 * and writes the generator. The cm32p_sound_set_ functions first catch the sound up to the given
 * time, so samples already due still use the old registers. cm32p_modulation_pass steps the LFOs
 * before the pitches that read them, and cm32p_part_levels only sets targets, which
 * cm32p_ramp_pass then approaches.
 */
#include "synth/cm64/cm32p/controller/cm32p_voice_control.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "synth/cm64/cm32p/controller/cm32p_program_tables.hpp"

namespace {

constexpr std::array<int32_t, 256> kLevels = [] {
    std::array<int32_t, 256> t{};
    // The high nibble is the exponent, the low one the mantissa above an implied 16: byte 100
    // gives 20 << 12 = 81920. Clearing the low 13 bits makes bytes under 48 level 0 (47 gives only
    // 7936), which is why targets below kCm32pLowestAudibleTarget count as silence.
    for (int i = 0; i < 256; ++i) t[size_t(i)] = ((16 + (i & 15)) << ((i >> 4) + 6)) & ~8191;
    return t;
}();

// Rising bytes 1-127 run faster with each step, 128-247 slower; 248-254 creep; 0 and 255 freeze.
constexpr std::array<int32_t, 256> kRates = [] {
    // Byte 1 gives 72 and byte 127 gives 15 << 18 = 3932160; byte 128 gives 262144 and 247 gives
    // 9, from where 248 to 254 go on from 8 down to 2.
    std::array<int32_t, 256> t{};
    for (int i = 1; i < 128; ++i) t[size_t(i)] = (8 + (i & 7)) << ((i >> 3) + 3);
    for (int i = 128; i < 248; ++i) t[size_t(i)] = (16 - ((i - 128) & 7)) << (14 - ((i - 128) >> 3));
    for (int i = 248; i < 255; ++i) t[size_t(i)] = 256 - i;
    return t;
}();

constexpr int kWatchModulus = 125;
constexpr int kWatchThreshold = 85;
constexpr uint8_t kNoVoice = 255;

Cm32pPcmGenerator& generator_of(Cm32pSound& s, int v) {
    return s.generators[size_t(v >> 5) & 1];
}

// Samples until a lane's ramp arrives, rounded up: 8192 down to 0 at rate 72 takes 114. Setters
// that change level, target, rate or the keyed flag must call this afterwards, or the stored count
// describes the old ramp.
int32_t step_count_of(const Cm32pPcmGenerator& g, int lane) {
    const uint8_t rb = g.rate_byte[size_t(lane)];
    if (rb == kCm32pRateHold || rb == kCm32pRateHoldHigh) return kCm32pNever;
    const int64_t distance = std::llabs(int64_t(g.level[size_t(lane)]) - g.target_level[size_t(lane)]);
    // A keyed lane already at its target still arrives, after one sample, so that its voice can
    // move on to the next segment.
    if (distance == 0) return g.keyed[size_t(lane)] ? 1 : kCm32pNever;
    const int64_t rate = std::max<int64_t>(1, g.level_rate[size_t(lane)]);
    // Capped one below kCm32pNever so that a very long ramp is not taken for one that never ends.
    return int32_t(std::min<int64_t>((distance + rate - 1) / rate, kCm32pNever - 1));
}

const std::array<uint8_t, 21>& record_of(const Cm32pPartState& s, int v) {
    return s.part_records[size_t(s.voice_part[size_t(v)] % kCm32pParts)];
}

// Key follow: the envelope record's depth times the note's distance from A4, added to a rate byte.
int kf(const std::array<uint8_t, 9>& env, uint8_t note, uint8_t x) {
    const int product = (env[8] >> 4) * int(int8_t(uint8_t(note - 69)));
    // Notes below A4 follow half as strongly: depth 4 gives 48 >> 4 = 3 at note 81 but -48 >> 5 =
    // -2 at note 57. The clamp below keeps the result off 0, a freezing rate.
    const int follow = product < 0 ? product >> 5 : product >> 4;
    return std::clamp(follow + (x & 0x7F), 1, 127);
}

// The step by which a stepped approach comes closer to its final level.
int approach_step(int distance) {
    // Callers subtract the result from the final level, so it is the gap still left open. Going
    // from 60 to 100 the targets are 84, 92, 96, 98, 99 and 100; at distance 1 the gap is 0 and
    // the final level itself is sent.
    if (distance > 31) return 16;
    if (distance > 15) return 8;
    if (distance > 7) return 4;
    if (distance > 3) return 2;
    if (distance >= 2) return 1;
    return 0;
}

int decay_level(const Cm32pPartState& s, uint8_t velocity_level, uint8_t sensitivity, uint8_t offset_byte) {
    // 3825 is 255 * 15 and 3825 >> 4 is 239, so full velocity returns the table byte unchanged.
    // Velocity level 175 with sensitivity 10 gives w = 800 and a result 50 lower. It can go
    // negative; callers clamp it.
    const int w = (255 - velocity_level) * sensitivity;
    return ((3825 - w) >> 4) + cm32p_program_byte(s, int64_t(cm32p_table::kAttackLevels + (offset_byte & 0x7F))) - 239;
}

// Closes the gap without changing the order of the other voices. A voice that is not in the list
// leaves the count alone.
void remove_from_part(Cm32pPartState& s, int v) {
    const size_t p = s.voice_part[size_t(v)] % kCm32pParts;
    auto& list = s.part_voices[p];
    uint8_t& count = s.part_voice_count[p];
    const auto end = list.begin() + count;
    const auto at = std::find(list.begin(), end, uint8_t(v));
    if (at == end) return;
    std::copy(at + 1, end, at);
    --count;
}

void voice_event_attack_done(Cm32pPartState& s, Cm32pClock& clock, int v) {
    const auto& env = s.voice_tone[size_t(v)];
    const uint8_t c = s.env_target[size_t(v)];
    const uint8_t vl = s.voice_velocity_level[size_t(v)];
    const uint8_t sens = record_of(s, v)[9];
    const int w = (255 - vl) * sens;
    const int b = decay_level(s, vl, sens, env[2]);
    const int r = cm32p_program_byte(s, int64_t(cm32p_table::kKeyFollowLevels + c));
    int d = int(int8_t(uint8_t(((kf(env, s.voice_note[size_t(v)], env[3]) * r) >> 7) - (w >> 7))));
    d = std::max(d, 0);
    // With d at least 0, rates start at 1 going up and at 254 going down, so neither freezing byte
    // (0 or 255) comes out: d = 64 gives 65 to rise and 190 to fall.
    const uint8_t rate = b > c ? uint8_t(d + 1) : uint8_t(254 - d);
    s.voice_state[size_t(v)] = kCm32pVoiceDecay;
    cm32p_send_envelope(s, clock, v, uint8_t(std::max(b, 0)), rate);
}

// Works from the target and rate last sent. The final level goes into voice_decay_byte because
// voice_event_second_decay_done needs it to know when its steps are over.
void voice_event_decay_done(Cm32pPartState& s, Cm32pClock& clock, int v) {
    const Cm32pSegment seg =
        cm32p_envelope_decay(s, s.voice_tone[size_t(v)], s.voice_velocity_level[size_t(v)], record_of(s, v)[9],
                             s.voice_note[size_t(v)], s.env_target[size_t(v)], s.env_rate[size_t(v)]);
    s.voice_state[size_t(v)] = seg.next_state;
    s.voice_decay_byte[size_t(v)] = seg.decay_byte;
    cm32p_send_envelope(s, clock, v, seg.target, seg.rate);
}

// A target below 48 has level 0, so holding it would keep a silent voice occupied; it is freed
// instead. Other voices freeze at rate 0.
void sustain_or_off(Cm32pPartState& s, Cm32pClock& clock, int v, uint8_t c) {
    if (c < kCm32pLowestAudibleTarget) {
        cm32p_voice_off(s, clock, v);
        return;
    }
    s.voice_state[size_t(v)] = kCm32pVoiceSustain;
    cm32p_send_envelope(s, clock, v, c, 0);
}

// Runs once per arrival and sends one more short segment until the level reaches voice_decay_byte.
// The top bit of the last rate tells a falling approach from a rising one.
void voice_event_second_decay_done(Cm32pPartState& s, Cm32pClock& clock, int v) {
    const uint8_t c = s.env_target[size_t(v)];
    const uint8_t d = s.env_rate[size_t(v)];
    const uint8_t h = s.voice_decay_byte[size_t(v)];
    if (d & 0x80) {
        if (h >= c || c < kCm32pLowestAudibleTarget) {
            sustain_or_off(s, clock, v, c);
            return;
        }
        // Low levels drop to 0 in one quick segment. The state stays the same, so the next arrival
        // finds target 0 and switches the voice off.
        if (c < 97) {
            cm32p_send_envelope(s, clock, v, 0, kCm32pQuickRelease);
            return;
        }
        // The step may pass the final level by up to 3: with c one above h, c - 4 is h - 3. The
        // test for h >= c then ends the approach there.
        const int delta = c - h < 16 ? -4 : c - h < 32 ? -8 : -16;
        // Adding 8 halves the speed: rate 150 moves 40960 per sample, 158 moves 20480. The limit
        // of 252 keeps the sum away from 255, which would freeze the ramp before it arrives.
        const uint8_t rate = d > 247 ? 252 : uint8_t(std::min(d + 8, 252));
        cm32p_send_envelope(s, clock, v, uint8_t(std::max(c + delta, 0)), rate);
        return;
    }
    if (c >= h) {
        sustain_or_off(s, clock, v, c);
        return;
    }
    const int m = d & 7;
    // Each step drops one group of eight rates and so slows the rise: 69 becomes 57, from 26624 to
    // 9216 per sample. Rates under 8 have no lower group and are kept.
    const uint8_t rate = d < 8 ? d : uint8_t(((d & 0x78) - 8) | (m >= 2 ? m >> 2 : 1));
    cm32p_send_envelope(s, clock, v, uint8_t(h - approach_step(h - c)), rate);
}

// Fades in steps of 16, one per arrival, while the state stays in release. From target 150 they
// are 134, 118, 102 and 86; 86 is below 97, so 0 follows quickly, and the next arrival frees the
// voice.
void voice_event_release_done(Cm32pPartState& s, Cm32pClock& clock, int v) {
    const uint8_t c = s.env_target[size_t(v)];
    const uint8_t d = s.env_rate[size_t(v)];
    if (c < kCm32pLowestAudibleTarget) {
        cm32p_voice_off(s, clock, v);
        return;
    }
    if (c < 97) {
        cm32p_send_envelope(s, clock, v, 0, kCm32pQuickRelease);
        return;
    }
    const int e = d >= 0x80 && d <= 0xF7 ? d + 8 : int(int8_t(d)) >> 1;
    cm32p_send_envelope(s, clock, v, uint8_t(std::max(c - 16, 0)), uint8_t(std::min(e, 252)));
}

using VoiceEventStep = void (*)(Cm32pPartState&, Cm32pClock&, int);

// Writes the generator's own bytes back, so the envelope keeps its course while
// cm32p_sound_set_envelope clears the voice's pending event bits.
void voice_event_resend(Cm32pPartState& s, Cm32pClock& clock, int v) {
    const Cm32pPcmGenerator& g = generator_of(*s.sound, v);
    cm32p_send_envelope(s, clock, v, g.target_byte[size_t(v & 31)], g.rate_byte[size_t(v & 31)]);
}

void voice_event_sustain(Cm32pPartState& s, Cm32pClock& clock, int v) {
    cm32p_send_envelope(s, clock, v, s.env_target[size_t(v)], 0);
}

// What a voice does when its envelope arrives, by its state.
constexpr std::array<VoiceEventStep, 7> kVoiceEventSteps = {
    voice_event_resend,  voice_event_attack_done,  voice_event_decay_done, voice_event_second_decay_done,
    voice_event_sustain, voice_event_release_done, cm32p_voice_off};

// The index wraps at 256, so the callers' offsets centre their settings on entry 0: master tune 64
// + 192 and part tune 50 + 206 both land there, and lower settings read from the table's top end.
int16_t tune(const Cm32pPartState& s, int x) {
    return int16_t(cm32p_program_le16(s, int64_t(cm32p_table::kTuning + 2 * size_t(x & 0xFF))));
}

// A triangle between -96 and 95. Bit 0 of the phase is the direction (0 up, 1 down) and the upper
// bits are the fraction of the value. Step 0x28000 takes value 10, phase 0 to 12 with phase
// 0x8000, then to 15 with phase 0.
void step_lfo(Cm32pPartState& s, int p, uint32_t step) {
    uint16_t& phase = s.lfo_phase[size_t(p)];
    int16_t& value = s.lfo_value[size_t(p)];
    // The mask leaves bit 0 clear, so adding or subtracting the fraction cannot change the
    // direction.
    const uint32_t fraction = step & 0xFFC0;
    const int32_t whole = int32_t(step >> 16);
    if ((phase & 1) == 0) {
        const uint32_t sum = uint32_t(phase) + fraction;
        phase = uint16_t(sum);
        int32_t next = value + whole + int32_t(sum >> 16);
        if (next >= 96) {
            next = 95;
            // An even phase becomes odd here, which turns the wave downward and mirrors the
            // fraction: 0x8000 becomes 0x8001. The lower end does the reverse by clearing bit 0.
            phase = uint16_t(1 - phase);
        }
        value = int16_t(next);
    } else {
        const int32_t diff = int32_t(phase) - int32_t(fraction);
        phase = uint16_t(diff);
        int32_t next = value - whole - (diff < 0 ? 1 : 0);
        if (next <= -96) {
            next = -96;
            phase = uint16_t(-phase & 0xFFFE);
        }
        value = int16_t(next);
    }
}

// The counter is -1 until the wheel is first moved, then runs from 64 * d16 down to 0 while the
// depth grows. Returning the wheel to 0 rearms the fade.
int32_t mod_wheel_factor(Cm32pPartState& s, int v, const std::array<uint8_t, 21>& rec, uint8_t m, int t) {
    int16_t& c1 = s.voice_mod_state[size_t(v)][0];
    if (m == 0) {
        c1 = -1;
        return 0;
    }
    const int d16 = rec[16], d17 = rec[17];
    const int full = d17 * m;
    if (c1 == -1) c1 = int16_t(64 * d16);
    // A fade of 0 means the fade is over, whatever the counter says.
    if (c1 == 0 || d16 == 0) {
        c1 = 0;
        return full;
    }
    if (c1 - t <= 0) {
        c1 = 0;
        return full;
    }
    // With d16 = 2, a full depth of 1000 and 32 ticks per call, the results are 250, 500, 750 and
    // then 1000.
    const int32_t f = int16_t((full * (t + 64 * d16 - c1)) / (64 * d16));
    c1 = int16_t(c1 - t);
    return f;
}

// One word holds the whole course: bit 15 marks a voice not yet begun, bit 14 the delay, a plain
// number the fade still to run, and 0 full depth.
int32_t vibrato(Cm32pPartState& s, int v, const std::array<uint8_t, 21>& rec, int l, int t) {
    uint16_t c2 = uint16_t(s.voice_mod_state[size_t(v)][1]);
    const int d13 = rec[13], d14 = rec[14], d15 = rec[15];
    int32_t added = 0;
    if (c2 == 0) {
        added = (l * d15) >> 10;
    } else {
        // Even a delay byte of 255 gives 16320, below 0x4000, so the timer cannot disturb bit 14.
        // The delay ends when the subtraction borrows from that bit: 0x4000 + 24 less 40 ticks is
        // 0x3FF0, and the fade starts in the same call with those 40 ticks counted.
        const int f = c2 & 0x8000 ? 64 * d13 + 0x4000 : c2;
        int h = f;
        bool delaying = false;
        if (f & 0x4000) {
            if ((f - t) & 0x4000) {
                c2 = uint16_t(f - t);
                delaying = true;
            } else {
                h = 64 * d14;
            }
        }
        if (!delaying) {
            if (h - t > 0) {
                c2 = uint16_t(h - t);
                // The part record can change during a fade, so a fade length of 0 is possible here
                // and must not be divided by.
                if (d14 != 0) added = (d15 * ((l * (64 * d14 + t - h)) / (64 * d14))) >> 10;
            } else {
                c2 = 0;
                added = (l * d15) >> 10;
            }
        }
    }
    s.voice_mod_state[size_t(v)][1] = int16_t(c2);
    return added;
}

// Both voices drop by the same excess to keep the interval between them: 4900 and 4880 become 4868
// and 4848 instead of meeting at the ceiling.
void write_pair_pitches(Cm32pPartState& s, Cm32pClock& clock, int v, int u, int16_t wv, int16_t wu) {
    const int excess = std::max<int>(wv, wu) - kCm32pPitchCeiling;
    if (excess > 0) {
        wv = int16_t(wv - excess);
        wu = int16_t(wu - excess);
    }
    cm32p_write_pitch(s, clock, v, wv);
    cm32p_write_pitch(s, clock, u, wu);
}

}  // namespace

const std::array<int32_t, 256>& cm32p_level_table() {
    return kLevels;
}

const std::array<int32_t, 256>& cm32p_rate_table() {
    return kRates;
}

// Finds the byte for a level in mid-ramp. Level 81920 has its top bit at 16, so the exponent is 6,
// the next four bits are 4 and the byte is 100. Levels under 2048 need no exponent.
uint8_t cm32p_level_byte(int32_t level) {
    if (level >= (1 << 11)) {
        const int p = 31 - std::countl_zero(uint32_t(level));
        return uint8_t((p - 10) * 16 + ((level >> (p - 4)) & 15));
    }
    return uint8_t((level >> 6) & 15);
}

// The step count depends on the new target, rate and keyed flag and so comes after them. Writing
// an envelope also withdraws the voice's pending events, which belonged to the old segment.
int32_t cm32p_sound_set_envelope(Cm32pSound& sound, uint64_t time, int v, uint8_t target, uint8_t rate, bool watch) {
    cm32p_sound_catch_up(sound, time);
    Cm32pPcmGenerator& g = generator_of(sound, v);
    const size_t lane = size_t(v & 31);
    g.target_byte[lane] = target;
    g.rate_byte[lane] = rate;
    g.target_level[lane] = kLevels[target];
    g.level_rate[lane] = kRates[rate];
    g.keyed[lane] = (g.key_on >> lane & 1) && rate != 0 ? 1 : 0;
    g.step_count[lane] = step_count_of(g, int(lane));
    const uint64_t bit = uint64_t(1) << (v & 63);
    sound.event_mask &= ~bit;
    sound.second_event_mask &= ~bit;
    // Only a running envelope with no distance to cover can be watched; the caller's random
    // decision then says whether it is.
    if (watch && g.keyed[lane] && rate != kCm32pRateHoldHigh && g.level[lane] == g.target_level[lane]) {
        sound.watch_mask |= bit;
    }
    return g.step_count[lane];
}

// Sets the key-on bits of one group of eight voices; groups 0 to 3 lie in the first generator, 4
// to 7 in the second.
void cm32p_sound_catch_up(Cm32pSound& sound, uint64_t time, int group, uint8_t bits) {
    cm32p_sound_catch_up(sound, time);
    Cm32pPcmGenerator& g = sound.generators[group < 4 ? 0 : 1];
    const int lane = (group & 3) * 8;
    // Only bits going from 0 to 1 restart a voice. Rewriting the group for one voice therefore
    // leaves its sounding neighbours undisturbed.
    const uint32_t newly = (uint32_t(bits) << lane) & ~g.key_on;
    for (uint32_t m = newly; m != 0; m &= m - 1) {
        const size_t v = size_t(std::countr_zero(m));
        g.accumulator[v] = 0;
        g.phase[v] = 0;
        g.keyed[v] = 1;
        g.step_count[v] = step_count_of(g, int(v));
    }
    g.key_on = (g.key_on & ~(0xFFu << lane)) | uint32_t(bits) << lane;
}

void cm32p_sound_set_level_low(Cm32pSound& sound, uint64_t time, int v, uint16_t value) {
    cm32p_sound_catch_up(sound, time);
    Cm32pPcmGenerator& g = generator_of(sound, v);
    const size_t lane = size_t(v & 31);
    g.level[lane] = int32_t((uint32_t(g.level[lane]) & ~0xFFFFu) | value);
    g.step_count[lane] = step_count_of(g, int(lane));
}

// The word is shared: its low ten bits are the upper half of the level, its high six the wave
// bank. 0x1402 selects bank 5 and puts 2 into the level above bit 16. The level changes, so the
// step count must follow even when the bank stays.
void cm32p_sound_set_bank(Cm32pSound& sound, uint64_t time, int v, uint16_t value) {
    cm32p_sound_catch_up(sound, time);
    Cm32pPcmGenerator& g = generator_of(sound, v);
    const size_t lane = size_t(v & 31);
    g.level[lane] = int32_t((uint32_t(g.level[lane]) & 0xFFFFu) | uint32_t(value & 0x3FF) << 16);
    g.step_count[lane] = step_count_of(g, int(lane));
    const uint8_t bank = uint8_t((value >> 10) & 0x3F);
    if (bank != g.wave_bank[lane]) {
        g.wave_bank[lane] = bank;
        cm32p_voice_derive(g, int(lane));
    }
}

void cm32p_sound_set_sample_end(Cm32pSound& sound, uint64_t time, int v, uint16_t word) {
    cm32p_sound_catch_up(sound, time);
    Cm32pPcmGenerator& g = generator_of(sound, v);
    g.loop_end_reg[size_t(v & 31)] = word;
    cm32p_voice_derive(g, v & 31);
}

void cm32p_sound_set_loop_start(Cm32pSound& sound, uint64_t time, int v, uint16_t word) {
    cm32p_sound_catch_up(sound, time);
    Cm32pPcmGenerator& g = generator_of(sound, v);
    g.loop_start_reg[size_t(v & 31)] = word;
    cm32p_voice_derive(g, v & 31);
}

void cm32p_sound_set_position(Cm32pSound& sound, uint64_t time, int v, uint16_t fraction, uint16_t word) {
    cm32p_sound_catch_up(sound, time);
    generator_of(sound, v).position[size_t(v & 31)] = uint32_t(word) << 16 | fraction;
}

void cm32p_sound_set_pitch(Cm32pSound& sound, uint64_t time, int v, uint16_t pitch) {
    cm32p_sound_catch_up(sound, time);
    generator_of(sound, v).pitch[size_t(v & 31)] = pitch;
}

// Uses the upper bits because the low bits of such a generator repeat after short periods. The
// state is shared by all voices, so an added or dropped call changes every later decision.
bool cm32p_watch_decision(Cm32pPartState& s) {
    s.rand_state = s.rand_state * 1103515245u + 12345u;
    return int((s.rand_state >> 16) % kWatchModulus) > kWatchThreshold;
}

// The stored target and rate are the starting point of the next event's calculation; an envelope
// written past this function would leave them stale.
void cm32p_send_envelope(Cm32pPartState& s, Cm32pClock& clock, int v, uint8_t target, uint8_t rate) {
    s.env_target[size_t(v)] = target;
    s.env_rate[size_t(v)] = rate;
    const bool watch = cm32p_watch_decision(s);
    cm32p_sound_set_envelope(*s.sound, clock.time, v, target, rate, watch);
}

// The voice keeps its key-on bit and its place in the part's list until the fade arrives and its
// event calls cm32p_voice_off.
void cm32p_force_off(Cm32pPartState& s, Cm32pClock& clock, int v) {
    s.voice_state[size_t(v)] = kCm32pVoiceForcedFade;
    s.active_mask |= uint64_t(1) << v;
    cm32p_send_envelope(s, clock, v, 0, kCm32pFadeRate);
}

void cm32p_write_key_group(Cm32pPartState& s, Cm32pClock& clock, int v) {
    const int group = (v >> 3) & 7;
    cm32p_sound_catch_up(*s.sound, clock.time, group, s.key_on_shadow[size_t(group)]);
}

void cm32p_voice_event(Cm32pPartState& s, Cm32pClock& clock, int v) {
    // Read before the step runs, since the step may change the state and the cost belongs to the
    // old one.
    const uint8_t state = s.voice_state[size_t(v)] % kCm32pVoiceStates;
    kVoiceEventSteps[state](s, clock, v);
    cm32p_spend(clock, cm32p_cost::kVoiceEvent[state], kCm32pInputOnly);
}

// Freezes the envelope at level 0 and removes the voice from the masks, its pair, its part's list
// and the key-on shadow. The shadow bit must be cleared before the group is written, or the voice
// would stay keyed.
void cm32p_voice_off(Cm32pPartState& s, Cm32pClock& clock, int v) {
    cm32p_send_envelope(s, clock, v, 0, 0);
    const uint64_t bit = uint64_t(1) << v;
    s.voice_state[size_t(v)] = kCm32pVoiceFree;
    s.active_mask &= ~bit;
    s.held_mask &= ~bit;
    s.voice_held[size_t(v)] = 0;
    const uint8_t partner = s.voice_partner[size_t(v)];
    // The link is cut on both sides so that the remaining voice is tuned as a single one. The test
    // also keeps the no-voice mark 255 from being used as an index.
    if (partner < kCm32pAllVoices) s.voice_partner[partner] = kNoVoice;
    s.voice_partner[size_t(v)] = kNoVoice;
    remove_from_part(s, v);
    s.key_on_shadow[size_t(v >> 3)] &= uint8_t(~(1u << (v & 7)));
    cm32p_write_key_group(s, clock, v);
}

// The release starts from the level reached at this moment, not from the last target, so the sound
// must be caught up before the level is read.
void cm32p_voice_release(Cm32pPartState& s, Cm32pClock& clock, int v) {
    cm32p_spend(clock, cm32p_cost::kReleaseStart, kCm32pAllSources);
    cm32p_sound_catch_up(*s.sound, clock.time);
    const int32_t level = generator_of(*s.sound, v).level[size_t(v & 31)];
    const Cm32pSegment seg = cm32p_release_segment(s, s.voice_tone[size_t(v)], s.voice_key[size_t(v)],
                                                   s.voice_velocity_level[size_t(v)], record_of(s, v)[11], level);
    cm32p_send_envelope(s, clock, v, seg.target, seg.rate);
}

// Plans the first step toward the second decay level. A rise stops short by approach_step, a fall
// moves 4, 8 or 16 bytes; decay_byte carries the final level for the steps that follow.
Cm32pSegment cm32p_envelope_decay(const Cm32pPartState& s, const std::array<uint8_t, 9>& env, uint8_t vl, uint8_t sens,
                                  uint8_t note, uint8_t c, uint8_t d) {
    const int w = (255 - vl) * sens;
    const int t = decay_level(s, vl, sens, env[4]);
    const int big_t = std::max(t, 0);
    const int k = kf(env, note, env[5]);
    // Already there: the same target is sent again, arrives at once, and the sustain step then
    // freezes it.
    if (big_t == c) return {c, d, kCm32pVoiceSustain, uint8_t(big_t)};
    if (t > c) {
        const int b = big_t - approach_step(big_t - c);
        const int r = cm32p_program_byte(s, int64_t(cm32p_table::kKeyFollowLevels) + b);
        const int rate = int(int8_t(uint8_t(((r * k) >> 7) - (((((255 - vl) * k) >> 4) & 0xFF) * sens >> 8))));
        return {uint8_t(b), uint8_t(std::max(rate, 1)), kCm32pVoiceSecondDecay, uint8_t(big_t)};
    }
    const int delta = c - big_t < 16 ? 4 : c - big_t < 32 ? 8 : 16;
    const int u = std::max(c - delta, 0);
    const int r = cm32p_program_byte(s, int64_t(cm32p_table::kKeyFollowLevels) + u);
    // Floor division of a negative product, then the velocity's share.
    const int down = -((k + 1) * r);
    // C++ division rounds toward zero, so negative values need this form: k = 9 and r = 100 give
    // -1000 / 128, floored to -8, which as a byte is the slow falling rate 248.
    const int floored = down >= 0 ? down / 128 : -((-down + 127) / 128);
    const uint8_t a = uint8_t(floored + ((w * (127 - k) * 5) >> 14));
    return {uint8_t(u), a >= 128 ? a : uint8_t(255), kCm32pVoiceSecondDecay, uint8_t(big_t)};
}

Cm32pSegment cm32p_release_segment(const Cm32pPartState& s, const std::array<uint8_t, 9>& env, uint8_t key, uint8_t vl,
                                   uint8_t release_offset, int32_t level) {
    const uint8_t x = cm32p_level_byte(level);
    if (level == 0 || x == 0) return {0, kCm32pQuickRelease, kCm32pVoiceRelease, 0};
    const int target = std::max(x - (x < 16 ? 4 : x < 32 ? 8 : 16), 0);
    int j = (env[8] >> 4) * int(int8_t(uint8_t(key - 69)));
    if (j < 0) j >>= 1;
    const int m = std::min<int>(uint8_t((j >> 5) + (env[7] & 0x7F)), 127);
    const int r = cm32p_program_byte(s, int64_t(cm32p_table::kKeyFollowLevels) + x);
    const int o = int(int8_t(uint8_t(((r * m) >> 7) - (((255 - vl) * 15) >> 7))));
    const int rr = std::clamp(std::max(o, 1) + release_offset, 64, 191);
    // Moves 64-191 into the falling half of the rate table, where a larger sum means a faster
    // release: 40 from the tables plus an offset of 60 is 100, which becomes 36 and then 219.
    return {uint8_t(target), uint8_t(((rr + 192) & 0xFF) ^ 0xFF), kCm32pVoiceRelease, 0};
}

// The shift floors, so the low byte is a fraction upward from entry k even below zero: word -100
// gives k = -1 and fraction 156.
uint16_t cm32p_pitch_register(const Cm32pPartState& s, int16_t word) {
    const int k = word >> 8;
    const uint32_t base = cm32p_program_le16(s, int64_t(cm32p_table::kPitch) + 2 * k);
    const uint32_t slope = cm32p_program_le16(s, int64_t(cm32p_table::kPitchSlope) + 2 * k);
    return uint16_t(base + ((slope * (uint32_t(word) & 0xFF)) >> 12));
}

void cm32p_write_pitch(Cm32pPartState& s, Cm32pClock& clock, int v, int16_t word) {
    cm32p_sound_set_pitch(*s.sound, clock.time, v, cm32p_pitch_register(s, word));
}

// Not a pure calculation: each call advances the voice's wheel fade and vibrato timers by
// accumulated_ticks.
int16_t cm32p_pitch_modulation(Cm32pPartState& s, int v) {
    const size_t part = s.voice_part[size_t(v)] % kCm32pParts;
    const auto& rec = s.part_records[part];
    const int t = s.accumulated_ticks;
    int32_t p = s.voice_pitch_base[size_t(v)] + tune(s, s.system_area[0] + 192) + tune(s, rec[3] + 206);
    // A key shift below 12 wraps to a large positive number that the cast to 16 bits turns
    // negative again: 10 gives 254 * 256 = 65024, which is -512, two semitones down.
    if (s.voice_keymapped[size_t(v)]) p += 256 * ((rec[2] - 12) & 0xFF);
    p += s.voice_detune[size_t(v)] * cm32p_program_byte(s, int64_t(cm32p_table::kDetuneDepth) + rec[18]);
    p = int16_t(p);
    const int lfo = s.lfo_value[part];
    p = int16_t(p + ((lfo * mod_wheel_factor(s, v, rec, s.modulation[part], t)) >> 17));
    const int bend = s.bend[part];
    // The extra 1 makes the top bend value 16383 count as 8192, so a range of 2 reaches exactly
    // 512, two full semitones, in both directions.
    p = int16_t(p + ((s.bend_range[part] * (bend - 8192 + (bend > 8192 ? 1 : 0))) >> 5));
    p = int16_t(p + vibrato(s, v, rec, lfo, t));
    return int16_t(p);
}

int16_t cm32p_voice_pitch(Cm32pPartState& s, Cm32pClock& clock, int v) {
    cm32p_sound_catch_up(*s.sound, clock.time);
    const uint32_t word = generator_of(*s.sound, v).position[size_t(v & 31)] >> 16;
    // Past this point a one-shot sample is over and fades out, while a looped one takes on its
    // loop's pitch correction. The correction is zeroed after use so that it is added only once.
    if (word >= s.voice_loop_word[size_t(v)]) {
        if (s.voice_oneshot[size_t(v)]) {
            const uint8_t state = s.voice_state[size_t(v)];
            // A voice already fading is left alone; sending the fade again would draw another
            // watch decision.
            if (state != kCm32pVoiceFree && state != kCm32pVoiceForcedFade) cm32p_force_off(s, clock, v);
            return kCm32pPitchCeiling;
        }
        s.voice_pitch_base[size_t(v)] = int16_t(s.voice_pitch_base[size_t(v)] + s.voice_loop_pitch[size_t(v)]);
        s.voice_loop_pitch[size_t(v)] = 0;
        s.voice_folded[size_t(v)] = 1;
    }
    return cm32p_pitch_modulation(s, v);
}

// The ticks must stay in accumulated_ticks until the end, because the LFOs and the timers of every
// voice read them. A part with no voices keeps its LFO where it stands.
void cm32p_modulation_pass(Cm32pPartState& s, Cm32pClock& clock) {
    const uint32_t t = s.accumulated_ticks;
    for (int p = 0; p < kCm32pParts; ++p) {
        if (s.part_voice_count[size_t(p)] == 0) continue;
        cm32p_spend(clock, cm32p_cost::kModulationPart, kCm32pAllSources);
        s.bend_range[size_t(p)] = s.part_records[size_t(p)][4];
        const uint32_t speed =
            cm32p_program_le16(s, int64_t(cm32p_table::kLfoRates) + 2 * s.part_records[size_t(p)][12]);
        step_lfo(s, p, t * 64 * speed);
    }
    for (int v = kCm32pAllVoices - 1; v >= 0; --v) {
        // The folded flag, set by cm32p_voice_pitch, keeps a voice already handled as a partner
        // from being handled again in this pass; all flags are cleared only at the end.
        if (s.voice_state[size_t(v)] == kCm32pVoiceFree || s.voice_folded[size_t(v)]) continue;
        cm32p_spend(clock, cm32p_cost::kModulationVoice, kCm32pAllSources);
        const int16_t w = cm32p_voice_pitch(s, clock, v);
        const bool modulated = s.modulation[s.voice_part[size_t(v)] % kCm32pParts] != 0;
        const uint8_t u = s.voice_partner[size_t(v)];
        if (u >= kCm32pAllVoices) {
            cm32p_spend(clock, modulated ? cm32p_cost::kPitchSingleModulated : cm32p_cost::kPitchSingle,
                        kCm32pAllSources);
            cm32p_spend(clock, cm32p_cost::kPitchTail, kCm32pNoVoiceEvents);
            cm32p_write_pitch(s, clock, v, std::min(w, kCm32pPitchCeiling));
            continue;
        }
        cm32p_spend(clock, cm32p_cost::kModulationVoice, kCm32pAllSources);
        const int16_t wu = cm32p_voice_pitch(s, clock, u);
        cm32p_spend(clock, modulated ? cm32p_cost::kPitchPairModulated : cm32p_cost::kPitchPair, kCm32pAllSources);
        cm32p_spend(clock, cm32p_cost::kPitchTail, kCm32pNoVoiceEvents);
        write_pair_pitches(s, clock, v, u, w, wu);
    }
    s.accumulated_ticks = 0;
    s.voice_folded.fill(0);
}

// Volume and expression are turned into attenuations, which add: 20 and 30 give index 205. Without
// round_b the second level is cut off, so a product of 40400 gives 158 for a but 157 for b.
Cm32pMixLevels cm32p_mix_levels(const Cm32pPartState& s, int part, bool round_b) {
    const auto& rec = s.part_records[size_t(part)];
    const int v = cm32p_program_byte(s, int64_t(cm32p_table::kVolumeToAttenuation) + rec[20]);
    const int e = cm32p_program_byte(s, int64_t(cm32p_table::kVolumeToAttenuation) + s.expression[size_t(part)]);
    const int level = cm32p_program_byte(s, int64_t(cm32p_table::kAttenuationToLevel) + std::max(0, (255 - v) - e));
    const int a = cm32p_program_byte(s, int64_t(cm32p_table::kPanA) + rec[19]);
    const int b = cm32p_program_byte(s, int64_t(cm32p_table::kPanB) + rec[19]);
    return {uint8_t((a * level + 128) >> 8), uint8_t((b * level + (round_b ? 128 : 0)) >> 8)};
}

// The write replaces the step's whole control word, so the shadow supplies the upper 16 bits and
// only the low byte is the level.
void cm32p_write_mix_level(Cm32pPartState& s, Cm32pClock& clock, int v, size_t step_table, uint8_t level) {
    const int unit = (v >> 5) & 1;
    const uint8_t step = cm32p_program_byte(s, int64_t(step_table) + (v & 31));
    uint32_t& shadow = s.dsp_control[size_t(unit)].shadow[step];
    shadow = (shadow & 0xFFFF00u) | level;
    cm32p_sound_write(*s.sound, clock.time, 0, {kCm32pWriteStep, step, int32_t(shadow)}, unit);
}

// Moves each level one unit per pass, so a change from 100 to 110 takes ten passes and does not
// jump. Levels at their target cost no write.
void cm32p_ramp_pass(Cm32pPartState& s, Cm32pClock& clock) {
    for (int v = kCm32pAllVoices - 1; v >= 0; --v) {
        if (s.voice_state[size_t(v)] == kCm32pVoiceFree) continue;
        cm32p_spend(clock, cm32p_cost::kRampVoice, kCm32pAllSources);
        const auto ramp = [&](uint8_t& level, uint8_t target, size_t step_table) {
            if (level == target) return;
            level = uint8_t(level < target ? level + 1 : level - 1);
            cm32p_spend(clock, cm32p_cost::kRampStep, kCm32pAllSources);
            cm32p_write_mix_level(s, clock, v, step_table, level);
        };
        ramp(s.ramp_a[size_t(v)], s.ramp_a_target[size_t(v)], cm32p_table::kLevelStepsA);
        ramp(s.ramp_b[size_t(v)], s.ramp_b_target[size_t(v)], cm32p_table::kLevelStepsB);
    }
}

void cm32p_part_levels(Cm32pPartState& s, Cm32pClock& clock, int part) {
    cm32p_spend(clock, cm32p_cost::kPartLevels, kCm32pAllSources);
    const Cm32pMixLevels mix = cm32p_mix_levels(s, part, false);
    for (uint64_t m = s.active_mask; m != 0; m &= m - 1) {
        const int v = std::countr_zero(m);
        if (s.voice_part[size_t(v)] != part) continue;
        cm32p_spend(clock, cm32p_cost::kPartLevelsVoice, kCm32pAllSources);
        s.ramp_a_target[size_t(v)] = mix.a;
        s.ramp_b_target[size_t(v)] = mix.b;
    }
}
