/*
 * Computes a voice's filter, amplitude and pan values from raw sound bytes and live modulation.
 * sc55_tvf_setup comes first: it derives the envelope levels, a resonance limit for the highest of
 * them and the first envelope step. sc55_tvf_target then moves Sc55TvfTarget on from what the last
 * call left there, so its calls must follow the order of time. sc55_amplitude keeps no state, and
 * sc55_pan_sends turns to the generator's noise for a random pan. The filter and pan entry points
 * report out-of-range bytes as failure.
 */
#include "synth/sc55/voices/sc55_filter_amp_pan.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/sc55/generator/sc55_generator.hpp"

namespace {

constexpr uint32_t kCutoffCeiling = 58880;
constexpr std::array<uint8_t, 8> kShortSegmentShift = {10, 9, 9, 8, 8, 8, 7, 7};

int32_t signOf(int32_t v) {
    return v < 0 ? -1 : 1;
}

// An LFO's modulation term: depth partial + controller (limited to `limit` when both agree in sign) times
// the output, added or subtracted by the product of their signs, within 0..`ceiling`.
int32_t lfoApply(int32_t f, int16_t partial, int16_t controller, int16_t output, int32_t limit, int32_t ceiling,
                 bool round_up) {
    // Depths of opposite sign partly cancel, so their sum fits 16 bits and needs no limit: 20000
    // and -5000 give 15000, while 5000 and 3000 are cut to 6144 with the filter's limit.
    int32_t d = int16_t(uint16_t(partial + controller));
    if ((partial < 0) == (controller < 0)) d = std::clamp(d, -limit, limit);
    const int64_t product = int64_t(std::abs(d)) * std::abs(int32_t(output));
    const int32_t term = round_up ? int32_t((product + 32767) / 32768) : int32_t((product * 2 + 0x8000) >> 16);
    if (signOf(d) * signOf(output) > 0) return std::min(f + term, ceiling);
    return std::max(f - term, 0);
}

// Offset 64 is neutral and a step above it lowers the goal by two: resonance 40 with offset 70
// gives 28.
uint8_t resonanceGoal(const Sc55TvfParams& p) {
    const int32_t r = int32_t(p.resonance) - 2 * p.resonance_offset + 128;
    return uint8_t(std::min<int32_t>(std::max(r, 0), p.resonance_limit));
}

}  // namespace

Sc55Cutoff sc55_tvf_cutoff(int32_t level, const Sc55TvfParams& p) {
    if (p.cutoff >= 128 || p.cutoff_offset >= 128) return {0, false};
    const int32_t b = p.cutoff;
    const int32_t c = p.cutoff_offset;
    int32_t d;
    // Offset 64 leaves the cutoff byte alone. Upwards it adds at most 16 unless lift_limit is set,
    // so byte 100 with offset 100 gives 116 instead of 127; downwards the result stops at 0.
    if (c >= 64) {
        d = std::min(b + (p.lift_limit != 0 ? c - 64 : std::min(c - 64, 16)), 127);
    } else {
        d = std::max(b + c, 64) - 64;
    }
    int32_t f = std::clamp(level + 256 * d, 0, 0x7FFF);
    f = p.controller < 0 ? std::max(f + p.controller, 0) : std::min(f + p.controller, 0x7FFF);
    f = lfoApply(f, p.lfo1_depth, p.lfo1_controller_depth, p.lfo1_output, 6144, 0x7FFF, false);
    f = lfoApply(f, p.lfo2_depth, p.lfo2_controller_depth, p.lfo2_output, 6144, 0x7FFF, false);
    return {uint16_t(f), true};
}

