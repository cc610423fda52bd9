/*
 * Turns a key and its tuning into a 24-bit pitch, bends that pitch by an envelope, controllers,
 * two LFOs and a glide, and converts the sum into a 16-bit phase step. Signed amounts travel as
 * 24-bit two's complement, so sums are masked and then read back through toSigned24. The caller
 * fills the envelope and calls sc55_pitch_env_start once, then sc55_pitch_env_advance with the
 * elapsed ticks. Both end in finish, which alone writes the modulated pitch, the remaining glide
 * and the step.
 */
#include "synth/sc55/voices/sc55_pitch.hpp"

#include <algorithm>
#include <cstdlib>

#include "synth/sc55/voices/sc55_envelope.hpp"

namespace {

constexpr int32_t kOctave = 12000;

// Sign-extends bit 23: 0xFFFFFF becomes -1 and 0x800000 becomes -8388608.
int32_t toSigned24(uint32_t v) {
    v &= kSc55PitchMask;
    return (v & 0x800000) ? int32_t(v) - 0x1000000 : int32_t(v);
}

// The tables cover a single octave, x = 0..11999, so the coarse index ends at 11999 >> 8 = 46.
// Anything from 12000 up saturates.
uint32_t stepFor(int32_t x, const Sc55PitchTables& t) {
    if (x >= kOctave) return 0xFFFF;
    if (x >= 0) {
        const uint32_t e = t.coarse[size_t(x >> 8)];
        return uint32_t(e + ((int64_t(t.fine[size_t(x & 0xFF)]) * e) >> 22));
    }
    // Rounds up to whole octaves so that c lands in 0..11999, then undoes the lift with a right
    // shift. x = -12000 gives 1 octave and c = 0; x = -12001 gives 2 octaves and c = 11999.
    const int32_t octaves = (-x + kOctave - 1) / kOctave;
    if (octaves > 15) return 0;
    const int32_t c = kOctave * octaves + x;
    const uint32_t e = t.coarse[size_t(c >> 8)];
    return uint32_t((e + ((int64_t(t.fine[size_t(c & 0xFF)]) * e) >> 22)) >> octaves);
}

// p + delta clamped at 0 for a negative delta (and 24 bits).
uint32_t addFloored(uint32_t p, int32_t delta) {
    const int64_t sum = int64_t(p) + delta;
    return uint32_t(std::max<int64_t>(sum, 0)) & kSc55PitchMask;
}

// Scales the summed depth by the LFO output as a Q15 fraction, with rounding: depth 6000 at output
// 0x7FFF adds 6000, or 6 semitones. The product of magnitudes is formed first and the sign applied
// last, so both directions round alike.
uint32_t lfoTerm(int16_t partialDepth, int16_t controllerDepth, int16_t output, uint32_t p) {
    int32_t d = int16_t(uint16_t(partialDepth + controllerDepth));
    // The limit applies only when both depths pull the same way, zero counting as positive. Depths
    // 8000 and -1000 therefore give 7000, unclamped.
    if ((partialDepth < 0) == (controllerDepth < 0)) d = std::clamp(d, -6000, 6000);
    const uint32_t term = (uint32_t(std::abs(d)) * 2 * uint32_t(std::abs(int32_t(output))) + 0x8000) >> 16;
    const bool negative = (d < 0) != (output < 0);
    return negative ? addFloored(p, -int32_t(term)) : (p + term) & kSc55PitchMask;
}

// With `upward` false the byte is mirrored around 64: 74 gives -10 instead of 10.
int32_t centred(uint8_t byte, bool upward) {
    return upward ? int32_t(byte) - 64 : 64 - int32_t(byte);
}

uint32_t depthStep(uint32_t f, const Sc55SoundTables& t, int32_t centredByte, uint32_t mask) {
    const size_t index = size_t(std::min(std::abs(centredByte), 255));
    return ((f * t.pitch_depth_bytes[index]) >> 7) & mask;
}

uint32_t applySigned(uint32_t base, int32_t sign, uint32_t amount) {
    return sign < 0 ? addFloored(base, -int32_t(amount)) : (base + amount) & kSc55PitchMask;
}

// An even stage that is neither a ramp nor a hold, such as 0 with its position below 0xFFFF and no
// re-aim, makes sc55_pitch_env_advance return 1 and leave the envelope alone.
bool isRampStage(uint16_t stage) {
    return stage == 2 || stage == 4 || stage == 6 || stage == 8 || stage == 12;
}

bool isHoldStage(uint16_t stage) {
    return stage == 10 || stage == 22;
}

// Leaves `position` alone; the caller decides whether the new segment starts at 0 or carries on
// midway.
void loadSegment(Sc55PitchEnvelope& env, uint32_t from, uint32_t to, uint16_t rate) {
    env.from = from;
    env.to = to;
    env.rate = rate;
    env.falling = to < from ? 2 : 0;
}

// The stage's target and duration: stage 4 runs to level 1, 6 to level 2, 8 (and 10) to level 3, 12 on to
// the release level.
void enterStage(Sc55PitchEnvelope& env, uint16_t stage) {
    // Each segment starts at the old `to`, not at `value`, because interpolate stops just short of
    // its target.
    if (stage == 4) loadSegment(env, env.to, env.level[0], env.durations[0]);
    if (stage == 6) loadSegment(env, env.to, env.level[1], env.durations[1]);
    if (stage == 8) loadSegment(env, env.to, env.level[2], env.durations[2]);
}

// Rebuilds the running segment from the level fields and keeps `position`, so changed levels or
// durations take effect partway through.
void reaim(Sc55PitchEnvelope& env) {
    if (env.stage == 4) loadSegment(env, env.to, env.level[0], env.durations[0]);
    if (env.stage == 6) loadSegment(env, env.level[0], env.level[1], env.durations[1]);
    if (env.stage == 8 || env.stage == 10) loadSegment(env, env.level[1], env.level[2], env.durations[2]);
    if (env.stage >= 12) loadSegment(env, env.level[2], env.level_release, env.durations[3]);
}

void interpolate(Sc55PitchEnvelope& env) {
    const uint32_t distance = env.to > env.from ? env.to - env.from : env.from - env.to;
    // The product needs up to 40 bits. At position 0xFFFF a distance of 1000 moves only 999, which
    // is why hold stages set `value` to `to` directly.
    const uint32_t moved = uint32_t((uint64_t(env.position) * distance) >> 16);
    env.value = (env.to >= env.from ? env.from + moved : env.from - moved) & kSc55PitchMask;
}

uint32_t finish(Sc55PitchEnvelope& env, uint32_t ticks, const Sc55PitchContext& c) {
    const int32_t glide = toSigned24(env.glide);
    if ((c.portamento & 0x80) != 0 && glide != 0) return 0;
    env.modulated = sc55_pitch_modulated(env.value, *c.modulation);
    int32_t g = glide;
    if (g != 0 && ticks > 0) {
        const uint32_t m = ticks * c.portamento_rate_table[c.portamento & 0x7F];
        // Capping before the cast keeps the amount positive, and the floor stops the glide at 0
        // instead of crossing it. A glide of -3000 with rate 500 and 2 ticks becomes -2000.
        const int32_t magnitude = std::max<int32_t>(std::abs(g) - int32_t(std::min<uint32_t>(m, 0x7FFFFFFF)), 0);
        g = g < 0 ? -magnitude : magnitude;
    }
    env.glide = uint32_t(g) & kSc55PitchMask;
    // The glide joins after the modulation, so the clamps in sc55_pitch_modulated don't apply to
    // it.
    env.modulated = uint32_t(int64_t(g) + env.modulated) & kSc55PitchMask;
    env.step_offset = sc55_frequency_step_offset(c.root_pitch, c.frequency_offset, c.tables);
    env.step = sc55_phase_step(env.modulated, c.root_pitch, env.step_offset, c.tables);
    return 2;
}

}  // namespace

