#include "synth/gs88/voice/wave_lanes.hpp"

#include <emmintrin.h>

#include "synth/common/three_tap_weights.hpp"

namespace gs88::wave_lanes {

namespace {

constexpr int32_t weightPair(int32_t w) {
    return w | (w << 19);
}

}  // namespace

constexpr std::array<WeightPairs, 128> kWeightPairs = [] {
    std::array<WeightPairs, 128> rows{};
    const auto& weights = synth::kThreeTapWeights;
    for (size_t r = 0; r < rows.size(); ++r) {
        rows[r].pair = {weightPair(weights[r][0]), weightPair(weights[r][1]), weightPair(weights[r][2]), 0};
    }
    return rows;
}();

namespace {

__m128i load4(const int32_t* p) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

__m128i loadUnaligned4(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

struct Columns {
    __m128i c[3];
};

// The first three columns of the 4 x 4 matrix whose rows are a0..a3.
Columns firstColumns(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
    const __m128i low01 = _mm_unpacklo_epi32(a0, a1);
    const __m128i low23 = _mm_unpacklo_epi32(a2, a3);
    const __m128i high01 = _mm_unpackhi_epi32(a0, a1);
    const __m128i high23 = _mm_unpackhi_epi32(a2, a3);
    return {{_mm_unpacklo_epi64(low01, low23), _mm_unpackhi_epi64(low01, low23), _mm_unpacklo_epi64(high01, high23)}};
}

// The interpolation of four lanes from the accumulator tracks (acc x 4, mask), the split steps and the weight
// pairs of their three pending samples; the result is x read as 20-bit two's complement, placed in the top bits.
__m128i interpolatedTop(const Columns& track, const Columns& steps, const Columns& weights) {
    const __m128i three = _mm_set1_epi32(3);
    __m128i x = _mm_andnot_si128(three, track.c[0]);
    for (int i = 0; i < 3; ++i) {
        const __m128i weighted = _mm_srai_epi32(_mm_madd_epi16(weights.c[i], steps.c[i]), 10);
        x = _mm_add_epi32(x, _mm_andnot_si128(_mm_and_si128(track.c[i], three), weighted));
    }
    return _mm_slli_epi32(x, 12);
}

// x >> (3 - waveShift) for x in the top 20 bits: one shift when the lanes share their wave shift, else one per
// shift selected by lane.
struct WaveShifts {
    bool shared;
    __m128i count;
    __m128i select[4];

    explicit WaveShifts(const int32_t* lanes) {
        shared = lanes[0] == lanes[1] && lanes[0] == lanes[2] && lanes[0] == lanes[3];
        count = _mm_cvtsi32_si128(15 - lanes[0]);
        const __m128i shift = loadUnaligned4(lanes);
        for (int k = 0; k < 4; ++k) select[k] = _mm_cmpeq_epi32(shift, _mm_set1_epi32(k));
    }

    __m128i apply(__m128i top) const {
        if (shared) return _mm_sra_epi32(top, count);
        __m128i out = _mm_and_si128(select[0], _mm_srai_epi32(top, 15));
        out = _mm_or_si128(out, _mm_and_si128(select[1], _mm_srai_epi32(top, 14)));
        out = _mm_or_si128(out, _mm_and_si128(select[2], _mm_srai_epi32(top, 13)));
        return _mm_or_si128(out, _mm_and_si128(select[3], _mm_srai_epi32(top, 12)));
    }
};

}  // namespace

void interpolate(const InterpolationJob& job, int n) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        interpolateAvx2(job, n);
    } else {
        interpolateSse2(job, n);
    }
}

void interpolateSse2(const InterpolationJob& job, int n) {
    for (int h = 0; h < 2; ++h) {
        if (!job.halves[h]) continue;
        const int j0 = 4 * h;
        const WaveShifts shifts(&job.waveShift[j0]);
        // The job's rows held in locals: the stores of the results could alias the job, which would reload them.
        const Lanes* const advanceCount = job.advanceCount;
        const Lanes* const phaseTrack = job.phaseTrack;
        Lanes* const out = job.out;
        std::array<const int32_t*, 4> trackRows;
        std::array<const int32_t*, 4> stepRows;
        std::array<int32_t, 4> keep;
        for (int i = 0; i < 4; ++i) {
            trackRows[i] = job.track[j0 + i];
            stepRows[i] = job.steps[j0 + i];
            keep[i] = job.keep[j0 + i];
        }
        const auto sample = [&](int s, const Columns& weights) {
            __m128i track[4];
            __m128i steps[4];
            for (int i = 0; i < 4; ++i) {
                const int k = advanceCount[s][j0 + i] & keep[i];
                track[i] = loadUnaligned4(trackRows[i] + k);
                steps[i] = loadUnaligned4(stepRows[i] + k);
            }
            const __m128i top = interpolatedTop(firstColumns(track[0], track[1], track[2], track[3]),
                                                firstColumns(steps[0], steps[1], steps[2], steps[3]), weights);
            _mm_store_si128(reinterpret_cast<__m128i*>(&out[s][j0]), shifts.apply(top));
        };
        Columns first;
        for (int i = 0; i < 3; ++i) {
            const __m128i w = loadUnaligned4(&job.firstWeights[i][j0]);
            first.c[i] = _mm_or_si128(w, _mm_slli_epi32(w, 19));
        }
        sample(0, first);
        for (int s = 1; s < n; ++s) {
            const int32_t* phase = &phaseTrack[s][j0];
            const Columns weights = firstColumns(load4(kWeightPairs[(phase[0] & 0x3FFF) >> 7].pair.data()),
                                                 load4(kWeightPairs[(phase[1] & 0x3FFF) >> 7].pair.data()),
                                                 load4(kWeightPairs[(phase[2] & 0x3FFF) >> 7].pair.data()),
                                                 load4(kWeightPairs[(phase[3] & 0x3FFF) >> 7].pair.data()));
            sample(s, weights);
        }
    }
}

}  // namespace gs88::wave_lanes
