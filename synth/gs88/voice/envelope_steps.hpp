#pragma once
// The envelope step of a vector of lanes, written once for the vector widths: V names the integer vector
// (V::Vector) and its operations, and each instruction set's unit instantiates it with its own V. The lanes' rows
// are plain pointers to the first lane stepped, so that the variants share no inline code with the rest of the build.

#include <cstdint>

namespace gs88::envelope_steps {

// The rows of a group's state the envelope step reads and writes.
struct Rows {
    int32_t* value;
    const int32_t* target;
    const int32_t* rate;
    const int32_t* mode;
    int32_t* targetChanged;
    int32_t* hold;
    int32_t* segmentStarted;
    int32_t* segmentDone;
    const int32_t* notifyAtEnd;
    int32_t* linearStep;
    int32_t* decayKnee;
    int32_t* decaySpeed;
    int32_t* amplitudeTarget;
    const int32_t* level;
    const int32_t* additiveLevel;
};

// What the stepped lanes hold for a block: the tick bits each lane's rate shift gates and dithers by, and which
// of its modes any lane uses, so that the others' work is left out.
template <class V>
struct Shape {
    typename V::Vector rateMask;    // the envelope moves on the ticks with none of these bits set
    typename V::Vector ditherMask;  // and is nudged on those with this bit clear
    bool exponential;
    bool linear;
    bool decay;
};

inline constexpr int32_t kMax18 = 0x3FFFF;

template <class V>
typename V::Vector nonZero(typename V::Vector v) {
    return V::bitNot(V::cmpeq(v, V::zero()));
}

// (d >> 3) x rate: d >> 3 is within 16 bits for 18-bit values and targets, rate within 12.
template <class V>
typename V::Vector rateProduct(typename V::Vector d, typename V::Vector rate) {
    return V::madd(V::template srai<3>(d), rate);
}

template <class V>
typename V::Vector exponentialStep(typename V::Vector value, typename V::Vector target, typename V::Vector rate,
                                   typename V::Vector nudge) {
    using Vector = typename V::Vector;
    const Vector d = V::sub(target, value);
    Vector n = V::add(value, V::template srai<10>(rateProduct<V>(d, rate)));
    const Vector zero = V::zero();
    const Vector rising = V::bitAnd(V::cmpgt(d, zero), V::cmpgt(target, n));
    const Vector creeping = V::andNot(V::cmpeq(d, zero), V::cmpeq(rate, zero));
    n = V::add(n, V::bitAnd(V::bitOr(rising, creeping), nudge));
    return V::min(V::max(n, zero), V::set1(kMax18));
}

// The 20-bit sign extension of ((((d >> 3) x rate) >> 9) AND 0xFFFFE) OR (1 when d > 0).
template <class V>
typename V::Vector linearStepOf(typename V::Vector d, typename V::Vector rate) {
    const typename V::Vector step = V::bitOr(V::bitAnd(V::template srai<9>(rateProduct<V>(d, rate)), V::set1(0xFFFFE)),
                                             V::bitAnd(V::cmpgt(d, V::zero()), V::set1(1)));
    return V::template srai<12>(V::template slli<12>(step));
}

template <class V>
typename V::Vector linearMove(typename V::Vector value, typename V::Vector target, typename V::Vector step,
                              typename V::Vector nudge) {
    const typename V::Vector rising = V::cmpgt(target, value);
    const typename V::Vector n = V::add(value, V::template srai<1>(V::add(V::bitAnd(rising, nudge), step)));
    return V::pick(rising, V::min(n, target), V::max(n, target));
}

// The amplitude's target of a lane without the additive level: (level >> 4) x (envelope >> 3), its low bit clear.
template <class V>
typename V::Vector multipliedTarget(typename V::Vector levelHigh, typename V::Vector envelope) {
    return V::bitAnd(V::template srai<8>(V::madd(levelHigh, V::template srai<3>(envelope))), V::set1(~1));
}

template <class V>
typename V::Vector amplitudeTargetOf(const int32_t* levelRow, const int32_t* additiveRow, typename V::Vector envelope) {
    using Vector = typename V::Vector;
    const Vector level = V::load(levelRow);
    const Vector added = V::min(V::template slli<2>(V::add(level, envelope)), V::set1(0xFFFFE));
    return V::pick(V::cmpeq(V::load(additiveRow), V::set1(1)), added,
                   multipliedTarget<V>(V::template srai<4>(level), envelope));
}

// A decay lane's speed and value after a move from speed w: faster and faster down to the knee, slower below; a
// fall outside 0..kMax18 leaves 0.
template <class V>
struct DecayFall {
    typename V::Vector speed;
    typename V::Vector value;
};

template <class V>
DecayFall<V> decayFall(typename V::Vector value, typename V::Vector knee, typename V::Vector w, typename V::Vector rate,
                       typename V::Vector nudge) {
    using Vector = typename V::Vector;
    const Vector low = V::cmpgt(V::set1(2), value);
    const Vector slow = V::bitOr(low, V::bitNot(V::cmpgt(value, knee)));
    const Vector faster = V::min(V::pick(slow, V::add(w, rate), V::sub(w, rate)), V::set1(-1));
    const Vector fallen = V::add(value, V::template srai<1>(V::add(w, nudge)));
    const Vector outside = V::bitOr(V::cmpgt(V::zero(), fallen), V::cmpgt(fallen, V::set1(kMax18)));
    return {faster, V::andNot(outside, fallen)};
}

// Steps the envelope at time t in the lanes `run` selects; returns the lanes whose segment finished in this step.
template <class V>
[[gnu::always_inline]] inline typename V::Vector step(const Rows& r, typename V::Vector run, uint32_t t,
                                                      const Shape<V>& shape) {
    using Vector = typename V::Vector;
    const Vector zero = V::zero();
    if (!V::any(run)) return zero;
    // The gate and the nudge by each lane's rate shift.
    const Vector ticks = V::set1(static_cast<int32_t>(t >> 1));
    const Vector open = V::cmpeq(V::bitAnd(ticks, shape.rateMask), zero);
    const Vector nudge = V::bitAnd(V::cmpeq(V::bitAnd(ticks, shape.ditherMask), zero), V::set1(1));

    const Vector value = V::load(r.value);
    const Vector target = V::load(r.target);
    const Vector rate = V::load(r.rate);
    const Vector mode = V::load(r.mode);
    const Vector changed = V::load(r.targetChanged);
    const Vector hold = V::load(r.hold);
    const Vector started = V::load(r.segmentStarted);
    const Vector done = V::load(r.segmentDone);
    const Vector held = nonZero<V>(hold);
    const Vector free = V::andNot(held, run);
    const Vector notify = nonZero<V>(V::load(r.notifyAtEnd));
    const Vector atTarget = V::cmpeq(value, target);

    V::store(r.amplitudeTarget,
             V::pick(run, amplitudeTargetOf<V>(r.level, r.additiveLevel, value), V::load(r.amplitudeTarget)));
    Vector newValue = value;
    Vector newChanged = changed;
    Vector finished = zero;
    if (shape.exponential) {
        const Vector lanes = V::bitAnd(free, V::cmpeq(mode, zero));
        const Vector finish = V::bitAnd(lanes, V::bitAnd(notify, atTarget));
        const Vector move = V::andNot(finish, V::bitAnd(lanes, open));
        newValue = V::pick(move, exponentialStep<V>(value, target, rate, nudge), newValue);
        newChanged = V::andNot(move, newChanged);
        finished = V::bitOr(finished, finish);
    }
    if (shape.linear) {
        // Held lanes only take a new step.
        const Vector linear = V::load(r.linearStep);
        const Vector isChanged = nonZero<V>(changed);
        const Vector lanes = V::bitAnd(open, V::cmpeq(mode, V::set1(1)));
        const Vector restep = V::bitAnd(V::bitAnd(lanes, isChanged), run);
        const Vector move = V::andNot(isChanged, V::bitAnd(free, lanes));
        const Vector moved = V::pick(atTarget, value, linearMove<V>(value, target, linear, nudge));
        const Vector finish = V::bitAnd(move, V::bitAnd(notify, V::cmpeq(moved, target)));
        V::store(r.linearStep, V::pick(restep, linearStepOf<V>(V::sub(target, value), rate), linear));
        newValue = V::pick(move, moved, newValue);
        newChanged = V::andNot(restep, newChanged);
        finished = V::bitOr(finished, finish);
    }
    if (shape.decay) {
        // The knee and speed of a new segment, then faster and faster down to the knee, slower below.
        const Vector knee = V::load(r.decayKnee);
        const Vector speed = V::load(r.decaySpeed);
        const Vector lanes = V::bitAnd(free, V::cmpeq(mode, V::set1(2)));
        const Vector begin = V::bitAnd(lanes, nonZero<V>(started));
        const Vector newKnee = V::pick(begin, V::bitAnd(V::template srai<1>(value), V::set1(~3)), knee);
        const Vector w = V::andNot(V::bitAnd(begin, open), speed);
        const Vector low = V::cmpgt(V::set1(2), value);
        const Vector finish = V::bitAnd(lanes, V::bitAnd(notify, low));
        const Vector move = V::andNot(finish, V::bitAnd(lanes, open));
        const DecayFall<V> fall = decayFall<V>(value, newKnee, w, rate, nudge);
        V::store(r.decayKnee, V::pick(lanes, newKnee, knee));
        V::store(r.decaySpeed, V::pick(move, fall.speed, V::pick(lanes, w, speed)));
        newValue = V::pick(move, fall.value, newValue);
        finished = V::bitOr(finished, finish);
    }
    V::store(r.value, newValue);
    V::store(r.targetChanged, newChanged);
    V::store(r.segmentStarted, V::andNot(free, started));
    if (!V::any(finished)) return zero;
    const Vector one = V::set1(1);
    V::store(r.segmentDone, V::pick(finished, one, done));
    V::store(r.hold, V::pick(finished, one, hold));
    return V::andNot(nonZero<V>(done), finished);
}

}  // namespace gs88::envelope_steps