// Moves the resonance by at most one per call, then limits the mapped cutoff and packs the control
// word: destination in the high byte, rate code in the low byte. target is written last, so a
// failed call leaves it as it was.
Sc55Cutoff sc55_tvf_target(Sc55TvfTarget& target, int32_t level, const Sc55TvfParams& p, uint32_t rate_index,
                           const Sc55TvfMaps& maps) {
    const Sc55Cutoff c = sc55_tvf_cutoff(level, p);
    if (!c.valid || p.resonance >= 128 || p.resonance_offset >= 128 || p.resonance_limit >= 128 || rate_index > 8) {
        return {0, false};
    }
    uint8_t resonance = target.resonance;
    const uint8_t goal = resonanceGoal(p);
    if (resonance != goal) {
        resonance = uint8_t(resonance < goal ? resonance + 1 : resonance - 1);
        resonance = std::min(resonance, maps.resonance_limit[std::min((uint32_t(target.cutoff) + 255) >> 8, 255u)]);
    }
    if ((c.value & 0x8000) != 0 || resonance >= 128) return {0, false};
    const uint32_t i = c.value >> 8;
    const uint32_t slope = uint16_t(maps.cutoff_map[i + 1] - maps.cutoff_map[i]);
    const uint32_t x = 2 * (maps.cutoff_map[i] + ((slope * (c.value & 0xFF)) >> 8));
    const uint32_t y = uint32_t(maps.resonance_ceiling[std::max<uint8_t>(resonance, 8)]) << 8;
    const uint32_t t = std::min({x, y, kCutoffCeiling});
    uint16_t control = 0xFF00;
    if (t != target.cutoff) {
        uint32_t v = t;
        // Going up, a destination within the current high byte is raised by one step, or the ramp
        // would not aim above the current cutoff: from 0x4010 to 0x4080 it aims at 0x4100. Going
        // down, dropping the low byte is enough.
        if (t > target.cutoff) {
            v = t & 0xFF00;
            if ((target.cutoff >> 8) == (t >> 8)) v = std::min(v + 256, y);
        }
        v = std::min(v, kCutoffCeiling);
        if (rate_index == 0) {
            control = uint16_t((v & 0xFF00) | 0xAF);
        } else {
            const uint32_t difference = t > target.cutoff ? t - target.cutoff : target.cutoff - t;
            const uint8_t code = sc55_rate_code(uint16_t(difference), kShortSegmentShift[rate_index - 1]);
            // A rate code of 0 gives the same word as an unchanged cutoff.
            control = code != 0 ? uint16_t((v & 0xFF00) | code) : uint16_t(0xFF00);
        }
    }
    target.cutoff_level = uint16_t(std::clamp(level, 0, 0xFFFF));
    target.resonance = std::max<uint8_t>(resonance, 8);
    target.cutoff = uint16_t(t);
    target.control = control;
    return {uint16_t(t), true};
}

void sc55_tvf_levels(Sc55TvfEnvelope& env, std::span<const uint8_t> raw, int32_t base, int32_t b, uint32_t depth,
                     std::span<const uint8_t> curve) {
    Sc55LinearSegment& s = env.segment;
    s.start = int16_t(std::clamp(base, -32767, 32767));
    const int64_t d = int64_t(std::abs(b)) * depth / 0x8000;
    std::array<int16_t, 5> levels{};
    for (size_t n = 0; n < 5; ++n) {
        const uint8_t byte = raw[45 + n];
        const int64_t e = (d * curve[size_t(std::abs(int32_t(byte) - 64))]) >> 7;
        // Byte 64 is the centre. With b positive, higher bytes add to base and lower ones
        // subtract; a negative b swaps the two. With d 999 and a curve entry of 64, the shift is
        // 499.
        const int64_t level = ((byte < 64) == (b < 0)) ? base + e : base - e;
        levels[n] = int16_t(std::clamp<int64_t>(level, -32767, 32767));
    }
    s.target = levels[0];
    for (size_t n = 0; n < 3; ++n) env.segment_levels[n] = levels[1 + n];
    env.release_level = levels[4];
    s.time = raw[50] & 0x7F;
    for (size_t n = 0; n < 3; ++n) env.segment_times[n] = raw[51 + n] & 0x7F;
    env.release_time = raw[54] & 0x7F;
}

