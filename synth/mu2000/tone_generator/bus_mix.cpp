#include "synth/mu2000/tone_generator/bus_mix.hpp"

#include <immintrin.h>

#include <algorithm>

#include "synth/common/cpu_features.hpp"

#define BUS_MIX_AVX2 __attribute__((target("avx2")))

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

// The same in eight-frame chunks. The products and sums stay separate operations, as above.
template <int32_t X_chunks>
BUS_MIX_AVX2 void mix_row_wide(const row_sources& r, int32_t frames, float* row) {
    __m256 sum[X_chunks];
    for (__m256& s : sum) s = _mm256_setzero_ps();
    // Two sources a turn share the loop's count and test.
#pragma GCC unroll 2
    for (int32_t k = 0; k < r.count; ++k) {
        const float* x = r.samples[size_t(k)];
        const __m256 g = _mm256_set1_ps(r.gains[size_t(k)]);
        for (int32_t c = 0; c < X_chunks; ++c) {
            sum[c] = _mm256_add_ps(sum[c], _mm256_mul_ps(_mm256_loadu_ps(x + 8 * c), g));
        }
    }
    if (frames == 8 * X_chunks) {
        for (int32_t c = 0; c < X_chunks; ++c) _mm256_storeu_ps(row + 8 * c, sum[c]);
        return;
    }
    alignas(32) std::array<float, 8 * X_chunks> total;
    for (int32_t c = 0; c < X_chunks; ++c) _mm256_store_ps(total.data() + 8 * c, sum[c]);
    std::copy_n(total.begin(), frames, row);
}

using row_mixer = void (*)(const row_sources&, int32_t, float*);

// By the chunks a sub-block needs, less one.
constexpr std::array<row_mixer, tg_max_frames / 4> row_mixers = {mix_row<1>, mix_row<2>, mix_row<3>, mix_row<4>,
                                                                 mix_row<5>, mix_row<6>, mix_row<7>, mix_row<8>};
constexpr std::array<row_mixer, tg_max_frames / 8> wide_row_mixers = {mix_row_wide<1>, mix_row_wide<2>, mix_row_wide<3>,
                                                                      mix_row_wide<4>};

row_mixer mixer_for(int32_t frames) {
    return synth::hasAvx2() ? wide_row_mixers[size_t((frames + 7) / 8 - 1)] : row_mixers[size_t((frames + 3) / 4 - 1)];
}

}  // namespace

void mix_rows(const row_lists& rows, int32_t frames, bus_area& area) {
    const row_mixer mix = mixer_for(frames);
    for (size_t row = 0; row < rows.size(); ++row) {
        if (rows[row].count != 0) {
            mix(rows[row], frames, area.rows[row].data());
        } else {
            std::fill_n(area.rows[row].begin(), frames, 0.0f);
        }
    }
}

}  // namespace smu2000
