// The control spans eight lanes to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/control_spans.hpp"
#include "synth/gs88/voice/word_vectors_avx2.hpp"

namespace gs88::control_spans {

namespace {

// The envelope step's operations.
struct Ops {
    using Vector = __m256i;

    static Vector load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void store(int32_t* p, Vector v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static Vector set1(int32_t v) { return _mm256_set1_epi32(v); }
    static Vector zero() { return _mm256_setzero_si256(); }
    static Vector bitAnd(Vector a, Vector b) { return _mm256_and_si256(a, b); }
    static Vector bitOr(Vector a, Vector b) { return _mm256_or_si256(a, b); }
    static Vector andNot(Vector a, Vector b) { return _mm256_andnot_si256(a, b); }
    static Vector bitNot(Vector a) { return _mm256_xor_si256(a, _mm256_set1_epi32(-1)); }
    static Vector cmpeq(Vector a, Vector b) { return _mm256_cmpeq_epi32(a, b); }
    static Vector cmpgt(Vector a, Vector b) { return _mm256_cmpgt_epi32(a, b); }
    static Vector add(Vector a, Vector b) { return _mm256_add_epi32(a, b); }
    static Vector sub(Vector a, Vector b) { return _mm256_sub_epi32(a, b); }
    static Vector madd(Vector a, Vector b) { return _mm256_madd_epi16(a, b); }
    template <int kShift>
    static Vector srai(Vector a) {
        return _mm256_srai_epi32(a, kShift);
    }
    template <int kShift>
    static Vector slli(Vector a) {
        return _mm256_slli_epi32(a, kShift);
    }
    static Vector pick(Vector mask, Vector a, Vector b) { return _mm256_blendv_epi8(b, a, mask); }
    static Vector min(Vector a, Vector b) { return _mm256_min_epi32(a, b); }
    static Vector max(Vector a, Vector b) { return _mm256_max_epi32(a, b); }
    static bool any(Vector a) { return !_mm256_testz_si256(a, a); }
};

// The lanes' -1 where their bit of `lanes` is set.
__m256i laneBits(int32_t lanes) {
    const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(lanes), bits), bits);
}

__m256i nonZero(__m256i v) {
    return envelope_steps::nonZero<Ops>(v);
}

// Whether the envelope step of every stepping lane reduces to a plain move in a span: free lanes in the
// exponential mode or in the decay mode past its segment's start, held lanes that take no linear step, no additive
// level. Such a span keeps the envelope in registers and writes its rows once, until a lane may finish its segment.
// Returns 0 where it does not, else 1 with no free lane in the decay mode, 2 with one.
int quickEnvelope(const Job& job) {
    const envelope_steps::Rows& r = job.envelope;
    const __m256i mode = load8(r.mode);
    const __m256i held = nonZero(load8(r.hold));
    const __m256i decay = _mm256_cmpeq_epi32(mode, _mm256_set1_epi32(2));
    const __m256i plain = _mm256_or_si256(_mm256_cmpeq_epi32(mode, _mm256_setzero_si256()),
                                          _mm256_andnot_si256(nonZero(load8(r.segmentStarted)), decay));
    const __m256i freeOther = _mm256_andnot_si256(_mm256_or_si256(held, plain), _mm256_set1_epi32(-1));
    const __m256i heldLinear = _mm256_and_si256(
        held, _mm256_and_si256(_mm256_cmpeq_epi32(mode, _mm256_set1_epi32(1)), nonZero(load8(r.targetChanged))));
    const __m256i additive = _mm256_cmpeq_epi32(load8(r.additiveLevel), _mm256_set1_epi32(1));
    const __m256i bad = _mm256_or_si256(_mm256_or_si256(freeOther, heldLinear), additive);
    const __m256i run = laneBits(job.stepping[0] | job.stepping[1]);
    if (!_mm256_testz_si256(bad, run)) return 0;
    return _mm256_testz_si256(_mm256_andnot_si256(held, decay), run) ? 1 : 2;
}

// kSteady: no lane's envelope steps and the coefficients hold, so nothing in the span writes the amplitude's target
// and it is read once; kHeldAmplitude (steady spans only): the amplitude stands, neither stepped nor stored.
// kHeldPitch: the increments hold for the block, read once in place of the plane. kQuick: the envelope as
// quickEnvelope finds it (0: the general step). The planes' pointers and the dither are kept apart from the job, which
// the stores could alias.
template <bool kSteady, bool kHeldPitch, int kQuick, bool kHeldAmplitude = false>
class Span {
public:
    explicit Span(Job& job)
        : job_(job),
          amplitude_(load8(job.amplitude)),
          phase_(load8(job.phase)),
          target4_(kSteady ? _mm256_srai_epi32(load8(job.amplitudeTarget), 4) : _mm256_setzero_si256()),
          quarter_(kHeldPitch ? _mm256_srai_epi32(load8(job.increment), 2) : _mm256_setzero_si256()),
          remainder_(kHeldPitch ? _mm256_and_si256(load8(job.increment), _mm256_set1_epi32(3))
                                : _mm256_setzero_si256()),
          keep4_(_mm256_and_si256(load8(job.keep), _mm256_set1_epi32(~3))),
          firstRow_(load8(job.firstRow)),
          rowOffset_(_mm256_add_epi32(_mm256_slli_epi32(_mm256_and_si256(load8(job.advances), load8(job.keep)), 2),
                                      firstRow_)),
          amplitudePlane_(job.amplitudePlane),
          advancePlane_(job.advancePlane),
          phaseSteps_(job.phaseSteps),
          phasePlane_(job.phasePlane),
          dither_{_mm256_set1_epi32(job.dither[0]), _mm256_set1_epi32(job.dither[1]), _mm256_set1_epi32(job.dither[2]),
                  _mm256_set1_epi32(job.dither[3])},
          shape_{load8(job.rateMask), load8(job.ditherMask), job.modes[0], job.modes[1], job.modes[2]} {
        if constexpr (kQuick != 0) {
            const envelope_steps::Rows& r = job.envelope;
            value_ = load8(r.value);
            target_ = load8(r.target);
            rate_ = load8(r.rate);
            levelHigh_ = _mm256_srai_epi32(load8(r.level), 4);
            amplitudeTarget_ = load8(r.amplitudeTarget);
            knee_ = load8(r.decayKnee);
            speed_ = load8(r.decaySpeed);
            const __m256i mode = load8(r.mode);
            const __m256i free = _mm256_cmpeq_epi32(load8(r.hold), _mm256_setzero_si256());
            const __m256i notify = nonZero(load8(r.notifyAtEnd));
            const __m256i exponential = _mm256_and_si256(free, _mm256_cmpeq_epi32(mode, _mm256_setzero_si256()));
            const __m256i decay = _mm256_and_si256(free, _mm256_cmpeq_epi32(mode, _mm256_set1_epi32(2)));
            for (int k = 0; k < 2; ++k) {
                stepping_[k] = job.stepping[k];
                run_[k] = laneBits(job.stepping[k]);
                freeRun_[k] = _mm256_and_si256(free, run_[k]);
                exponential_[k] = _mm256_and_si256(exponential, run_[k]);
                decay_[k] = _mm256_and_si256(decay, run_[k]);
                notifyExponential_[k] = _mm256_and_si256(notify, exponential_[k]);
                notifyDecay_[k] = _mm256_and_si256(notify, decay_[k]);
            }
            moved_ = _mm256_setzero_si256();
            ranFree_ = _mm256_setzero_si256();
        }
    }