namespace {

bool timeFactors(Sc55TimeFactors& f, std::span<const uint8_t> raw, uint8_t key, uint8_t velocity,
                 const Sc55SoundTables& t) {
    if (raw[57] > 15 || raw[58] > 15) return false;
    return sc55_key_time_factor(t.tvf_time_key_curves[raw[57]][key], raw[59], t.follow_factor, f.key_factor[0]) &&
           sc55_key_time_factor(t.tvf_time_key_curves[16 + raw[58]][key], raw[60], t.follow_factor, f.key_factor[1]) &&
           sc55_velocity_time_factor(raw[62], velocity, f.velocity_factor[0]) &&
           sc55_velocity_time_factor(raw[63], velocity, f.velocity_factor[1]);
}

bool envStart(Sc55TvfEnvelope& env, Sc55TvfTarget& target, Sc55TvfParams& p, const Sc55SoundTables& t) {
    Sc55LinearSegment& s = env.segment;
    target.cutoff = 0;
    const Sc55Cutoff first = sc55_tvf_target(target, s.start, p, 0, t.tvf_maps);
    if (!first.valid) return false;
    // Saved now, because the second sc55_tvf_target call overwrites target.control.
    const uint16_t firstHigh = target.control >> 8;
    const Sc55TimeFactors& f = p.time_factors;
    const uint8_t o = f.offset_enable != 0 ? f.time_offset[0] : 64;
    if (s.time >= 128 || o >= 128) return false;
    const int32_t index = std::clamp(int32_t(s.time) + 2 * o - 128, 0, 127);
    const uint32_t d =
        sc55_sat16(sc55_sat16(uint32_t(t.env_time_table[size_t(index)]) * f.key_factor[0]) * f.velocity_factor[0]);
    int32_t level = s.target;
    uint32_t rateIndex = d;
    uint16_t position = 0xFFFF;
    if (d > 8) {
        // r is the share of the segment that 8 time units cover, as a 16-bit fraction: d 16 gives
        // 0x8000, so the first step goes half the way. A segment of 8 or less jumps to its target.
        const uint32_t r = 0x80000 / d;
        uint32_t distance = uint32_t(std::abs(int32_t(s.target) - s.start));
        if ((s.start < 0) != (s.target < 0)) distance = std::min<uint32_t>(distance, 0x7FFF);
        const int32_t moved = int32_t((r * distance) >> 16);
        level = s.target >= s.start ? s.start + moved : s.start - moved;
        rateIndex = 8;
        position = uint16_t(std::min<uint32_t>(r, 0xFFFF));
    }
    if (!sc55_tvf_target(target, level, p, rateIndex, t.tvf_maps).valid) return false;
    s.position = position;
    s.carry = 0;
    s.value = int16_t(level);
    s.step = uint16_t(rateIndex);
    p.first_cutoff = first.value;
    p.first_control = uint16_t((firstHigh << 8) | 0xBA);
    return true;
}

}  // namespace

bool sc55_tvf_setup(Sc55TvfParams& p, std::span<const uint8_t> raw, uint8_t key, uint8_t velocity, Sc55TvfEnvelope& env,
                    Sc55TvfTarget& target, const Sc55SoundTables& t) {
    if (raw.size() < 64 || key >= 128 || velocity >= 128) return false;
    // From 2 up no cutoff is computed: fixed values are stored and env keeps its old contents.
    if (raw[39] >= 2) {
        target.resonance = 64;
        target.cutoff = 0;
        target.control = 0;
        p.mode = 0x0301;
        p.first_cutoff = 0;
        p.first_control = 0;
        return true;
    }
    p.mode = uint16_t(raw[39] << 9 | 0x100);
    const int32_t g = t.tvf_key_curves[raw[40] & 15][key];
    const int32_t f = t.tvf_depth_tables[size_t(std::abs(int32_t(raw[41]) - 64))];
    const int32_t magnitude = (f * std::abs(g - 0x4000)) >> 8;
    const int32_t base = (raw[41] < 64) == (g < 0x4000) ? magnitude : -magnitude;
    int32_t b = 0x7FFF;
    if (raw[61] != 64) {
        // velocity ^ 0x7F is 127 minus the velocity, so full velocity gives h 0 and b its full
        // size, positive above byte 64 and negative below. With h 0x1000, b is 0x6FFF or -0x6FFF.
        const uint32_t h =
            ((uint32_t(velocity) ^ 0x7F) * t.tvf_depth_tables[192 + size_t(std::abs(int32_t(raw[61]) - 64))]) & 0xFFFF;
        b = int16_t(uint16_t(raw[61] >= 64 ? (h ^ 0x7FFF) : (h - 0x7FFF)));
    }
    sc55_tvf_levels(env, raw, base, b, t.tvf_depth_tables[384 + raw[44]], t.pitch_depth_bytes);
    if (raw[38] >= 128 || p.resonance_offset >= 128) return false;
    // The resonance limit is taken at the highest envelope level, with controller and LFO terms
    // left at zero in `plain`, so that one limit serves the whole envelope.
    int32_t highest = base;
    for (int16_t l :
         {env.segment.target, env.segment_levels[0], env.segment_levels[1], env.segment_levels[2], env.release_level}) {
        highest = std::max<int32_t>(highest, l);
    }
    Sc55TvfParams plain{};
    plain.cutoff = raw[37];
    plain.cutoff_offset = p.cutoff_offset;
    plain.lift_limit = p.lift_limit;
    const Sc55Cutoff top = sc55_tvf_cutoff(highest, plain);
    if (!top.valid) return false;
    const uint32_t h = std::min<uint32_t>(top.value, 0x7F00);
    const uint32_t mapped = ((uint32_t(t.tvf_maps.cutoff_map[(h + 255) >> 8] & 0x7FFF) * 2 + 255) >> 8);
    const uint8_t limit = t.tvf_maps.resonance_limit[std::min<uint32_t>(mapped, 255)];
    if (!timeFactors(p.time_factors, raw, key, velocity, t)) return false;
    const int32_t r = int32_t(raw[38]) - 2 * p.resonance_offset;
    p.cutoff = raw[37];
    p.resonance = raw[38];
    p.resonance_limit = std::min<uint8_t>(limit, 127);
    target.resonance = uint8_t(std::min<int32_t>(limit, r < -128 ? 0 : r + 128));
    return envStart(env, target, p, t);
}