int16_t sc55_frequency_step_offset(uint32_t root, uint8_t frequency_offset, const Sc55PitchTables& t) {
    const int32_t offset = int32_t(frequency_offset) - 128;
    if (offset == 0) return 0;
    // stepFor returns 0 for very low roots, so the minimum of 1 avoids a division by zero. With g
    // = 0x8000, byte 138 yields 10 * 0x10000 / 0x8000 = 20 and byte 118 yields -20.
    const uint32_t g = std::max<uint32_t>(stepFor(toSigned24(root - 81000), t), 1);
    const int32_t h = int32_t(std::min<uint32_t>(uint32_t(std::abs(offset)) * 0x10000 / g, 0x7FFF));
    return int16_t(offset < 0 ? -h : h);
}

uint16_t sc55_phase_step(uint32_t pitch, uint32_t tuning, int16_t step_offset, const Sc55PitchTables& t) {
    // Taking off an octave puts pitch = tuning at x = -12000, half of the first coarse entry, and
    // leaves two octaves of room before stepFor saturates.
    const int32_t x = toSigned24(pitch - tuning - uint32_t(kOctave));
    return uint16_t(std::clamp(int32_t(stepFor(x, t)) + step_offset, 0, 0xFFFF));
}

// Repeated calls accumulate `delta`, since the caller's pitch is updated in place.
uint16_t sc55_pitch_step(uint32_t& pitch, int32_t delta, uint32_t root, uint8_t frequency_offset,
                         const Sc55PitchTables& t) {
    pitch = uint32_t(int64_t(delta) + pitch) & kSc55PitchMask;
    return sc55_phase_step(pitch, root, sc55_frequency_step_offset(root, frequency_offset, t), t);
}