    ~Span() {
        store8(job_.amplitude, amplitude_);
        store8(job_.phase, phase_);
        store8(job_.advances, _mm256_srai_epi32(_mm256_sub_epi32(rowOffset_, firstRow_), 2));
        if constexpr (kQuick != 0) {
            const envelope_steps::Rows& r = job_.envelope;
            store8(r.value, value_);
            store8(r.amplitudeTarget, amplitudeTarget_);
            store8(r.targetChanged, _mm256_andnot_si256(moved_, load8(r.targetChanged)));
            store8(r.segmentStarted, _mm256_andnot_si256(ranFree_, load8(r.segmentStarted)));
            if constexpr (kQuick == 2) store8(r.decaySpeed, speed_);
        }
    }

    // The smoothed amplitude toward (target >> 4), then the envelope step of the lanes at an odd slot. A quick span
    // takes nothing of a sample on which a lane may finish its segment and returns false. Here and below, row is
    // s & 3, the sample's dither row; its parity is the sample's.
    [[gnu::always_inline]] bool firstHalf(int s, int row) {
        if constexpr (kQuick != 0) {
            const int k = row & 1;
            if (stepping_[k] != 0) {
                __m256i ending = _mm256_and_si256(notifyExponential_[k], _mm256_cmpeq_epi32(value_, target_));
                if constexpr (kQuick == 2) {
                    ending = _mm256_or_si256(
                        ending, _mm256_and_si256(notifyDecay_[k], _mm256_cmpgt_epi32(_mm256_set1_epi32(2), value_)));
                }
                if (!_mm256_testz_si256(ending, ending)) return false;
            }
        }
        if constexpr (kHeldAmplitude) return true;
        const __m256i target4 = kSteady       ? target4_
                                : kQuick != 0 ? _mm256_srai_epi32(amplitudeTarget_, 4)
                                              : _mm256_srai_epi32(load8(job_.amplitudeTarget), 4);
        const __m256i d = _mm256_sub_epi32(target4, amplitude_);
        amplitude_ = _mm256_add_epi32(
            amplitude_, _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(d, d), _mm256_set1_epi32(7)), 4));
        store8(amplitudePlane_ + 8 * s, amplitude_);
        if constexpr (kQuick != 0) {
            quickStep(s, row);
        } else if constexpr (!kSteady) {
            envelopeStep(s, row);
        }
        return true;
    }

    // The coefficient planes as the sample's control steps left them and the offsets of the sample's advances and
    // phase, then the phase with the increment before them: one quarter of it, and one more on the samples whose
    // dither index lies below its remainder (the plane's step, where pitches step).
    [[gnu::always_inline]] void secondHalf(int s, int row) {
        if (!kSteady && job_.coefficientsMove) {
            const __m256i high = _mm256_set1_epi32(~0xF);
            store8(job_.cutoffPlane + 8 * s, _mm256_and_si256(load8(job_.cutoffCoefficient), high));
            store8(job_.dampingPlane + 8 * s, _mm256_and_si256(load8(job_.damping), high));
        }
        store8(advancePlane_ + 8 * s, rowOffset_);
        store8(phasePlane_ + 8 * s, _mm256_and_si256(_mm256_srli_epi32(phase_, 3), _mm256_set1_epi32(0x7F0)));
        __m256i p;
        if constexpr (kHeldPitch) {
            p = _mm256_sub_epi32(_mm256_add_epi32(phase_, quarter_), _mm256_cmpgt_epi32(remainder_, dither_[row]));
        } else {
            p = _mm256_add_epi32(phase_, load8(phaseSteps_ + 8 * s));
        }
        rowOffset_ = _mm256_add_epi32(rowOffset_, _mm256_and_si256(_mm256_srai_epi32(p, 12), keep4_));
        phase_ = _mm256_and_si256(p, _mm256_set1_epi32(0x3FFF));
    }

