// The interpolation pass eight lanes to a vector; built for AVX2 and chosen at run time. The byte offsets of each
// lane's rows and weights are formed on vectors a stretch of samples ahead, so that the per-lane loads need one
// scalar read each; the lanes i and i + 4 share a 256-bit row of the transposes and of the arithmetic.

#include <immintrin.h>

#include <algorithm>

#include "synth/gs88/voice/wave_lanes.hpp"

namespace gs88::wave_lanes {

namespace {

constexpr int kStretch = 32;

struct Columns {
    __m256i c[3];
};

__m128i loadAt(const char* base, int32_t offset) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offset));
}

// Lanes i (low half) and i + 4 (high half) of the 128-bit rows at base + offset[0..7] as four 256-bit rows.
struct Rows {
    __m256i r[4];

    Rows(const char* base, const int32_t* offset) {
        for (int i = 0; i < 4; ++i) {
            r[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(loadAt(base, offset[i])),
                                           loadAt(base, offset[i + 4]), 1);
        }
    }

    // The first three columns of the lanes' 4 x 4 transposes.
    Columns firstColumns() const {
        const __m256i low01 = _mm256_unpacklo_epi32(r[0], r[1]);
        const __m256i low23 = _mm256_unpacklo_epi32(r[2], r[3]);
        const __m256i high01 = _mm256_unpackhi_epi32(r[0], r[1]);
        const __m256i high23 = _mm256_unpackhi_epi32(r[2], r[3]);
        return {{_mm256_unpacklo_epi64(low01, low23), _mm256_unpackhi_epi64(low01, low23),
                 _mm256_unpacklo_epi64(high01, high23)}};
    }

    __m256i firstColumn() const {
        return _mm256_unpacklo_epi64(_mm256_unpacklo_epi32(r[0], r[1]), _mm256_unpacklo_epi32(r[2], r[3]));
    }
};

// x from the track and the weighted deltas of the step rows (each w x step >> 10 shifted left by its row's
// finishing shift), read as 20-bit two's complement and shifted by each lane's own wave shift.
__m256i interpolated(__m256i track, const Columns& steps, const Columns& weights, __m256i shifts) {
    __m256i x = track;
    for (int i = 0; i < 3; ++i) {
        const __m256i weighted = _mm256_srai_epi32(_mm256_madd_epi16(weights.c[i], steps.c[i]), 10);
        x = _mm256_add_epi32(x, _mm256_sllv_epi32(weighted, _mm256_srli_epi32(steps.c[i], 16)));
    }
    return _mm256_srav_epi32(_mm256_slli_epi32(x, 12), shifts);
}

__m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

void store8(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

}  // namespace

void interpolateAvx2(const InterpolationJob& job, int n) {
    // The job's rows held in locals: the stores of the results could alias the job, which would reload them.
    const Lanes* const advanceCount = job.advanceCount;
    const Lanes* const phaseTrack = job.phaseTrack;
    Lanes* const out = job.out;
    const char* const track = reinterpret_cast<const char*>(job.track);
    const char* const steps = reinterpret_cast<const char*>(job.steps);
    const char* const weightRows = reinterpret_cast<const char*>(kWeightRows.data());
    const __m256i keep = load8(job.keep.data());
    constexpr int kLaneBytes = 4 * kLaneRows;
    const __m256i laneBase = _mm256_setr_epi32(0, kLaneBytes, 2 * kLaneBytes, 3 * kLaneBytes, 4 * kLaneBytes,
                                               5 * kLaneBytes, 6 * kLaneBytes, 7 * kLaneBytes);
    const __m256i shifts = _mm256_sub_epi32(_mm256_set1_epi32(15), load8(job.waveShift.data()));
    Columns first;
    for (int i = 0; i < 3; ++i) first.c[i] = load8(job.firstWeights[i].data());
    alignas(32) int32_t rowOffset[kStretch][8];
    alignas(32) int32_t weightOffset[kStretch][8];
    for (int s0 = 0; s0 < n; s0 += kStretch) {
        const int m = std::min(kStretch, n - s0);
        for (int i = 0; i < m; ++i) {
            const __m256i k = _mm256_and_si256(load8(advanceCount[s0 + i].data()), keep);
            store8(rowOffset[i], _mm256_add_epi32(_mm256_slli_epi32(k, 2), laneBase));
            const __m256i phase = load8(phaseTrack[s0 + i].data());
            store8(weightOffset[i], _mm256_and_si256(_mm256_srli_epi32(phase, 3), _mm256_set1_epi32(0x7F0)));
        }
        for (int i = 0; i < m; ++i) {
            const Rows stepRows(steps, rowOffset[i]);
            const Rows trackRows(track, rowOffset[i]);
            const Columns weights = s0 + i == 0 ? first : Rows(weightRows, weightOffset[i]).firstColumns();
            store8(out[s0 + i].data(),
                   interpolated(trackRows.firstColumn(), stepRows.firstColumns(), weights, shifts));
        }
    }
}

}  // namespace gs88::wave_lanes
