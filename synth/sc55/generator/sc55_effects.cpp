/*
 * Computes the reverb and chorus for one sample at a time on a single shared delay memory. For
 * each sample the feedback ramp moves first, the network then reads and writes the delay with that
 * gain, and last the modulation sets the chorus taps for the next sample. Gains have a range of
 * about plus or minus 4 and their products are halved, so a stored 2.0 acts as 1.0. The order of
 * delay accesses and the grouping of the float sums are part of the result and must survive any
 * rewrite.
 */
#include "synth/sc55/generator/sc55_effects.hpp"

#include <xmmintrin.h>

namespace {

constexpr uint32_t kDelayMask = kSc55EffectDelaySize - 1;

// Clamp to the 20-bit range; min/max instructions keep it branch-free (the values are always finite).
float sat(float x) {
    const __m128 v = _mm_max_ss(_mm_set_ss(x), _mm_set_ss(-524288.0f));
    return _mm_cvtss_f32(_mm_min_ss(v, _mm_set_ss(524287.0f)));
}

// The delay memory seen from one sample's position.
struct Taps {
    float* delay;
    uint32_t position;

    // A cell is fixed by the sum of offset and position: offset 10 at position 5 is offset 9 at
    // position 6. The mask wraps the sum round the memory.
    float& at(uint32_t offset) { return delay[(offset + position) & kDelayMask]; }
    float read(uint32_t offset) { return at(offset); }
    void write(uint32_t offset, float value) { at(offset) = sat(value); }
};

// As dither, the fastest counter bit gets the greatest weight: counts 0, 1, 2, 3 become 0, 8, 4,
// 12, which spreads the rounding evenly.
uint32_t reverseNibble(uint32_t v) {
    return (v & 1) << 3 | (v & 2) << 1 | (v & 4) >> 1 | (v & 8) >> 3;
}

bool bit(uint32_t value, int n) {
    return (value >> n) & 1;
}

// Interpolates between two neighbouring cells. w runs from 0 to 2, so w = 1 gives their mean.
float chorusTap(Taps& d, uint32_t tap, float w, float next) {
    const float here = d.read(tap);
    return (here - (w * here) * 0.5f) + (next * w) * 0.5f;
}

void modulationStep(Sc55Effects& u, uint8_t warm) {
    const uint32_t c = uint32_t(u.lfo_phase) + u.lfo_rate;
    u.lfo_phase = uint16_t(c & 0x3FFF);
    // The position moves only when the 14-bit phase wraps; until then only the interpolation
    // weights change.
    if (c < 0x4000) return;
    const uint32_t boundary = u.lfo_backward ? u.lfo_low : u.lfo_high;
    const bool atEnd = ((boundary ^ u.lfo_position) & 0xFFFFF) == 0;
    uint32_t next;
    if (atEnd) {
        // When alternating, the position rests for one wrap at either end while the direction
        // turns: with low 10, high 12 and lfo_down 0 it runs 10, 11, 12, 12, 11, 10, 10. Otherwise
        // it jumps back to the low end.
        next = u.lfo_alternate ? u.lfo_position : u.lfo_low;
    } else {
        const uint8_t leg = u.lfo_alternate ? u.lfo_backward : 0;
        next = leg == u.lfo_down ? u.lfo_position + 1 : u.lfo_position - 1;
    }
    // Before the unit is warm the position is held, but the direction below is still updated.
    if (warm) u.lfo_position = next & 0xFFFFF;
    u.lfo_backward = uint8_t(u.lfo_alternate && (u.lfo_backward != 0) != atEnd);
}

}  // namespace

Sc55EffectCoefficient sc55_decode_effect_coefficient(uint16_t word) {
    // Both bytes are signed and count in 32nds: 0x2010 gives k = 1.0 and g = 0.5, and is enabled
    // because bit 4 is set.
    const float k = float(int8_t(word >> 8)) / 32.0f;
    const uint8_t low = uint8_t(word);
    return {k, k * 0.5f, float(int8_t(low)) / 32.0f, uint8_t((low & 0x30) != 0)};
}

// Replaces the whole unit, delay memory included, by its default state; the LFO then starts in
// alternating mode.
void sc55_effects_reset(Sc55Effects& unit) {
    unit = Sc55Effects{};
    unit.lfo_alternate = 1;
}