uint16_t sc55_amplitude(const Sc55AmpParams& p) {
    // Three bytes of 127 give 32005. Without the fourth factor that scales to 0x7F00, and the
    // squaring at the end makes it 32761.
    const uint32_t a = ((uint32_t(p.levels[0]) * p.levels[1] * p.levels[2]) >> 6) & 0xFFFF;
    const uint32_t b = p.flag == 1 ? (((a * p.levels[3]) >> 7) * 16775) >> 14 : (a * 33288) >> 15;
    // Leaving before the controller and LFOs are added keeps a zero level silent whatever the
    // modulation.
    if (b == 0) return 0;
    int32_t w = std::max<int32_t>(int32_t(b) + p.controller, 0);
    w = lfoApply(w, p.lfo1_depth, p.lfo1_controller_depth, p.lfo1_output, 0x7F00, 0x7FFFFFFF, true);
    w = lfoApply(w, p.lfo2_depth, p.lfo2_controller_depth, p.lfo2_output, 0x7F00, 0x7FFFFFFF, true);
    const uint64_t square = uint64_t(w) * uint64_t(w);
    // The bound keeps the result within 16 bits: just below it the formula gives 65278, and from
    // there on the value is pinned.
    return square < 0x7D8A0000u ? uint16_t(((square >> 16) * 520) >> 8) : uint16_t(0xFFFF);
}

bool sc55_pan_sends(Sc55PanSends& out, const Sc55PanBytes& bytes, std::span<const uint8_t> pan_table,
                    const Sc55Generator& generator) {
    const uint8_t partialPan = bytes[0];
    const uint8_t partPan = bytes[1];
    const uint8_t keyOffset = bytes[2];
    const bool rhythm = bytes[5] == 1;
    const uint8_t keyPan = bytes[6];
    if (partialPan >= 128 || partPan >= 128 || keyOffset >= 128 || pan_table.size() < 129) return false;
    if (rhythm && keyPan >= 128) return false;
    int32_t d;
    // A zero in either byte takes the position from the noise and ignores the part pan and key
    // offset.
    if (partialPan == 0 || (rhythm && keyPan == 0)) {
        d = generator.noise >> 9;
        out.pan = -1;
    } else {
        int32_t f = partialPan;
        if (rhythm) f = std::clamp(f + keyPan - 64, 0, 127);
        // The sum is limited before the key offset is added, so the order matters: pans 110 and
        // 100 stop at 127, and key offset 54 then gives 117.
        const int32_t g = std::clamp(partPan + f - 64, 0, 127);
        d = keyOffset == 0 ? g : std::clamp(keyOffset + g - 64, 0, 127);
        out.pan = int8_t(d);
    }
    // Position 64 reads entry 64 for both sides, while position 0 reads entry 128 for the left,
    // hence the 129 entries required above.
    out.gains = uint16_t(pan_table[size_t(128 - d)] << 8 | pan_table[size_t(d)]);
    uint32_t reverb = bytes[3];
    uint32_t chorus = bytes[4];
    if (rhythm) {
        // Rounding up makes scale 127 neutral for sends up to 127 and keeps a non-zero product
        // from vanishing.
        chorus = (chorus * bytes[8] * 2 + 255) >> 8;
        reverb = (reverb * bytes[7] * 2 + 255) >> 8;
    }
    out.sends = uint16_t((chorus & 0xFF) << 8 | (reverb & 0xFF));
    return true;
}
