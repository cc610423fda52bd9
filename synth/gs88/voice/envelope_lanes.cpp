#include "synth/gs88/voice/envelope_lanes.hpp"

#include <array>

namespace gs88::envelope_lanes {

namespace {

constexpr std::array<uint32_t, 4> kRateMasks{0, 7, 31, 127};
constexpr std::array<uint32_t, 4> kDitherBits{0, 3, 5, 7};
constexpr int32_t kMax18 = 0x3FFFF;

__m128i load(const Lanes& row, int half) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(row.data() + 4 * half));
}

void store(Lanes& row, int half, __m128i v) {
    _mm_store_si128(reinterpret_cast<__m128i*>(row.data() + 4 * half), v);
}

// a where mask, else b.
__m128i pick(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

__m128i minimum(__m128i a, __m128i b) {
    return pick(_mm_cmpgt_epi32(a, b), b, a);
}

__m128i maximum(__m128i a, __m128i b) {
    return pick(_mm_cmpgt_epi32(a, b), a, b);
}

__m128i nonZero(__m128i v) {
    return _mm_xor_si128(_mm_cmpeq_epi32(v, _mm_setzero_si128()), _mm_set1_epi32(-1));
}

__m128i equal(__m128i a, int32_t b) {
    return _mm_cmpeq_epi32(a, _mm_set1_epi32(b));
}

// (d >> 3) x rate: d >> 3 is within 16 bits for 18-bit values and targets, rate within 12.
__m128i rateProduct(__m128i d, __m128i rate) {
    return _mm_madd_epi16(_mm_srai_epi32(d, 3), rate);
}

__m128i exponentialStep(__m128i value, __m128i target, __m128i rate, __m128i nudge) {
    const __m128i d = _mm_sub_epi32(target, value);
    __m128i n = _mm_add_epi32(value, _mm_srai_epi32(rateProduct(d, rate), 10));
    const __m128i zero = _mm_setzero_si128();
    const __m128i rising = _mm_and_si128(_mm_cmpgt_epi32(d, zero), _mm_cmpgt_epi32(target, n));
    const __m128i creeping = _mm_andnot_si128(_mm_cmpeq_epi32(d, zero), _mm_cmpeq_epi32(rate, zero));
    n = _mm_add_epi32(n, _mm_and_si128(_mm_or_si128(rising, creeping), nudge));
    return minimum(maximum(n, zero), _mm_set1_epi32(kMax18));
}

// The 20-bit sign extension of ((((d >> 3) x rate) >> 9) AND 0xFFFFE) OR (1 when d > 0).
__m128i linearStepOf(__m128i d, __m128i rate) {
    const __m128i step = _mm_or_si128(_mm_and_si128(_mm_srai_epi32(rateProduct(d, rate), 9), _mm_set1_epi32(0xFFFFE)),
                                      _mm_and_si128(_mm_cmpgt_epi32(d, _mm_setzero_si128()), _mm_set1_epi32(1)));
    return _mm_srai_epi32(_mm_slli_epi32(step, 12), 12);
}

__m128i linearMove(__m128i value, __m128i target, __m128i step, __m128i nudge) {
    const __m128i rising = _mm_cmpgt_epi32(target, value);
    const __m128i n = _mm_add_epi32(value, _mm_srai_epi32(_mm_add_epi32(_mm_and_si128(rising, nudge), step), 1));
    return pick(rising, minimum(n, target), maximum(n, target));
}

__m128i amplitudeTargetOf(const GroupState& g, int half, __m128i envelope) {
    const __m128i level = load(g.value[kLevel], half);
    const __m128i added = minimum(_mm_slli_epi32(_mm_add_epi32(level, envelope), 2), _mm_set1_epi32(0xFFFFE));
    const __m128i product = _mm_madd_epi16(_mm_srai_epi32(level, 4), _mm_srai_epi32(envelope, 3));
    const __m128i multiplied = _mm_and_si128(_mm_srai_epi32(product, 8), _mm_set1_epi32(~1));
    return pick(equal(load(g.additiveLevel, half), 1), added, multiplied);
}

}  // namespace