void sc55_effects_ramp(Sc55EffectRamp& ramp, uint32_t flags, uint8_t warm) {
    // The control word holds the target in its high byte and the rate in its low byte. The current
    // value has 15 bits, so a target of 0x40 is reached at 0x40 << 7 = 0x2000.
    const uint32_t r = ramp.control & 0xFF;
    const int32_t target = ramp.control >> 8;
    const uint32_t t = flags & 0x3FFF;
    const int32_t u = ramp.current & 0x7FFF;
    ramp.current = uint16_t(u);
    const bool f = (r & 0x10) != 0 || (r & 0xF0) == 0;
    if (!(flags & kSc55EffectsStarted)) return;
    const bool exponential = bit(r, 7) && (bit(r, 6) || (f && bit(r, 5)));

    uint32_t ds = 0;
    uint32_t mask = 0;
    if (bit(r, 7) && bit(r, 6)) {
        static constexpr uint32_t kShift[4] = {2, 4, 6, 8};
        static constexpr uint32_t kMask[4] = {3, 15, 63, 127};
        const uint32_t i = (bit(r, 5) ? 2u : 0u) | uint32_t(f);
        ds = kShift[i];
        mask = kMask[i];
    }
    const int32_t dither = int32_t(reverseNibble((t >> ds) & 0xF));
    // Slow rates step only when the masked time bits are zero: rate 0xC0 moves on every fourth
    // count, 0xF0 on every 128th. Before the unit is warm this wait is skipped.
    if (warm && (t & mask) != 0) return;

    const int32_t diff = (target << 11) - (u << 4);
    if (!exponential) {
        int32_t step = int32_t(((r & 0xF0) ? 0x2000u : 0u) | (r & 0x0F) << 9);
        // Bit 19 is the sign of the distance. The flip leaves the low six bits alone, so a step of
        // 8704 becomes -8768, not the exact negative.
        if (bit(uint32_t(diff), 19)) step ^= int32_t(0xFFFFFFC0);
        step >>= (10 - int32_t(((r >> 4) & 0x0E) | uint32_t(f))) & 0x0F;
        const int32_t n = ((u << 4) | dither) + step;
        // A change of sign means that the step passed the target; the ramp then lands exactly on
        // it and does not swing around it.
        const bool crossed = bit(uint32_t((target << 11) - (n & 0xFFFF0)), 19) != bit(uint32_t(diff), 19);
        ramp.current = crossed ? uint16_t(target << 7) : uint16_t((n >> 4) & 0x7FFF);
    } else {
        // The step is a fraction of the remaining distance and shrinks on the way: rate 0xC5 gives
        // a shift of 5, a 32nd of it.
        const int32_t n = ((u << 4) + dither + (diff >> ((10 - int32_t(r)) & 0x0F))) >> 4;
        ramp.current = uint16_t(n & 0x7FFF);
    }
}

