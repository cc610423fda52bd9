/*
 * Steps the envelopes of a group four lanes at a time on SSE2 vectors and prepares the input of an
 * eight-lane step. A shape is derived from the rate shifts and ramp modes and must be built anew
 * when either changes. stillLanes tells which lanes a step would leave as they are, while step
 * runs the shared envelope_steps template on the group's rows in place. The rows carry all state
 * from one step to the next.
 */
#include "synth/gs88/voice/envelope_lanes.hpp"

#include <array>

#include "synth/common/cpu_features.hpp"

namespace gs88::envelope_lanes {

namespace {

// Indexed by rate shift and tested against t >> 1: shift 0 opens the gate on each count, shift 3
// on one in 128.
constexpr std::array<uint32_t, 4> kRateMasks{0, 7, 31, 127};
// The bit just above the gate's mask, so it flips between open ticks: for shift 1 these are 0, 8,
// 16, where bit 3 reads 0, 1, 0 and nudges every other move.
constexpr std::array<uint32_t, 4> kDitherBits{0, 3, 5, 7};

__m128i load(const Lanes& row, int half) {
    // The aligned load needs each row to start on a 16-byte boundary; half 1 then begins 16 bytes
    // on, at lane 4.
    return _mm_load_si128(reinterpret_cast<const __m128i*>(row.data() + 4 * half));
}

// a where mask, else b.
__m128i pick(__m128i mask, __m128i a, __m128i b) {
    // Works bit by bit, so a mask lane must be all ones or all zeros, as the compares give it.
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

__m128i equal(__m128i a, int32_t b) {
    return _mm_cmpeq_epi32(a, _mm_set1_epi32(b));
}

struct HalfMasks {
    __m128i rate;
    __m128i dither;
};

// The tick bits four lanes' rate shifts gate and dither by.
HalfMasks halfMasks(__m128i shift) {
    // A shift outside 0..3 would match no k and keep zero masks, leaving gate and nudge on at each
    // tick.
    HalfMasks masks{_mm_setzero_si128(), _mm_setzero_si128()};
    for (int k = 0; k < 4; ++k) {
        const __m128i select = equal(shift, k);
        masks.rate = pick(select, _mm_set1_epi32(static_cast<int32_t>(kRateMasks[k])), masks.rate);
        masks.dither = pick(select, _mm_set1_epi32(1 << kDitherBits[k]), masks.dither);
    }
    return masks;
}

// The envelope step's operations on four lanes of baseline vectors.
struct Sse2 {
    using Vector = __m128i;

    static Vector load(const int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
    static void store(int32_t* p, Vector v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
    static Vector set1(int32_t v) { return _mm_set1_epi32(v); }
    static Vector zero() { return _mm_setzero_si128(); }
    static Vector bitAnd(Vector a, Vector b) { return _mm_and_si128(a, b); }
    static Vector bitOr(Vector a, Vector b) { return _mm_or_si128(a, b); }
    // The first operand is the inverted one: (NOT a) AND b.
    static Vector andNot(Vector a, Vector b) { return _mm_andnot_si128(a, b); }
    static Vector bitNot(Vector a) { return _mm_xor_si128(a, _mm_set1_epi32(-1)); }
    static Vector cmpeq(Vector a, Vector b) { return _mm_cmpeq_epi32(a, b); }
    static Vector cmpgt(Vector a, Vector b) { return _mm_cmpgt_epi32(a, b); }
    static Vector add(Vector a, Vector b) { return _mm_add_epi32(a, b); }
    static Vector sub(Vector a, Vector b) { return _mm_sub_epi32(a, b); }
    // Adds two 16-bit products per lane. This equals a x b when a fits in signed 16 bits and b is
    // in 0..32767, since b's upper half is then zero: -5 x 100 gives -500 + (-1 x 0).
    static Vector madd(Vector a, Vector b) { return _mm_madd_epi16(a, b); }
    template <int kShift>
    static Vector srai(Vector a) {
        return _mm_srai_epi32(a, kShift);
    }
    template <int kShift>
    static Vector slli(Vector a) {
        return _mm_slli_epi32(a, kShift);
    }
    static Vector pick(Vector mask, Vector a, Vector b) { return envelope_lanes::pick(mask, a, b); }
    // Built from a compare because SSE2 has no 32-bit signed min or max.
    static Vector min(Vector a, Vector b) { return pick(_mm_cmpgt_epi32(a, b), b, a); }
    static Vector max(Vector a, Vector b) { return pick(_mm_cmpgt_epi32(a, b), a, b); }
    static bool any(Vector a) { return _mm_movemask_epi8(a) != 0; }
};

}  // namespace

HalfShape::HalfShape(const GroupState& g, int half) {
    const HalfMasks masks = halfMasks(load(g.rateShift[kEnvelope], half));
    rateMask = masks.rate;
    ditherMask = masks.dither;
    exponential = linear = decay = false;
    for (int j = 4 * half; j < 4 * half + 4; ++j) {
        const int32_t mode = g.rampMode[kEnvelope][j];
        exponential = exponential || mode == 0;
        linear = linear || mode == 1;
        decay = decay || mode == 2;
    }
}

// Tests each condition under which step would write something new, separately for held and free
// lanes. Free lanes in linear or decay mode are never reported still.
__m128i stillLanes(const GroupState& g, int half) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i value = load(g.value[kEnvelope], half);
    const __m128i mode = load(g.rampMode[kEnvelope], half);
    const __m128i unchanged = _mm_cmpeq_epi32(load(g.targetChanged[kEnvelope], half), zero);
    const __m128i held = envelope_steps::nonZero<Sse2>(load(g.hold[kEnvelope], half));
    // A held lane changes only in linear mode with a new target pending, when step recomputes
    // linearStep and clears the flag.
    const __m128i stillHeld = _mm_or_si128(unchanged, _mm_xor_si128(equal(mode, 1), _mm_set1_epi32(-1)));
    // A free lane's step clears segmentStarted, and one at its target with notifyAtEnd set would
    // finish.
    const __m128i quiet = _mm_and_si128(_mm_cmpeq_epi32(load(g.segmentStarted, half), zero),
                                        _mm_cmpeq_epi32(load(g.notifyAtEnd, half), zero));
    const __m128i stillFree =
        _mm_and_si128(_mm_and_si128(equal(mode, 0), unchanged),
                      _mm_and_si128(quiet, _mm_cmpeq_epi32(value, load(g.target[kEnvelope], half))));
    // Held lanes get their amplitude target rewritten too, so this applies to both kinds.
    const __m128i standing =
        _mm_cmpeq_epi32(load(g.amplitudeTarget, half),
                        envelope_steps::amplitudeTargetOf<Sse2>(g.value[kLevel].data() + 4 * half,
                                                                g.additiveLevel.data() + 4 * half, value));
    return _mm_and_si128(pick(held, stillHeld, stillFree), standing);
}

// The shape must come from the same half. Lanes whose segmentDone was already set are left out of
// the result, even if they finish again.
__m128i step(GroupState& g, int half, __m128i run, uint32_t t, const HalfShape& shape) {
    const envelope_steps::Shape<Sse2> lanes{shape.rateMask, shape.ditherMask, shape.exponential, shape.linear,
                                            shape.decay};
    return envelope_steps::step<Sse2>(rowsOf(g, 4 * half), run, t, lanes);
}

WideShape::WideShape(const GroupState& g) {
    int used = 0;  // bit 4m + i: lane i of a half in mode m
    for (int h = 0; h < 2; ++h) {
        const HalfMasks masks = halfMasks(load(g.rateShift[kEnvelope], h));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rateMask + 4 * h), masks.rate);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ditherMask + 4 * h), masks.dither);
        const __m128i mode = load(g.rampMode[kEnvelope], h);
        // Both halves share the same bits, as only a mode's presence matters: lane 6 in mode 2 is
        // lane 2 of half 1 and sets bit 10, which makes modes[2] true.
        for (int m = 0; m < 3; ++m) used |= _mm_movemask_ps(_mm_castsi128_ps(equal(mode, m))) << (4 * m);
    }
    for (int m = 0; m < 3; ++m) modes[m] = ((used >> (4 * m)) & 0xF) != 0;
}

envelope_steps::Rows rowsOf(GroupState& g, int lane) {
    // Filled by position, so the order must match the fields of Rows; swapping two rows of the
    // same type would still compile.
    return {g.value[kEnvelope].data() + lane,
            g.target[kEnvelope].data() + lane,
            g.rate[kEnvelope].data() + lane,
            g.rampMode[kEnvelope].data() + lane,
            g.targetChanged[kEnvelope].data() + lane,
            g.hold[kEnvelope].data() + lane,
            g.segmentStarted.data() + lane,
            g.segmentDone.data() + lane,
            g.notifyAtEnd.data() + lane,
            g.linearStep[kEnvelope].data() + lane,
            g.decayKnee.data() + lane,
            g.decaySpeed.data() + lane,
            g.amplitudeTarget.data() + lane,
            g.value[kLevel].data() + lane,
            g.additiveLevel.data() + lane};
}

bool hasWideStep() {
    // Must hold before stepWideAvx2 is called, as its instructions fault on a machine without
    // AVX2.
    return synth::hasAvx2();
}

}  // namespace gs88::envelope_lanes