HalfShape::HalfShape(const GroupState& g, int half) {
    const __m128i shift = load(g.rateShift[kEnvelope], half);
    rateMask = ditherMask = _mm_setzero_si128();
    for (int k = 0; k < 4; ++k) {
        const __m128i select = equal(shift, k);
        rateMask = pick(select, _mm_set1_epi32(static_cast<int32_t>(kRateMasks[k])), rateMask);
        ditherMask = pick(select, _mm_set1_epi32(1 << kDitherBits[k]), ditherMask);
    }
    exponential = linear = decay = false;
    for (int j = 4 * half; j < 4 * half + 4; ++j) {
        const int32_t mode = g.rampMode[kEnvelope][j];
        exponential = exponential || mode == 0;
        linear = linear || mode == 1;
        decay = decay || mode == 2;
    }
}

__m128i stillLanes(const GroupState& g, int half) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i value = load(g.value[kEnvelope], half);
    const __m128i mode = load(g.rampMode[kEnvelope], half);
    const __m128i unchanged = _mm_cmpeq_epi32(load(g.targetChanged[kEnvelope], half), zero);
    const __m128i held = nonZero(load(g.hold[kEnvelope], half));
    const __m128i stillHeld = _mm_or_si128(unchanged, _mm_xor_si128(equal(mode, 1), _mm_set1_epi32(-1)));
    const __m128i quiet = _mm_and_si128(_mm_cmpeq_epi32(load(g.segmentStarted, half), zero),
                                        _mm_cmpeq_epi32(load(g.notifyAtEnd, half), zero));
    const __m128i stillFree =
        _mm_and_si128(_mm_and_si128(equal(mode, 0), unchanged),
                      _mm_and_si128(quiet, _mm_cmpeq_epi32(value, load(g.target[kEnvelope], half))));
    const __m128i standing = _mm_cmpeq_epi32(load(g.amplitudeTarget, half), amplitudeTargetOf(g, half, value));
    return _mm_and_si128(pick(held, stillHeld, stillFree), standing);
}

