// Built with -mavx2 and entered only where the processor has AVX2. Every step computes exactly what the
// one-voice path computes, lane by lane; 64-bit products become 14-bit-split 32-bit multiplies.

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "synth/sc55/generator/sc55_voice_lanes.hpp"

namespace {

using V = __m256i;

// Unaligned loads, because the lane arrays are plain int32_t members with no 32-byte alignment
// promised.
V load(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const V*>(p));
}
void store(int32_t* p, V v) {
    _mm256_storeu_si256(reinterpret_cast<V*>(p), v);
}
V splat(int32_t x) {
    return _mm256_set1_epi32(x);
}
// The blend picks each byte by that byte's top bit, so a mask lane has to be all ones or zero, as
// the compares and the all-ones flags in the lanes give it. The value for a clear mask comes
// first.
V select(V ifClear, V ifSet, V mask) {
    return _mm256_blendv_epi8(ifClear, ifSet, mask);
}
// Keeps the low 20 bits and copies bit 19 upward, so results wrap instead of saturating: 0x80000
// becomes -524288.
V wrap20(V x) {
    return _mm256_srai_epi32(_mm256_slli_epi32(x, 12), 12);
}

// (b * f + 0x2000) >> 14 to 32 bits for 0 <= f < 0x8000: b = bh * 2^14 + bl and f = f1 * 2^14 + f0 keep every
// partial product within 32 bits.
V mulQ14(V b, V f) {
    const V f0 = _mm256_and_si256(f, splat(0x3FFF));
    const V f1 = _mm256_srli_epi32(f, 14);
    const V bl = _mm256_and_si256(b, splat(0x3FFF));
    const V bh = _mm256_srai_epi32(b, 14);
    // Only this partial product has bits below the final shift, so the rounding constant goes in
    // here alone. For b = -3 and f = 0x2000, bh is -1 and bl 16381: low is 8191, bh * f0 is -8192,
    // and the result is -1, which is -1.5 rounded upward.
    const V low = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(bl, f0), splat(0x2000)), 14);
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(bh, f0), low), _mm256_mullo_epi32(b, f1));
}

// Fetches one word per lane at bank-relative word addresses. The gathers load all eight lanes,
// those without address bits included, so even such a lane's bank pointer and index have to lead
// to readable memory; its word is then replaced by fixedWord.
struct Wave {
    const int* base;
    bool near;
    bool anyFixed;
    V index;       // word offsets of the lanes' banks from `base` (near banks)
    V offsetLow;   // byte offsets of lanes 0..3 from `base` (any banks)
    V offsetHigh;  // lanes 4..7
    V fixedLanes;  // lanes without address bits
    V fixedWord;

    V read(V address) const {
        V words;
        if (near) {
            words = _mm256_i32gather_epi32(base, _mm256_add_epi32(index, address), 4);
        } else {
            // Word addresses are scaled to bytes by hand here because the bank offsets are already
            // in bytes, hence the gather scale of 1. Each 64-bit gather yields four lanes, and the
            // two halves are joined in lane order.
            const V scaledLow = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(address)), 2);
            const V scaledHigh = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(address, 1)), 2);
            const __m128i low = _mm256_i64gather_epi32(base, _mm256_add_epi64(offsetLow, scaledLow), 1);
            const __m128i high = _mm256_i64gather_epi32(base, _mm256_add_epi64(offsetHigh, scaledHigh), 1);
            words = _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
        }
        return anyFixed ? select(words, fixedWord, fixedLanes) : words;
    }
};

Wave makeWave(const Sc55VoiceLanes& lanes) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(lanes.base);
    int64_t offsets[kSc55Lanes];
    // The unsigned difference turned into a signed one lets a bank lie below the base: 16 bytes
    // below gives -16.
    for (int l = 0; l < kSc55Lanes; ++l) offsets[l] = int64_t(reinterpret_cast<uintptr_t>(lanes.wave[l]) - base);
    const V fixedLanes = _mm256_cmpeq_epi32(load(lanes.wave_mask), _mm256_setzero_si256());
    return {reinterpret_cast<const int*>(lanes.base),
            lanes.near_banks != 0,
            !_mm256_testz_si256(fixedLanes, fixedLanes),
            load(lanes.wave_index),
            _mm256_loadu_si256(reinterpret_cast<const V*>(offsets)),
            _mm256_loadu_si256(reinterpret_cast<const V*>(offsets + 4)),
            fixedLanes,
            load(lanes.fixed_word)};
}