private:
    // The exponential and decay moves of the free lanes at an open tick; every stepping lane's amplitude target from
    // its value before the move.
    [[gnu::always_inline]] void quickStep(int s, int row) {
        const int k = row & 1;
        if (stepping_[k] == 0) return;
        const __m256i zero = _mm256_setzero_si256();
        const __m256i ticks = _mm256_set1_epi32(static_cast<int32_t>((job_.time + static_cast<uint32_t>(s)) >> 1));
        const __m256i open = _mm256_cmpeq_epi32(_mm256_and_si256(ticks, shape_.rateMask), zero);
        const __m256i nudge = _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_and_si256(ticks, shape_.ditherMask), zero),
                                               _mm256_set1_epi32(1));
        amplitudeTarget_ =
            _mm256_blendv_epi8(amplitudeTarget_, envelope_steps::multipliedTarget<Ops>(levelHigh_, value_), run_[k]);
        const __m256i move = _mm256_and_si256(exponential_[k], open);
        __m256i value =
            _mm256_blendv_epi8(value_, envelope_steps::exponentialStep<Ops>(value_, target_, rate_, nudge), move);
        if constexpr (kQuick == 2) {
            const __m256i falls = _mm256_and_si256(decay_[k], open);
            const envelope_steps::DecayFall<Ops> fall =
                envelope_steps::decayFall<Ops>(value_, knee_, speed_, rate_, nudge);
            speed_ = _mm256_blendv_epi8(speed_, fall.speed, falls);
            value = _mm256_blendv_epi8(value, fall.value, falls);
        }
        value_ = value;
        moved_ = _mm256_or_si256(moved_, move);
        ranFree_ = _mm256_or_si256(ranFree_, freeRun_[k]);
    }

    [[gnu::always_inline]] void envelopeStep(int s, int row) {
        const int32_t stepping = job_.stepping[row & 1];
        if (stepping == 0) return;
        const __m256i run = laneBits(stepping);
        const __m256i finished =
            envelope_steps::step<Ops>(job_.envelope, run, job_.time + static_cast<uint32_t>(s), shape_);
        int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(finished));
        for (int j = 0; lanes != 0; ++j, lanes >>= 1) {
            if ((lanes & 1) && job_.eventSample[j] == job_.noEvent) job_.eventSample[j] = s;
        }
    }

    Job& job_;
    __m256i amplitude_;
    __m256i phase_;
    __m256i target4_;
    __m256i quarter_;  // of held increments
    __m256i remainder_;
    __m256i keep4_;  // keep without the two lowest bits: a phase's advances shifted to four times themselves
    __m256i firstRow_;
    __m256i rowOffset_;  // of the sample's first row: firstRow + 4 x the advances so far in the lanes of keep
    int32_t* amplitudePlane_;
    int32_t* advancePlane_;
    const int32_t* phaseSteps_;
    int32_t* phasePlane_;
    __m256i dither_[4];  // [s & 3], in every lane
    envelope_steps::Shape<Ops> shape_;
    // A quick span's envelope: by the parity of the sample, the stepping lanes, the free ones, those in each mode and
    // those of each mode that report their end; the lanes whose exponential moved and that ran free so far.
    __m256i value_;
    __m256i target_;
    __m256i rate_;
    __m256i levelHigh_;  // level >> 4
    __m256i amplitudeTarget_;
    __m256i knee_;
    __m256i speed_;
    int32_t stepping_[2];
    __m256i run_[2];
    __m256i freeRun_[2];
    __m256i exponential_[2];
    __m256i decay_[2];
    __m256i notifyExponential_[2];
    __m256i notifyDecay_[2];
    __m256i moved_;
    __m256i ranFree_;
};