void sc55_effects_network(Sc55Effects& unit, uint32_t position, float fb, float wa, float wb, float reverb_in,
                          float chorus_in, Sc55EffectSet& out_a, Sc55EffectSet& out_b) {
    const auto& o = unit.offsets;
    const auto& c = unit.coefficients;
    Taps d{unit.delay.data(), position};

    // The states live in locals until the end: the delay stores would otherwise force reloads.
    const float reverbState = (c[0].k * unit.reverb_in_state + c[0].g * reverb_in) * 0.5f;
    const float chorusState = (c[1].k * unit.chorus_in_state + c[1].g * chorus_in) * 0.5f;
    const float y = reverbState;

    // Reads and writes keep the device's order: it decides the result where offsets coincide.
    const float d1 = d.read(o[1]);
    const float d2 = d.read(o[2]);
    const float d3 = d.read(o[3]);
    const float loop1Tap = d.read(o[5]);
    const float d4 = d.read(o[4]);
    const float loop2Tap = d.read(o[9]);
    // This cell ends loop 1 and also begins loop 2, so it has to be read before a2 is written
    // there.
    const float loop1End = d.read(o[8]);

    // The chain's feedback is a fixed half of the delayed value, not scaled by g; the enabled flag
    // only switches it on or off.
    const float h1 = c[3].enabled ? 0.5f * d1 : 0.0f;
    const float h2 = c[3].enabled ? 0.5f * d2 : 0.0f;
    const float h3 = c[3].enabled ? 0.5f * d3 : 0.0f;
    const float h4 = c[4].enabled ? 0.5f * d4 : 0.0f;
    const float q0 = y * c[3].k_half - h1;
    d.write(o[0], q0);
    const float loop2End = d.read(o[12]);
    // Each q is the output of the stage before it less the feedback of the stage it enters, so the
    // four stages run as one chain.
    const float q1 = (q0 * c[3].g) * 0.5f + d1 - h2;
    const float q2 = (q1 * c[3].g) * 0.5f + d2 - h3;
    const float q3 = (q2 * c[3].g) * 0.5f + d3 - h4;
    const float u4 = (q3 * c[4].g) * 0.5f + d4;
    d.write(o[1], q1);
    d.write(o[2], q2);
    d.write(o[3], q3);

    const float damp1 = (c[5].k * unit.damp1_state + c[5].g * loop1End) * 0.5f;
    const float damp2 = (c[6].k * unit.damp2_state + c[6].g * loop2End) * 0.5f;
    // Both loops get the same chain output u4 and differ in their own damped, gain-scaled tail.
    const float p1 = (damp1 * fb) * 0.5f + u4;
    const float p2 = (damp2 * fb) * 0.5f + u4;

    const float d7 = d.read(o[7]);
    const float d6 = d.read(o[6]);
    const float d11 = d.read(o[11]);
    const float a1 = (loop1Tap * c[2].k) * 0.5f + p1;
    d.write(o[4], a1);
    const float d10 = d.read(o[10]);
    const float b1 = (a1 * c[2].g) * 0.5f + loop1Tap;
    const float c1 = (d7 * c[2].k) * 0.5f + d6;
    const float e1 = (c1 * c[2].g) * 0.5f + d7;
    const float a2 = (loop2Tap * c[2].k) * 0.5f + p2;
    const float b2 = (a2 * c[2].g) * 0.5f + loop2Tap;
    const float c2 = (d11 * c[2].k) * 0.5f + d10;
    const float e2 = (c2 * c[2].g) * 0.5f + d11;
    d.write(o[5], b1);
    d.write(o[8], a2);

    const float l16 = d.read(o[16]);
    const float l15 = d.read(o[15]);
    const float l13 = d.read(o[13]);
    const float l14 = d.read(o[14]);
    const float r17 = d.read(o[17]);
    const float r18 = d.read(o[18]);
    const float r20 = d.read(o[20]);
    const float r19 = d.read(o[19]);
    // The two sides group their sums differently, which affects the float rounding.
    const float left = (l13 + l14) + (l16 + l15);
    const float right = ((r17 + r18) + r20) + r19;
    out_a[0] = sat(c[7].k * left);
    out_b[0] = sat(c[7].g * left);
    out_a[1] = sat(c[8].k * right);
    out_b[1] = sat(c[8].g * right);
    d.write(o[9], b2);
    d.write(o[6], c1);

    const float nextA = d.read(uint32_t(unit.tap_a) + 1);
    d.write(o[7], e1);
    const float chA = chorusTap(d, unit.tap_a, wa, nextA);
    const float nextB = d.read(uint32_t(unit.tap_b) + 1);
    d.write(o[10], c2);
    const float chB = chorusTap(d, unit.tap_b, wb, nextB);
    d.write(o[11], e2);
    d.write(o[21], chorusState);

    out_a[2] = sat(c[9].k * chA);
    out_b[2] = sat(c[9].g * chA);
    out_a[3] = sat(c[10].k * chA);
    out_b[3] = sat(c[10].g * chA);
    out_a[4] = sat(c[11].k * chB);
    out_b[4] = sat(c[11].g * chB);
    out_a[5] = sat(c[12].k * chB);
    out_b[5] = sat(c[12].g * chB);

    // Outputs were clamped as they were written; the filter states are clamped last.
    unit.reverb_in_state = sat(reverbState);
    unit.chorus_in_state = sat(chorusState);
    unit.damp1_state = sat(damp1);
    unit.damp2_state = sat(damp2);
}

void sc55_effects_process(Sc55Effects& unit, uint32_t flags, uint8_t warm, float reverb_in, float chorus_in,
                          Sc55EffectSet& out_a, Sc55EffectSet& out_b) {
    // The weights cross over with the phase. With lfo_down 0, tap A's weight falls from 2 to 0 on
    // the forward leg while its tap moves down by one at the wrap, and tap B does the opposite, so
    // neither output jumps.
    const uint32_t u = unit.lfo_backward ? unit.lfo_phase : 0x4000u - unit.lfo_phase;
    const float wa = float(u >> 8) / 32.0f;
    const float wb = float((0x4000u - u) >> 8) / 32.0f;
    sc55_effects_ramp(unit.feedback_ramp, flags, warm);
    // The current value has 15 bits, so this byte is at most 127 and the gain is never negative;
    // 0x2000 gives 1.0.
    const float fb = float(int8_t(unit.feedback_ramp.current >> 8)) / 32.0f;
    sc55_effects_network(unit, flags & 0xFFFF, fb, wa, wb, reverb_in, chorus_in, out_a, out_b);
    if (flags & kSc55EffectsStarted) modulationStep(unit, warm);
    // The taps mirror each other between the ends: with low 10, high 20 and position 12 they are
    // 18 and 12.
    unit.tap_a = uint16_t(unit.lfo_high - unit.lfo_position + unit.lfo_low);
    unit.tap_b = uint16_t(unit.lfo_position);
}