// All failing checks come before the first write, so `pitch` is unchanged when this returns false.
bool sc55_pitch_base(Sc55Pitch& pitch, const Sc55PitchSetup& s, const Sc55SoundTables& t, uint16_t noise) {
    if (s.key >= 128) return false;
    int64_t p = int64_t(s.key) * 1000 + s.fine_offset;
    if (s.pitch_table != 0) {
        if (s.pitch_table >= 40 || t.pitch_key_present != 1) return false;
        // Table entries are centred on 0x8000: 0x8064 raises the pitch by 100.
        const uint16_t w = t.pitch_key_tables[s.pitch_table][s.key];
        p = p + w - 0x8000;
        if (w < 0x8000 && p < 0) p = 0;
    }
    // Each step of the byte is 10 units: 74 adds 100 and 54 takes 100 off.
    p = p + 10 * int64_t(s.fine_byte) - 640;
    if (s.fine_byte < 64 && p < 0) p = 0;
    const uint32_t high = noise >> 8;
    // The noise byte is folded into a distance, its top bit choosing the direction. At depth 64,
    // noise 0x4000 gives (64 * 64 + 128) >> 7 = 33, made even as 32, times 5 = 160 up; 0xC000
    // gives 160 down.
    const int64_t m = int64_t(((((noise >= 0x8000 ? 256 - high : high) * s.random_depth + 128) >> 7) & ~1u) * 5);
    p = noise >= 0x8000 ? std::max<int64_t>(p - m, 0) : p + m;
    const uint32_t np = uint32_t(p) & kSc55PitchMask;
    // Old pitch minus new pitch, so np + d is where the last note stood. It must be taken before
    // pitch.pitch is overwritten below.
    const uint32_t d = (pitch.pitch - np) & kSc55PitchMask;
    // Bit 5 starts a fresh glide: np 60000 with start key 55 gives -5000. Without the bit, d is
    // added to the glide still running, so the sounding pitch does not jump.
    if (s.flags & 0x20) {
        pitch.glide_offset = 0;
        if (s.start_key != 255) {
            pitch.glide_offset = (uint32_t(s.start_key) * 1000 - np) & kSc55PitchMask;
        } else if ((s.flags & 0x80) == 0) {
            pitch.offset_accumulated = (pitch.offset_accumulated - d) & kSc55PitchMask;
            pitch.glide_offset = d;
        }
    } else {
        if ((s.flags & 0x80) == 0) pitch.offset_accumulated = (pitch.offset_accumulated - d) & kSc55PitchMask;
        pitch.glide_offset = (pitch.glide_offset + d) & kSc55PitchMask;
    }
    pitch.pitch = np;
    // The constants cancel the neutral fine values: root key 60 with sample_fine 1024 gives
    // exactly 60000.
    pitch.root_pitch = (uint32_t(s.root_key) * 1000 - s.sample_fine + 1024) & kSc55PitchMask;
    pitch.root_pitch_2 = (uint32_t(s.root_key) * 1000 - s.sample_fine - s.sample_fine_2 + 2048) & kSc55PitchMask;
    pitch.random = uint8_t(noise >> 8);
    return true;
}

// The order matters because each step can clamp. The 127000 ceiling applies only after the
// controller, while the later terms are floored at 0.
uint32_t sc55_pitch_modulated(uint32_t pitch, const Sc55PitchModulation& m) {
    uint32_t p = m.controller < 0
                     ? addFloored(pitch, m.controller)
                     : std::min<uint32_t>((pitch + uint32_t(m.controller)) & kSc55PitchMask, kSc55TopPitch);
    p = lfoTerm(m.lfo1_depth, m.lfo1_controller_depth, m.lfo1_output, p);
    p = lfoTerm(m.lfo2_depth, m.lfo2_controller_depth, m.lfo2_output, p);
    p = addFloored(p, int32_t(m.fine) - 1024);
    return addFloored(p, m.offset);
}