__m128i step(GroupState& g, int half, __m128i run, uint32_t t, const HalfShape& shape) {
    const __m128i zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(run) == 0) return zero;
    // The gate and the nudge by each lane's rate shift.
    const __m128i ticks = _mm_set1_epi32(static_cast<int32_t>(t >> 1));
    const __m128i open = _mm_cmpeq_epi32(_mm_and_si128(ticks, shape.rateMask), zero);
    const __m128i nudge = _mm_and_si128(_mm_cmpeq_epi32(_mm_and_si128(ticks, shape.ditherMask), zero), _mm_set1_epi32(1));

    const __m128i value = load(g.value[kEnvelope], half);
    const __m128i target = load(g.target[kEnvelope], half);
    const __m128i rate = load(g.rate[kEnvelope], half);
    const __m128i mode = load(g.rampMode[kEnvelope], half);
    const __m128i changed = load(g.targetChanged[kEnvelope], half);
    const __m128i hold = load(g.hold[kEnvelope], half);
    const __m128i started = load(g.segmentStarted, half);
    const __m128i done = load(g.segmentDone, half);
    const __m128i held = nonZero(hold);
    const __m128i free = _mm_andnot_si128(held, run);
    const __m128i notify = nonZero(load(g.notifyAtEnd, half));
    const __m128i atTarget = _mm_cmpeq_epi32(value, target);

    store(g.amplitudeTarget, half, pick(run, amplitudeTargetOf(g, half, value), load(g.amplitudeTarget, half)));
    __m128i newValue = value;
    __m128i newChanged = changed;
    __m128i finished = zero;
    if (shape.exponential) {
        const __m128i lanes = _mm_and_si128(free, equal(mode, 0));
        const __m128i finish = _mm_and_si128(lanes, _mm_and_si128(notify, atTarget));
        const __m128i move = _mm_andnot_si128(finish, _mm_and_si128(lanes, open));
        newValue = pick(move, exponentialStep(value, target, rate, nudge), newValue);
        newChanged = _mm_andnot_si128(move, newChanged);
        finished = _mm_or_si128(finished, finish);
    }
    if (shape.linear) {
        // Held lanes only take a new step.
        const __m128i linear = load(g.linearStep[kEnvelope], half);
        const __m128i isChanged = nonZero(changed);
        const __m128i lanes = _mm_and_si128(open, equal(mode, 1));
        const __m128i restep = _mm_and_si128(_mm_and_si128(lanes, isChanged), run);
        const __m128i move = _mm_andnot_si128(isChanged, _mm_and_si128(free, lanes));
        const __m128i moved = pick(atTarget, value, linearMove(value, target, linear, nudge));
        const __m128i finish = _mm_and_si128(move, _mm_and_si128(notify, _mm_cmpeq_epi32(moved, target)));
        store(g.linearStep[kEnvelope], half, pick(restep, linearStepOf(_mm_sub_epi32(target, value), rate), linear));
        newValue = pick(move, moved, newValue);
        newChanged = _mm_andnot_si128(restep, newChanged);
        finished = _mm_or_si128(finished, finish);
    }
    if (shape.decay) {
        // The knee and speed of a new segment, then faster and faster down to the knee, slower below.
        const __m128i knee = load(g.decayKnee, half);
        const __m128i speed = load(g.decaySpeed, half);
        const __m128i lanes = _mm_and_si128(free, equal(mode, 2));
        const __m128i begin = _mm_and_si128(lanes, nonZero(started));
        const __m128i newKnee = pick(begin, _mm_and_si128(_mm_srai_epi32(value, 1), _mm_set1_epi32(~3)), knee);
        const __m128i w = _mm_andnot_si128(_mm_and_si128(begin, open), speed);
        const __m128i low = _mm_cmplt_epi32(value, _mm_set1_epi32(2));
        const __m128i finish = _mm_and_si128(lanes, _mm_and_si128(notify, low));
        const __m128i move = _mm_andnot_si128(finish, _mm_and_si128(lanes, open));
        const __m128i slow = _mm_or_si128(low, _mm_xor_si128(_mm_cmpgt_epi32(value, newKnee), _mm_set1_epi32(-1)));
        const __m128i faster = minimum(pick(slow, _mm_add_epi32(w, rate), _mm_sub_epi32(w, rate)), _mm_set1_epi32(-1));
        const __m128i fallen = _mm_add_epi32(value, _mm_srai_epi32(_mm_add_epi32(w, nudge), 1));
        const __m128i outside =
            _mm_or_si128(_mm_cmplt_epi32(fallen, zero), _mm_cmpgt_epi32(fallen, _mm_set1_epi32(kMax18)));
        store(g.decayKnee, half, pick(lanes, newKnee, knee));
        store(g.decaySpeed, half, pick(move, faster, pick(lanes, w, speed)));
        newValue = pick(move, _mm_andnot_si128(outside, fallen), newValue);
        finished = _mm_or_si128(finished, finish);
    }
    store(g.value[kEnvelope], half, newValue);
    store(g.targetChanged[kEnvelope], half, newChanged);
    store(g.segmentStarted, half, _mm_andnot_si128(free, started));
    if (_mm_movemask_epi8(finished) == 0) return zero;
    const __m128i one = _mm_set1_epi32(1);
    store(g.segmentDone, half, pick(finished, one, done));
    store(g.hold[kEnvelope], half, pick(finished, one, hold));
    return _mm_andnot_si128(nonZero(done), finished);
}

}  // namespace gs88::envelope_lanes
