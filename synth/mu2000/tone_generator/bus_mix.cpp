#include "synth/mu2000/tone_generator/bus_mix.hpp"

#include <immintrin.h>

#include <algorithm>

#include "synth/common/cpu_features.hpp"

#define BUS_MIX_AVX2 __attribute__((target("avx2")))
#define BUS_MIX_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace smu2000 {
namespace {

// A row's sum over its sources held in registers, X_chunks four-frame chunks of it; a sub-block that fills the
// chunks is stored straight into the row.
template <int32_t X_chunks>
void mix_row(const row_sources& r, int32_t frames, float* row) {
    __m128 sum[X_chunks];
    for (__m128& s : sum) s = _mm_setzero_ps();
    for (int32_t k = 0; k < r.count; ++k) {
        const float* x = r.samples[size_t(k)];
        const __m128 g = _mm_set1_ps(r.gains[size_t(k)]);
        for (int32_t c = 0; c < X_chunks; ++c) sum[c] = _mm_add_ps(sum[c], _mm_mul_ps(_mm_loadu_ps(x + 4 * c), g));
    }
    if (frames == 4 * X_chunks) {
        for (int32_t c = 0; c < X_chunks; ++c) _mm_storeu_ps(row + 4 * c, sum[c]);
        return;
    }
    alignas(16) std::array<float, 4 * X_chunks> total;
    for (int32_t c = 0; c < X_chunks; ++c) _mm_store_ps(total.data() + 4 * c, sum[c]);
    std::copy_n(total.begin(), frames, row);
}

// A row's sums over X_chunks eight-frame chunks, in members rather than an array, which the compiler would keep in
// memory and store at the end of every loop over the sources.
template <int32_t X_chunks>
struct chunk_sums {
    __m256 c0, c1, c2, c3;

    BUS_MIX_INLINE void clear() { c0 = c1 = c2 = c3 = _mm256_setzero_ps(); }

    // Each chunk's sum plus the source's samples times its gain.
    BUS_MIX_INLINE void add(const float* x, __m256 g) {
        c0 = _mm256_add_ps(c0, _mm256_mul_ps(_mm256_loadu_ps(x), g));
        if constexpr (X_chunks > 1) c1 = _mm256_add_ps(c1, _mm256_mul_ps(_mm256_loadu_ps(x + 8), g));
        if constexpr (X_chunks > 2) c2 = _mm256_add_ps(c2, _mm256_mul_ps(_mm256_loadu_ps(x + 16), g));
        if constexpr (X_chunks > 3) c3 = _mm256_add_ps(c3, _mm256_mul_ps(_mm256_loadu_ps(x + 24), g));
    }

    // The first frames of the row; the frames past the sub-block are left as they are.
    BUS_MIX_INLINE void store(int32_t frames, float* row) const {
        const __m256 sums[4] = {c0, c1, c2, c3};
        if (frames == 8 * X_chunks) {
            for (int32_t c = 0; c < X_chunks; ++c) _mm256_storeu_ps(row + 8 * c, sums[c]);
            return;
        }
        const __m256i step = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        for (int32_t c = 0; c < X_chunks; ++c) {
            const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(frames - 8 * c), step);
            _mm256_maskstore_ps(row + 8 * c, live, sums[c]);
        }
    }
};

template <int32_t X_chunks>
BUS_MIX_INLINE void add_sources(const row_sources& r, int32_t from, chunk_sums<X_chunks>& sum) {
    for (int32_t k = from; k < r.count; ++k) sum.add(r.samples[size_t(k)], _mm256_set1_ps(r.gains[size_t(k)]));
}

// The same in eight-frame chunks, two rows side by side: each sum waits on its last addition, so one row alone
// would wait on the adder's latency source by source, and two rows' sums overlap. Each row's products and sums stay
// separate operations in its own list order, as above.
template <int32_t X_chunks>
BUS_MIX_AVX2 void mix_row_pair_wide(const row_sources& a, const row_sources& b, int32_t frames, float* row_a,
                                    float* row_b) {
    chunk_sums<X_chunks> sum_a, sum_b;
    sum_a.clear();
    sum_b.clear();
    const int32_t both = std::min(a.count, b.count);
    // Two sources a turn, so that the loop's own steps are shared between them.
#pragma GCC unroll 2
    for (int32_t k = 0; k < both; ++k) {
        sum_a.add(a.samples[size_t(k)], _mm256_set1_ps(a.gains[size_t(k)]));
        sum_b.add(b.samples[size_t(k)], _mm256_set1_ps(b.gains[size_t(k)]));
    }
    add_sources(a, both, sum_a);
    add_sources(b, both, sum_b);
    sum_a.store(frames, row_a);
    sum_b.store(frames, row_b);
}

using row_mixer = void (*)(const row_sources&, int32_t, float*);
using row_pair_mixer = void (*)(const row_sources&, const row_sources&, int32_t, float*, float*);

// By the chunks a sub-block needs, less one.
constexpr std::array<row_mixer, tg_max_frames / 4> row_mixers = {mix_row<1>, mix_row<2>, mix_row<3>, mix_row<4>,
                                                                 mix_row<5>, mix_row<6>, mix_row<7>, mix_row<8>};
constexpr std::array<row_pair_mixer, tg_max_frames / 8> row_pair_mixers = {
    mix_row_pair_wide<1>, mix_row_pair_wide<2>, mix_row_pair_wide<3>, mix_row_pair_wide<4>};

void mix_rows_one_by_one(const row_lists& rows, int32_t frames, bus_area& area) {
    const row_mixer mix = row_mixers[size_t((frames + 3) / 4 - 1)];
    for (size_t row = 0; row < rows.size(); ++row) {
        if (rows[row].count != 0) {
            mix(rows[row], frames, area.rows[row].data());
        } else {
            std::fill_n(area.rows[row].begin(), frames, 0.0f);
        }
    }
}

}  // namespace

void mix_rows(const row_lists& rows, int32_t frames, bus_area& area) {
    if (!synth::hasAvx2()) {
        mix_rows_one_by_one(rows, frames, area);
        return;
    }
    const row_pair_mixer mix = row_pair_mixers[size_t((frames + 7) / 8 - 1)];
    for (size_t row = 0; row < rows.size(); row += 2) {
        mix(rows[row], rows[row + 1], frames, area.rows[row].data(), area.rows[row + 1].data());
    }
}

}  // namespace smu2000