Sc55PitchLevels sc55_pitch_env_levels(uint32_t base, std::span<const uint8_t> raw, uint8_t velocity, uint8_t random,
                                      const Sc55SoundTables& t) {
    Sc55PitchLevels out{};
    if (raw.size() < 35 || t.pitch_depth_present != 1) return out;
    uint32_t f = t.pitch_depth_tables[384 + raw[16]];
    if (raw[34] != 64) {
        const size_t i = size_t(std::abs(int32_t(raw[34]) - 64));
        const uint32_t scale = (uint32_t(velocity) * t.pitch_depth_tables[192 + i] + t.pitch_depth_tables[i]) & 0xFFFF;
        // `scale` acts as a 16-bit fraction of the depth, so 0x8000 halves f.
        f = (scale * f + 0x8000) >> 16;
    }
    out.depth = uint16_t(f);
    // A byte below 64 turns the whole envelope over, start level included, as well as scaling it.
    const bool upward = raw[34] >= 64;
    for (size_t n = 0; n < 4; ++n) {
        const int32_t level = centred(raw[19 + n], upward);
        out.levels[n] = applySigned(base, level, depthStep(f, t, level, 0xFFFF));
    }
    const int32_t start = centred(raw[18], upward);
    uint32_t s = applySigned(base, start, depthStep(f, t, start, 0xFFFF));
    // The noise byte is read as signed, and only the start level is randomised. r = -64 with
    // raw[17] = 64 lowers it by 160, the same rounding as in sc55_pitch_base.
    const int32_t r = int8_t(random);
    const uint32_t jitter = ((((uint32_t(std::abs(r)) * raw[17] + 128) >> 7) & ~1u) * 5);
    s = applySigned(s, r, jitter);
    out.start = s;
    out.direction = s < out.levels[0] ? 0 : 2;
    out.valid = true;
    return out;
}

Sc55EnvRates sc55_env_rates(std::span<const uint8_t> raw, uint8_t key, uint8_t velocity, const Sc55SoundTables& t) {
    Sc55EnvRates out{};
    if (raw.size() < 36 || key >= 128 || raw[31] > 15) return out;
    const uint8_t x1 = uint8_t(t.pitch_env_key_curves[raw[30] & 15][key]);
    const uint8_t x2 = uint8_t(t.pitch_env_key_curves[16 + raw[31]][key]);
    if (!sc55_key_time_factor(x1, raw[32], t.follow_factor, out.key_factor[0]) ||
        !sc55_key_time_factor(x2, raw[33], t.follow_factor, out.key_factor[1]) ||
        !sc55_velocity_time_factor(raw[35], velocity, out.velocity_factor)) {
        return out;
    }
    for (size_t n = 0; n < 5; ++n) {
        // The fifth duration uses the second key factor, the others the first; velocity scales
        // just the first duration.
        uint32_t d = sc55_sat16(uint32_t(t.env_time_table[raw[23 + n] & 0x7F]) * out.key_factor[n == 4 ? 1 : 0]);
        if (n == 0) d = sc55_sat16(d * out.velocity_factor);
        // The rate is the position gained per tick: d = 1000 gives 524, about 125 ticks for a
        // segment. Below 9 the quotient would no longer fit, as 0x80000 / 8 is 0x10000.
        out.rates[n] = uint16_t(d < 9 ? 0xFFFF : 0x80000 / d);
    }
    out.valid = true;
    return out;
}

uint32_t sc55_pitch_env_start(Sc55PitchEnvelope& env, const Sc55PitchContext& c) {
    if ((c.portamento & 0x80) != 0 && toSigned24(env.glide) != 0) return 0;
    // Starts one tick into the segment, while finish gets 0 ticks and so leaves the glide whole.
    env.position = env.rate;
    env.carry = 0;
    interpolate(env);
    return finish(env, 0, c);
}

uint32_t sc55_pitch_env_advance(Sc55PitchEnvelope& env, uint32_t ticks, bool re_aim, const Sc55PitchContext& c) {
    if ((env.stage & 1) != 0 || env.stage > 22) return 0;
    bool ramp = isRampStage(env.stage);
    if (re_aim) {
        reaim(env);
        if (env.stage >= 4 && env.stage <= 10) ramp = true;
    } else if (env.position == 0xFFFF) {
        env.position = 0;
        env.stage = env.stage >= 12 ? 22 : uint16_t(env.stage + 2);
        enterStage(env, env.stage);
        ramp = isRampStage(env.stage);
    }
    if (ramp) {
        uint32_t p = env.position + (ticks + uint32_t(env.carry)) * env.rate;
        env.carry = 0;
        if (p >= 0x10000) {
            // Keeps the whole ticks left over for the next segment. Position 65000 plus 4 ticks at
            // rate 524 is 67096, so carry = 1561 / 524 = 2.
            env.carry = int16_t(env.rate != 0 ? (p - 0xFFFF) / env.rate : 0);
            p = 0xFFFF;
        }
        env.position = uint16_t(p);
        interpolate(env);
    } else if (isHoldStage(env.stage)) {
        env.carry = 0;
        env.value = env.to;
    } else {
        return 1;
    }
    return finish(env, ticks, c);
}
