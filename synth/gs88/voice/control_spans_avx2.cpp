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

// kSteady: no lane's envelope steps and the coefficients hold, so nothing in the span writes the amplitude's target
// and it is read once. kHeldPitch: the increments hold for the block, read once in place of the plane. The planes'
// pointers and the dither are kept apart from the job, which the stores could alias.
template <bool kSteady, bool kHeldPitch>
class Span {
public:
    explicit Span(Job& job)
        : job_(job),
          amplitude_(load8(job.amplitude)),
          phase_(load8(job.phase)),
          advances_(load8(job.advances)),
          target4_(kSteady ? _mm256_srai_epi32(load8(job.amplitudeTarget), 4) : _mm256_setzero_si256()),
          quarter_(kHeldPitch ? _mm256_srai_epi32(load8(job.increment), 2) : _mm256_setzero_si256()),
          remainder_(kHeldPitch ? _mm256_and_si256(load8(job.increment), _mm256_set1_epi32(3))
                                : _mm256_setzero_si256()),
          amplitudePlane_(job.amplitudePlane),
          advancePlane_(job.advancePlane),
          incrementPlane_(job.incrementPlane),
          phasePlane_(job.phasePlane),
          dither_{job.dither[0], job.dither[1], job.dither[2], job.dither[3]},
          shape_{load8(job.rateMask), load8(job.ditherMask), job.modes[0], job.modes[1], job.modes[2]} {}

    ~Span() {
        store8(job_.amplitude, amplitude_);
        store8(job_.phase, phase_);
        store8(job_.advances, advances_);
    }

    // The smoothed amplitude toward (target >> 4), then the envelope step of the lanes at an odd slot.
    [[gnu::always_inline]] void firstHalf(int s) {
        const __m256i target4 = kSteady ? target4_ : _mm256_srai_epi32(load8(job_.amplitudeTarget), 4);
        const __m256i d = _mm256_sub_epi32(target4, amplitude_);
        amplitude_ = _mm256_add_epi32(
            amplitude_, _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(d, d), _mm256_set1_epi32(7)), 4));
        store8(amplitudePlane_ + 8 * s, amplitude_);
        if constexpr (!kSteady) envelopeStep(s);
    }

    // The coefficient planes as the sample's control steps left them, then the phase with the increment before them:
    // one quarter of it, and one more on the samples whose dither index lies below its remainder.
    [[gnu::always_inline]] void secondHalf(int s) {
        if (!kSteady && job_.coefficientsMove) {
            const __m256i high = _mm256_set1_epi32(~0xF);
            store8(job_.cutoffPlane + 8 * s, _mm256_and_si256(load8(job_.cutoffCoefficient), high));
            store8(job_.dampingPlane + 8 * s, _mm256_and_si256(load8(job_.damping), high));
        }
        store8(advancePlane_ + 8 * s, advances_);
        store8(phasePlane_ + 8 * s, phase_);
        __m256i quarter = quarter_;
        __m256i remainder = remainder_;
        if constexpr (!kHeldPitch) {
            const __m256i increment = load8(incrementPlane_ + 8 * s);
            quarter = _mm256_srai_epi32(increment, 2);
            remainder = _mm256_and_si256(increment, _mm256_set1_epi32(3));
        }
        const __m256i extra = _mm256_cmpgt_epi32(remainder, _mm256_set1_epi32(dither_[s & 3]));
        const __m256i p = _mm256_sub_epi32(_mm256_add_epi32(phase_, quarter), extra);
        advances_ = _mm256_add_epi32(advances_, _mm256_srai_epi32(p, 14));
        phase_ = _mm256_and_si256(p, _mm256_set1_epi32(0x3FFF));
    }

private:
    [[gnu::always_inline]] void envelopeStep(int s) {
        const int32_t stepping = job_.stepping[s & 1];
        if (stepping == 0) return;
        const __m256i bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
        const __m256i run = _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(stepping), bits), bits);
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
    __m256i advances_;
    __m256i target4_;
    __m256i quarter_;  // of held increments
    __m256i remainder_;
    int32_t* amplitudePlane_;
    int32_t* advancePlane_;
    const int32_t* incrementPlane_;
    int32_t* phasePlane_;
    int32_t dither_[4];
    envelope_steps::Shape<Ops> shape_;
};

template <bool kSteady, bool kHeldPitch>
void run(Job& job, int from, int to, bool firstHalfDone, bool endWithFirstHalf) {
    Span<kSteady, kHeldPitch> span(job);
    if (from < to) {
        if (!firstHalfDone) span.firstHalf(from);
        span.secondHalf(from);
    }
    for (int s = from + 1; s < to; ++s) {
        span.firstHalf(s);
        span.secondHalf(s);
    }
    if (endWithFirstHalf) span.firstHalf(to);
}

}  // namespace

void runAvx2(Job& job, int from, int to, bool firstHalfDone, bool endWithFirstHalf) {
    const bool steady = (job.stepping[0] | job.stepping[1]) == 0 && !job.coefficientsMove;
    if (job.incrementPlane == nullptr) {
        steady ? run<true, true>(job, from, to, firstHalfDone, endWithFirstHalf)
               : run<false, true>(job, from, to, firstHalfDone, endWithFirstHalf);
    } else {
        steady ? run<true, false>(job, from, to, firstHalfDone, endWithFirstHalf)
               : run<false, false>(job, from, to, firstHalfDone, endWithFirstHalf);
    }
}

}  // namespace gs88::control_spans