// The Q14 multipliers a ramp level drives.
V cutoffGain(V current) {
    return _mm256_and_si256(_mm256_srai_epi32(current, 4), splat(0x7FFF));
}
// As for the cutoff, but with the lowest bit cleared: a level of 0x40010 gives 0x4000, not 0x4001.
V levelGain(V current) {
    return _mm256_and_si256(_mm256_srai_epi32(current, 4), splat(0x7FFE));
}

bool allEqual(V a, V b) {
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(a, b)) == -1;
}

// One ramp of all eight lanes. A lane changes only on ticks whose bits under its own tickMask are
// all zero.
struct Ramp {
    V current, target, shift, tickMask, linear;
    V up, down;   // the linear step toward a higher and a lower target
    bool moving;  // a ramp at its target stays there: such a block skips it

    void move(V tick) {
        const V gate = _mm256_cmpeq_epi32(_mm256_and_si256(tick, tickMask), _mm256_setzero_si256());
        const V d = _mm256_sub_epi32(target, current);
        // The arithmetic shift rounds down, so the two directions end differently. With shift 4, a
        // distance of -1 still moves by -1 and reaches the target, while a distance of 15 moves by
        // 0 and stays.
        const V exponential = _mm256_add_epi32(current, _mm256_srav_epi32(d, shift));
        const V falling = _mm256_cmpgt_epi32(_mm256_setzero_si256(), d);
        const V n = _mm256_add_epi32(current, select(up, down, falling));
        // A linear step that would cross the target lands on it. From 100 toward 130 with a step
        // of 20, the ramp gives 120, then 130 in place of 140.
        const V past = select(_mm256_cmpgt_epi32(n, target), _mm256_cmpgt_epi32(target, n), falling);
        const V lin = select(n, target, past);
        current = select(current, select(exponential, lin, linear), gate);
    }
};

Ramp loadRamp(const Sc55RampLanes& r) {
    const V step = load(r.step);
    const V shift = load(r.shift);
    Ramp ramp{load(r.current),
              load(r.target),
              shift,
              load(r.tick_mask),
              load(r.linear),
              _mm256_srav_epi32(step, shift),
              _mm256_srav_epi32(_mm256_xor_si256(step, splat(int32_t(0xFFFFFFC0))), shift),
              true};
    // Decided once per block for the eight lanes together: one lane away from its target makes all
    // of them run move, which leaves the lanes already at theirs unchanged.
    ramp.moving = !allEqual(ramp.current, ramp.target);
    return ramp;
}

// Eight lane vectors become one vector of their eight sums (one per vector, in order).
V laneSums(const V* v) {
    const V t0 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
    const V t1 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
    return _mm256_add_epi32(_mm256_permute2x128_si256(t0, t1, 0x20), _mm256_permute2x128_si256(t0, t1, 0x31));
}

// Holds eight samples' bus vectors and adds their lane sums to the buses eight samples at a time.
struct BusAccumulator {
    V pending[4][8];
    int32_t* buses;
    uint32_t stride;

    // Adds to the rows rather than overwriting them, so several groups of voices can share the
    // buses. Only `count` values per row are touched, and the unsigned addition lets overflow
    // wrap.
    void flush(uint32_t first, uint32_t count) {
        for (uint32_t k = count; k < 8; ++k) {
            for (auto& bus : pending) bus[k] = _mm256_setzero_si256();
        }
        for (uint32_t b = 0; b < 4; ++b) {
            alignas(32) int32_t sums[8];
            _mm256_store_si256(reinterpret_cast<V*>(sums), laneSums(pending[b]));
            int32_t* row = buses + size_t(b) * stride + first;
            for (uint32_t k = 0; k < count; ++k) row[k] = int32_t(uint32_t(row[k]) + uint32_t(sums[k]));
        }
    }
};

struct Loop {
    V start, end, alternate, forward, backward;  // forward/backward: the address step of each leg

    // One address step from (a, leg).
    void advance(V a, V leg, V& next, V& nextLeg) const {
        const V boundary = select(end, start, leg);
        const V at = _mm256_cmpeq_epi32(a, boundary);
        const V stepped = _mm256_and_si256(_mm256_add_epi32(a, select(forward, backward, leg)), splat(0xFFFFF));
        next = select(stepped, select(start, a, alternate), at);
        nextLeg = select(leg, _mm256_andnot_si256(leg, alternate), at);
    }
};

}  // namespace