// Returns the sample whose first half a quick span left to the general step, else -1. A steady span's samples run
// four a turn from a multiple of four on, so that each takes its dither row as a constant (their first halves
// always run).
template <bool kSteady, bool kHeldPitch, int kQuick, bool kHeldAmplitude = false>
int run(Job& job, int from, int to, bool firstHalfDone, bool endWithFirstHalf) {
    Span<kSteady, kHeldPitch, kQuick, kHeldAmplitude> span(job);
    if (from < to) {
        if (!firstHalfDone && !span.firstHalf(from, from & 3)) return from;
        span.secondHalf(from, from & 3);
    }
    int s = from + 1;
    if constexpr (kSteady) {
        for (; s < to && (s & 3) != 0; ++s) {
            span.firstHalf(s, s & 3);
            span.secondHalf(s, s & 3);
        }
        for (; s + 4 <= to; s += 4) {
            for (int k = 0; k < 4; ++k) {
                span.firstHalf(s + k, k);
                span.secondHalf(s + k, k);
            }
        }
    }
    for (; s < to; ++s) {
        if (!span.firstHalf(s, s & 3)) return s;
        span.secondHalf(s, s & 3);
    }
    if (endWithFirstHalf && !span.firstHalf(to, to & 3)) return to;
    return -1;
}

