#include "synth/gs88/voice/wave_lanes.hpp"

#include <emmintrin.h>

#include "synth/common/cpu_features.hpp"
#include "synth/common/three_tap_weights.hpp"

namespace gs88::wave_lanes {

constexpr std::array<WeightRow, 128> kWeightRows = [] {
    std::array<WeightRow, 128> rows{};
    const auto& weights = synth::kThreeTapWeights;
    for (size_t r = 0; r < rows.size(); ++r) rows[r].weight = {weights[r][0], weights[r][1], weights[r][2], 0};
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

// The last column of the 4 x 4 matrix whose rows are a0..a3.
__m128i lastColumn(__m128i a0, __m128i a1, __m128i a2, __m128i a3) {
    return _mm_unpackhi_epi64(_mm_unpackhi_epi32(a0, a1), _mm_unpackhi_epi32(a2, a3));
}

// The weighted delta of a step row: w x step >> 10, shifted left by the row's finishing shift (0, 1 or 2).
__m128i weightedDelta(__m128i weights, __m128i steps) {
    const __m128i t = _mm_srai_epi32(_mm_madd_epi16(weights, steps), 10);
    const __m128i once = _mm_add_epi32(t, _mm_and_si128(t, _mm_cmpgt_epi32(steps, _mm_set1_epi32(0xFFFF))));
    return _mm_add_epi32(once, _mm_and_si128(once, _mm_cmpgt_epi32(steps, _mm_set1_epi32(0x1FFFF))));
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

// Chosen once, at start, so that each call goes straight to its kernel.
const auto kInterpolate = synth::hasAvx2() ? interpolateAvx2 : interpolateSse2;
const auto kSetWeights = synth::hasAvx2() ? setWeightsAvx2 : setWeightsSse2;

}  // namespace

void interpolate(const InterpolationJob& job, int n) {
    kInterpolate(job, n);
}

void interpolateSse2(const InterpolationJob& job, int n) {
    // Row k's 16 track bytes start at row k - 3, at the row's own offset from the track's spare rows: the
    // accumulator is their last word.
    static_assert(kTrackLead == 3);
    const char* const track = reinterpret_cast<const char*>(job.track);
    const char* const steps = reinterpret_cast<const char*>(job.steps);
    const char* const weightRows = reinterpret_cast<const char*>(kWeightRows.data());
    for (int h = 0; h < 2; ++h) {
        if (!job.halves[h]) continue;
        const int j0 = 4 * h;
        const WaveShifts shifts(job.waveShift->data() + j0);
        // The job's rows held in locals: the stores of the results could alias the job, which would reload them.
        const Lanes* const rowOffsets = job.rowOffsets;
        const Lanes* const weightOffsets = job.weightOffsets;
        const __m128i pass =
            job.passOffset != nullptr ? loadUnaligned4(job.passOffset->data() + j0) : _mm_setzero_si128();
        Lanes* const out = job.out;
        const auto sample = [&](int s, const Columns& weights) {
            __m128i trackRows[4];
            __m128i stepRows[4];
            for (int i = 0; i < 4; ++i) {
                const int32_t offset = rowOffsets[s][j0 + i];
                trackRows[i] = loadUnaligned4(reinterpret_cast<const int32_t*>(track + offset));
                stepRows[i] = loadUnaligned4(reinterpret_cast<const int32_t*>(steps + offset));
            }
            const Columns rows = firstColumns(stepRows[0], stepRows[1], stepRows[2], stepRows[3]);
            __m128i x = lastColumn(trackRows[0], trackRows[1], trackRows[2], trackRows[3]);
            for (int c = 0; c < 3; ++c) x = _mm_add_epi32(x, weightedDelta(weights.c[c], rows.c[c]));
            x = _mm_add_epi32(x, pass);
            // Read as 20-bit two's complement, placed in the top bits.
            _mm_store_si128(reinterpret_cast<__m128i*>(&out[s][j0]), shifts.apply(_mm_slli_epi32(x, 12)));
        };
        Columns first;
        for (int i = 0; i < 3; ++i) first.c[i] = loadUnaligned4((*job.firstWeights)[i].data() + j0);
        sample(0, first);
        for (int s = 1; s < n; ++s) {
            const auto row = [&](int i) {
                return load4(reinterpret_cast<const int32_t*>(weightRows + weightOffsets[s][j0 + i]));
            };
            sample(s, firstColumns(row(0), row(1), row(2), row(3)));
        }
    }
}

void setWeights(std::array<Lanes, 3>& weight, const Lanes& phase, const Lanes& keep) {
    kSetWeights(weight, phase, keep);
}

void setWeightsSse2(std::array<Lanes, 3>& weight, const Lanes& phase, const Lanes& keep) {
    for (int h = 0; h < 8; h += 4) {
        const auto row = [&](int i) { return load4(kWeightRows[(phase[h + i] & 0x3FFF) >> 7].weight.data()); };
        const Columns columns = firstColumns(row(0), row(1), row(2), row(3));
        const __m128i kept = loadUnaligned4(keep.data() + h);
        for (int k = 0; k < 3; ++k) {
            __m128i* to = reinterpret_cast<__m128i*>(weight[k].data() + h);
            _mm_storeu_si128(
                to, _mm_or_si128(_mm_and_si128(kept, columns.c[k]), _mm_andnot_si128(kept, _mm_loadu_si128(to))));
        }
    }
}

void formOffsets(Lanes* advances, Lanes* phases, const Lanes& keep, const Lanes& base, int n) {
    static_assert(sizeof(WeightRow) == 16);
    for (int h = 0; h < 8; h += 4) {
        const __m128i kept = loadUnaligned4(keep.data() + h);
        const __m128i own =
            _mm_setr_epi32(rowOffset(h, 0), rowOffset(h + 1, 0), rowOffset(h + 2, 0), rowOffset(h + 3, 0));
        const __m128i first =
            _mm_or_si128(_mm_and_si128(kept, loadUnaligned4(base.data() + h)), _mm_andnot_si128(kept, own));
        for (int s = 0; s <= n; ++s) {
            __m128i* row = reinterpret_cast<__m128i*>(advances[s].data() + h);
            _mm_storeu_si128(row, _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(_mm_loadu_si128(row), kept), 2), first));
        }
        for (int s = 0; s < n; ++s) {
            __m128i* row = reinterpret_cast<__m128i*>(phases[s].data() + h);
            _mm_storeu_si128(row, _mm_and_si128(_mm_srli_epi32(_mm_loadu_si128(row), 3), _mm_set1_epi32(0x7F0)));
        }
    }
}

}  // namespace gs88::wave_lanes