void sc55_render_lanes_avx2(Sc55VoiceLanes& lanes, const int32_t* interp, uint32_t samples, const uint16_t* ticks,
                            int32_t* buses, uint32_t bus_stride) {
    const Wave wave = makeWave(lanes);
    const V waveMask = load(lanes.wave_mask);
    const V direction = load(lanes.direction);
    // The backward leg's step is the negated direction, so a voice playing in reverse (-1) returns
    // with +1.
    const Loop loop{load(lanes.loop_start), load(lanes.loop_end), load(lanes.alternate), direction,
                    _mm256_sub_epi32(_mm256_setzero_si256(), direction)};
    const V step = load(lanes.step);
    const V q = load(lanes.filter_q);
    const V highPass = load(lanes.high_pass);
    const V sends[4] = {load(lanes.sends[0]), load(lanes.sends[1]), load(lanes.sends[2]), load(lanes.sends[3])};
    Ramp amp = loadRamp(lanes.ramps[0]);
    Ramp level = loadRamp(lanes.ramps[1]);
    Ramp cutoff = loadRamp(lanes.ramps[2]);

    V address = load(lanes.address);
    V leg = load(lanes.backward);
    V phase = load(lanes.phase);
    V base = load(lanes.base_sample);
    V low = load(lanes.filter_low);
    V band = load(lanes.filter_band);

    // Gains of ramps that stay put are the same for the whole block.
    const V fixedCutoff = cutoffGain(cutoff.current);
    const V fixedAmp = levelGain(amp.current);
    const V fixedLevel = levelGain(level.current);
    BusAccumulator accumulator{{}, buses, bus_stride};
    // The words at the last sample's first three addresses and how far it advanced: a voice that moved by
    // one or two addresses already holds the words it reads next (the address steps are deterministic).
    V window0 = _mm256_setzero_si256();
    V window1 = _mm256_setzero_si256();
    V window2 = _mm256_setzero_si256();
    // An advance above two forces real reads at the first sample, since the windows are empty at
    // the start of each call.
    V lastAdvance = splat(4);
    for (uint32_t i = 0; i < samples; ++i) {
        V a1{}, a2{}, a3{}, a4{}, leg1{}, leg2{}, leg3{}, leg4{};  // each set by advance before use
        loop.advance(address, leg, a1, leg1);
        loop.advance(a1, leg1, a2, leg2);
        // The bits above the low 14 count the whole wave words passed. Phase 0x3000 plus step
        // 0x6000 is 0x9000: two words passed, new phase 0x1000. The masks cover at most four
        // words, so the sum has to stay below 0x14000.
        const V c = _mm256_add_epi32(phase, step);
        const V adv = _mm256_srli_epi32(c, 14);
        const V past1 = _mm256_cmpgt_epi32(c, splat(0x3FFF));
        const V past2 = _mm256_cmpgt_epi32(c, splat(0x7FFF));
        const V past3 = _mm256_cmpgt_epi32(c, splat(0xBFFF));
        const V past4 = _mm256_cmpgt_epi32(c, splat(0xFFFF));
        // Three or four whole samples in one step are rare: their address steps run only when needed.
        const bool far = !_mm256_testz_si256(past3, past3);

        const V movedOne = _mm256_cmpeq_epi32(lastAdvance, splat(1));
        const V movedTwo = _mm256_cmpeq_epi32(lastAdvance, splat(2));
        const V movedFar = _mm256_cmpgt_epi32(lastAdvance, splat(2));
        const V movedPastOne = _mm256_or_si256(movedTwo, movedFar);
        // After one step the old second word is the first, after two the old third. A single lane
        // that went further makes all eight read again, which gives the other lanes the same
        // words.
        const V d0 = _mm256_testz_si256(movedFar, movedFar)
                         ? select(select(window0, window1, movedOne), window2, movedTwo)
                         : wave.read(_mm256_and_si256(address, waveMask));
        // Here only an advance of zero or one can be served from the window, as after two steps
        // the word needed lies beyond it.
        const V d1 = _mm256_testz_si256(movedPastOne, movedPastOne) ? select(window1, window2, movedOne)
                                                                    : wave.read(_mm256_and_si256(a1, waveMask));
        const V d2 = wave.read(_mm256_and_si256(a2, waveMask));
        window0 = d0;
        window1 = d1;
        window2 = d2;
        lastAdvance = adv;
        V d3 = _mm256_setzero_si256();
        if (far) {
            loop.advance(a2, leg2, a3, leg3);
            loop.advance(a3, leg3, a4, leg4);
            if (!_mm256_testz_si256(past4, past4)) {
                d3 = _mm256_and_si256(wave.read(_mm256_and_si256(a3, waveMask)), past4);
            }
        }

        // The top seven bits of the phase choose one of the 128 rows. Storing 4096 - e0 fits the
        // first weight into ten bits, so e0 lies in 3073..4096.
        const V packed = _mm256_i32gather_epi32(interp, _mm256_srli_epi32(phase, 7), 4);
        const V e0 = _mm256_sub_epi32(splat(4096), _mm256_and_si256(packed, splat(0x3FF)));
        const V e1 = _mm256_and_si256(_mm256_srli_epi32(packed, 10), splat(0xFFF));
        const V e2 = _mm256_srli_epi32(packed, 22);
        V weighted = _mm256_add_epi32(_mm256_mullo_epi32(e0, d0), _mm256_mullo_epi32(e1, d1));
        weighted = _mm256_add_epi32(_mm256_add_epi32(weighted, _mm256_mullo_epi32(e2, d2)), splat(2048));
        const V x = _mm256_add_epi32(base, _mm256_srai_epi32(weighted, 12));

        // The wave words are differences: base is their running sum up to the current address, and
        // each word passed is added to it. The output x above has to use base before this update.
        V sum = _mm256_add_epi32(base, _mm256_and_si256(d0, past1));
        sum = _mm256_add_epi32(sum, _mm256_and_si256(d1, past2));
        sum = _mm256_add_epi32(sum, _mm256_and_si256(d2, past3));
        base = wrap20(_mm256_add_epi32(sum, d3));
        phase = _mm256_and_si256(c, splat(0x3FFF));
        V nextAddress = select(address, a1, past1);
        V nextLeg = select(leg, leg1, past1);
        nextAddress = select(nextAddress, a2, past2);
        nextLeg = select(nextLeg, leg2, past2);
        if (far) {
            // A four-sample advance keeps the leg of its third step.
            nextAddress = select(select(nextAddress, a3, past3), a4, past4);
            nextLeg = select(nextLeg, leg3, past3);
        }
        address = nextAddress;
        leg = nextLeg;

        const V f = cutoff.moving ? cutoffGain(cutoff.current) : fixedCutoff;
        // The low output is updated first, and the high output is formed from the new low but the
        // old band. Changing this order changes the filter's result.
        const V newLow = wrap20(_mm256_add_epi32(low, mulQ14(band, f)));
        const V damping = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(q, band), splat(32)), 6);
        const V high = wrap20(_mm256_sub_epi32(_mm256_sub_epi32(x, newLow), damping));
        band = wrap20(_mm256_add_epi32(band, mulQ14(high, f)));
        low = newLow;
        const V y = select(low, high, highPass);

        const V tick = splat(ticks[i]);
        if (amp.moving) amp.move(tick);
        if (level.moving) level.move(tick);
        // The cutoff moves after the filter has used it, so a change is heard from the next sample
        // on, whereas the amp and level gains below already use this tick's values.
        if (cutoff.moving) cutoff.move(tick);

        const V g1 = amp.moving ? levelGain(amp.current) : fixedAmp;
        const V g2 = level.moving ? levelGain(level.current) : fixedLevel;
        // Rounding and wrapping to 20 bits after each gain are part of the exact result, so the
        // two gains cannot be merged into one factor.
        const V amplitude = wrap20(mulQ14(wrap20(mulQ14(y, g1)), g2));
        for (int b = 0; b < 4; ++b) {
            const V product = _mm256_add_epi32(_mm256_mullo_epi32(amplitude, sends[b]), splat(32));
            accumulator.pending[b][i & 7] = _mm256_srai_epi32(product, 6);
        }
        if ((i & 7) == 7) accumulator.flush(i - 7, 8);
    }
    // The remainder that filled no group of eight: for 100 samples this adds 4 values from sample
    // 96 on.
    if (samples & 7) accumulator.flush(samples & ~7u, samples & 7);

    // Only what the loop changes goes back, so that the next block continues from here. The word
    // windows are not kept and are read anew.
    store(lanes.address, address);
    store(lanes.backward, leg);
    store(lanes.phase, phase);
    store(lanes.base_sample, base);
    store(lanes.filter_low, low);
    store(lanes.filter_band, band);
    store(lanes.ramps[0].current, amp.current);
    store(lanes.ramps[1].current, level.current);
    store(lanes.ramps[2].current, cutoff.current);
}
