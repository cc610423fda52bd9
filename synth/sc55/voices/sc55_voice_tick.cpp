/*
 * Moves one voice forward by a step: its amplitude envelope, its filter envelope, and the level,
 * pan and sends that follow from an amplitude. The functions keep no state of their own and work
 * on the structure handed in. In both envelopes a position of 0xFFFF marks a segment that has run
 * out, and the next call that finds it moves on and loads the following segment. The level step
 * works on a copy, so a bad setting changes nothing.
 */
#include "synth/sc55/voices/sc55_voice_tick.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

uint8_t stepToward(uint8_t current, uint8_t target) {
    if (current < target) return uint8_t(current + 1);
    if (current > target) return uint8_t(current - 1);
    return current;
}

uint8_t clampKey(int32_t value) {
    return uint8_t(std::clamp(value, 0, 127));
}

bool runSegment(Sc55TvaEnvelope& e, uint32_t periods, uint8_t s0, uint8_t s1, uint8_t s2,
                const std::array<uint16_t, 128>& table) {
    const uint8_t stage = e.segment;
    const uint8_t sensitivity = stage <= 2 ? s0 : stage <= 4 ? s1 : s2;
    const uint32_t timeByte = e.segment_time & 0xFF;
    if ((timeByte & 0x80) != 0) return false;
    // A sensitivity of 64 leaves the time as it is, and each step away from it moves the table
    // index by two: time 100 with sensitivity 70 gives 100 + 140 - 128 = 112.
    const int32_t index = std::clamp(int32_t(timeByte) + 2 * sensitivity - 128, 0, 127);
    const uint32_t scale = stage == kSc55TvaRelease ? e.key_factor[1] : e.key_factor[0];
    const uint32_t speed = stage <= 2 ? e.velocity_factor[0] : e.velocity_factor[1];
    const uint32_t t = sc55_sat16(sc55_sat16(uint32_t(table[size_t(index)]) * scale) * speed);
    const Sc55SegmentResult r =
        sc55_env_segment(t, periods, e.position, e.start_level, e.target_level, e.segment_time >= 0x100, e.level);
    e.position = r.position;
    e.level = r.level;
    e.control = r.control;
    return true;
}

}  // namespace

uint16_t sc55_tva_state_code(const Sc55TvaEnvelope& e) {
    return e.segment >= kSc55TvaEnded ? 22 : uint16_t(2 * e.segment);
}

bool sc55_amp_envelope_step(Sc55TvaEnvelope& e, uint32_t periods, uint8_t s0, uint8_t s1, uint8_t s2,
                            const std::array<uint16_t, 128>& table) {
    if (((s0 | s1 | s2) & 0x80) != 0) return false;
    if (e.segment >= kSc55TvaEnded) return true;
    if ((e.position & 0xFFFF) == 0xFFFF) {
        const uint8_t old = e.segment;
        e.segment = uint8_t(e.segment + 1);
        // Segment n takes its time and level from entry n - 1, so leaving segment 1 loads entry 1
        // for segment 2. Leaving segment 4 loads nothing, and sustain holds segment 4's target.
        if (old >= 1 && old <= 3) {
            e.segment_time = e.times[old];
            e.start_level = e.target_level;
            e.target_level = e.levels[old];
        }
        e.position &= 0xFFFF0000u;
    }
    switch (e.segment) {
        case 0: {
            // The delay ends when the 16-bit sum overflows: from 0, a rate of 0x4000 does so on
            // the fourth call. A rate of 0 stays here until a release.
            const uint32_t sum = uint32_t(e.delay_total) + e.delay_rate;
            e.delay_total = uint16_t(sum);
            if (sum > 0xFFFF) e.segment = 1;
            return true;
        }
        case kSc55TvaSustain:
            e.position &= 0xFFFF;
            e.control = 0xFF00;
            e.level = uint16_t(e.target_level << 8);
            if (e.target_level == 0) e.segment = kSc55TvaEnded;
            return true;
        case kSc55TvaRelease:
            if (e.level == 0) {
                e.segment = kSc55TvaEnded;
                return true;
            }
            return runSegment(e, periods, s0, s1, s2, table);
        case kSc55TvaEnded:
            return true;
        default:
            return runSegment(e, periods, s0, s1, s2, table);
    }
}

