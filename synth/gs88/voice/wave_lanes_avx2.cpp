// The interpolation pass eight lanes to a vector; built for AVX2 and chosen at run time. Each lane's rows are
// still read by its own 128-bit loads; the lanes i and i + 4 share a 256-bit row of the transposes and of the
// arithmetic.

#include <immintrin.h>

#include "synth/gs88/voice/wave_lanes.hpp"

namespace gs88::wave_lanes {

namespace {

struct Columns {
    __m256i c[3];
};

__m128i loadUnaligned4(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Lanes i (low half) and i + 4 (high half) of the rows a[0..7] as four 256-bit rows, and the first three columns
// of their 4 x 4 transposes.
Columns firstColumns(const __m128i* a) {
    __m256i r[4];
    for (int i = 0; i < 4; ++i) r[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(a[i]), a[i + 4], 1);
    const __m256i low01 = _mm256_unpacklo_epi32(r[0], r[1]);
    const __m256i low23 = _mm256_unpacklo_epi32(r[2], r[3]);
    const __m256i high01 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i high23 = _mm256_unpackhi_epi32(r[2], r[3]);
    return {{_mm256_unpacklo_epi64(low01, low23), _mm256_unpackhi_epi64(low01, low23),
             _mm256_unpacklo_epi64(high01, high23)}};
}

// As the baseline form: x from the tracks (acc x 4, mask), split steps and weight pairs, read as 20-bit two's
// complement and shifted by each lane's own wave shift.
__m256i interpolated(const Columns& track, const Columns& steps, const Columns& weights, __m256i shifts) {
    const __m256i three = _mm256_set1_epi32(3);
    __m256i x = _mm256_andnot_si256(three, track.c[0]);
    for (int i = 0; i < 3; ++i) {
        const __m256i weighted = _mm256_srai_epi32(_mm256_madd_epi16(weights.c[i], steps.c[i]), 10);
        x = _mm256_add_epi32(x, _mm256_andnot_si256(_mm256_and_si256(track.c[i], three), weighted));
    }
    return _mm256_srav_epi32(_mm256_slli_epi32(x, 12), shifts);
}

}  // namespace

void interpolateAvx2(const InterpolationJob& job, int n) {
    // The job's rows held in locals: the stores of the results could alias the job, which would reload them.
    const Lanes* const advanceCount = job.advanceCount;
    const Lanes* const phaseTrack = job.phaseTrack;
    Lanes* const out = job.out;
    std::array<const int32_t*, 8> trackRows;
    std::array<const int32_t*, 8> stepRows;
    std::array<int32_t, 8> keep;
    // Lane order in the vectors: 0, 1, 2, 3, 4, 5, 6, 7 (low half lanes 0..3, high half 4..7).
    for (int j = 0; j < 8; ++j) {
        trackRows[j] = job.track[j];
        stepRows[j] = job.steps[j];
        keep[j] = job.keep[j];
    }
    const __m256i shifts = _mm256_sub_epi32(_mm256_set1_epi32(15),
                                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(job.waveShift.data())));
    const auto sample = [&](int s, const Columns& weights) {
        __m128i track[8];
        __m128i steps[8];
        for (int j = 0; j < 8; ++j) {
            const int k = advanceCount[s][j] & keep[j];
            track[j] = loadUnaligned4(trackRows[j] + k);
            steps[j] = loadUnaligned4(stepRows[j] + k);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[s].data()),
                            interpolated(firstColumns(track), firstColumns(steps), weights, shifts));
    };
    Columns first;
    for (int i = 0; i < 3; ++i) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(job.firstWeights[i].data()));
        first.c[i] = _mm256_or_si256(w, _mm256_slli_epi32(w, 19));
    }
    sample(0, first);
    for (int s = 1; s < n; ++s) {
        const int32_t* phase = phaseTrack[s].data();
        __m128i rows[8];
        for (int j = 0; j < 8; ++j) rows[j] = loadUnaligned4(kWeightPairs[(phase[j] & 0x3FFF) >> 7].pair.data());
        sample(s, firstColumns(rows));
    }
}

}  // namespace gs88::wave_lanes