template <bool kHeldPitch>
void runMoving(Job& job, int from, int to, bool firstHalfDone, bool endWithFirstHalf) {
    if (const int quick = quickEnvelope(job); quick != 0) {
        const int left = quick == 1 ? run<false, kHeldPitch, 1>(job, from, to, firstHalfDone, endWithFirstHalf)
                                    : run<false, kHeldPitch, 2>(job, from, to, firstHalfDone, endWithFirstHalf);
        if (left < 0) return;
        from = left;
        firstHalfDone = false;
    }
    run<false, kHeldPitch, 0>(job, from, to, firstHalfDone, endWithFirstHalf);
}

template <bool kHeldPitch>
void runSteady(Job& job, int from, int to, bool firstHalfDone, bool endWithFirstHalf) {
    if (job.amplitudeHolds) {
        run<true, kHeldPitch, 0, true>(job, from, to, firstHalfDone, endWithFirstHalf);
    } else {
        run<true, kHeldPitch, 0>(job, from, to, firstHalfDone, endWithFirstHalf);
    }
}

}  // namespace

Movement movementAvx2(const ControlRows& r) {
    const __m256i zero = _mm256_setzero_si256();
    Movement m{};
    for (int i = 0; i < 4; ++i) {
        const __m256i unchanged = _mm256_cmpeq_epi32(load8(r.targetChanged + 8 * i), zero);
        const __m256i free = _mm256_cmpeq_epi32(load8(r.hold + 8 * i), zero);
        const __m256i atTarget = _mm256_cmpeq_epi32(load8(r.value + 8 * i), load8(r.target + 8 * i));
        const __m256i still = _mm256_andnot_si256(_mm256_andnot_si256(atTarget, free), unchanged);
        m.ramp[i] = static_cast<uint8_t>(~_mm256_movemask_ps(_mm256_castsi256_ps(still)));
    }
    constexpr int kEnvelopeRow = 8 * 4;
    const __m256i value = load8(r.value + kEnvelopeRow);
    const __m256i mode = load8(r.envelopeMode);
    const __m256i unchanged = _mm256_cmpeq_epi32(load8(r.targetChanged + kEnvelopeRow), zero);
    const __m256i held = nonZero(load8(r.hold + kEnvelopeRow));
    const __m256i stillHeld = _mm256_or_si256(unchanged, Ops::bitNot(_mm256_cmpeq_epi32(mode, _mm256_set1_epi32(1))));
    const __m256i quiet = _mm256_and_si256(_mm256_cmpeq_epi32(load8(r.segmentStarted), zero),
                                           _mm256_cmpeq_epi32(load8(r.notifyAtEnd), zero));
    const __m256i stillFree =
        _mm256_and_si256(_mm256_and_si256(_mm256_cmpeq_epi32(mode, zero), unchanged),
                         _mm256_and_si256(quiet, _mm256_cmpeq_epi32(value, load8(r.target + kEnvelopeRow))));
    const __m256i standing = _mm256_cmpeq_epi32(
        load8(r.amplitudeTarget), envelope_steps::amplitudeTargetOf<Ops>(r.value, r.additiveLevel, value));
    m.stillEnvelope = static_cast<uint8_t>(
        _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_and_si256(Ops::pick(held, stillHeld, stillFree), standing))));
    return m;
}

void runAvx2(Job& job, int from, int to, bool firstHalfDone, bool endWithFirstHalf) {
    const bool steady = (job.stepping[0] | job.stepping[1]) == 0 && !job.coefficientsMove;
    if (job.phaseSteps == nullptr) {
        steady ? runSteady<true>(job, from, to, firstHalfDone, endWithFirstHalf)
               : runMoving<true>(job, from, to, firstHalfDone, endWithFirstHalf);
    } else {
        steady ? runSteady<false>(job, from, to, firstHalfDone, endWithFirstHalf)
               : runMoving<false>(job, from, to, firstHalfDone, endWithFirstHalf);
    }
}

}  // namespace gs88::control_spans