uint32_t sc55_filter_envelope_step(Sc55TvfEnvelope& env, bool disabled, const Sc55TimeFactors& factors,
                                   const std::array<uint16_t, 128>& table, uint32_t periods) {
    if (disabled) return 1;
    if ((env.stage & 1) != 0 || env.stage > 22) return 0;
    Sc55LinearSegment& s = env.segment;
    if (s.position == 0xFFFF) {
        env.stage = env.stage < 12 ? uint16_t(env.stage + 2) : uint16_t(22);
        if (env.stage == 4 || env.stage == 6 || env.stage == 8) {
            const size_t n = size_t(env.stage / 2 - 2);
            s.start = s.target;
            s.target = env.segment_levels[n];
            s.time = env.segment_times[n];
            s.position = 0;
        }
    }
    if (env.stage == 22 || env.stage == 10) {
        // Resetting the position keeps stage 10 from running out, so the filter holds its target
        // until a release sets another stage.
        s.value = s.target;
        s.step = 8;
        s.position = 0;
        return 2;
    }
    if (env.stage == 0) {
        s.value = s.start;
        return 2;
    }
    if (env.stage > 13) return 1;
    const uint32_t kind = env.stage < 5 ? 0 : env.stage < 9 ? 1 : 2;
    return sc55_linear_segment(s, kind, factors, table, periods) ? 2 : 0;
}

bool sc55_level_step(Sc55LevelState& state, uint16_t amplitude, const Sc55LevelBytes& b,
                     std::span<const uint8_t> pan_table) {
    Sc55LevelState next = state;
    next.attack = next.attack < 0xE000 ? uint16_t(next.attack + 8192) : uint16_t(0xFFFF);
    const uint16_t level = uint16_t((uint32_t(next.attack) * amplitude) >> 16);
    // A level within 16 of the previous step's gives the hold word, which leaves the generator's
    // ramp alone.
    next.control = std::abs(int32_t(level) - state.level) < 17 ? uint16_t(0xFF00) : uint16_t((level & 0xFF00) | 0xB4);
    next.level = level;
    const bool key = b[5] == 1;
    // The pan table is read from both ends with positions 0 to 128, hence the 129 entries.
    if (((b[0] | b[1] | b[2]) & 0x80) != 0 || (key && (b[6] & 0x80) != 0) || pan_table.size() < 129) return false;
    if (next.pan_position != 0xFFFF) {
        if (next.pan_position > 128) return false;
        const uint8_t base = key ? clampKey(b[6] + b[0] - 64) : b[0];
        // Pan values add around a centre of 64: pan 70 with offset 54 gives 60. A second offset of
        // 0 counts as none.
        uint8_t target = clampKey(b[1] + base - 64);
        if (b[2] != 0) target = clampKey(b[2] + target - 64);
        if (next.pan_position != target) {
            next.pan_position =
                next.pan_position < target ? uint16_t(next.pan_position + 1) : uint16_t(next.pan_position - 1);
            next.gains = uint16_t(pan_table[128 - next.pan_position] << 8 | pan_table[next.pan_position]);
        }
    }
    uint32_t reverb = b[4];
    uint32_t chorus = b[3];
    if (key) {
        // A key level of 127 keeps a send of 100 at (100 * 127 * 2 + 255) >> 8 = 100, and 64
        // brings it to 50.
        reverb = (reverb * b[8] * 2 + 255) >> 8;
        chorus = (chorus * b[7] * 2 + 255) >> 8;
    }
    const uint8_t chorusNow = stepToward(uint8_t(next.sends >> 8), uint8_t(std::min<uint32_t>(chorus, 255)));
    const uint8_t reverbNow = stepToward(uint8_t(next.sends), uint8_t(std::min<uint32_t>(reverb, 255)));
    next.sends = uint16_t(chorusNow << 8 | reverbNow);
    state = next;
    return true;
}
