#include "synth/mu2000/tone_generator/interpolation_wide.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "synth/common/cpu_features.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"
#include "synth/mu2000/tone_generator/wave_memory.hpp"

#define INTERPOLATION_AVX2 __attribute__((target("avx2")))
// The kernel's pieces, inlined into the loops whatever the template's size.
#define INTERPOLATION_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace smu2000 {
namespace {

const std::array<tap_weights, 2048>& tap_weight_table = interp_tap_weights();

// The samples addressed by offset from the steps' base, the weights by phase.
struct tap_source {
    uintptr_t base;
    uintptr_t weights;
};

// The view's origin moved on to the steps' base: for 12-bit samples, three bytes for each two of the even base.
template <sample_packing X_packing>
tap_source source_of(uintptr_t origin, int64_t base) {
    if constexpr (X_packing == sample_packing::twelve_bits) {
        origin += uintptr_t((base >> 1) * 3);
    } else {
        origin += uintptr_t(base) * (X_packing == sample_packing::bytes ? 1 : sizeof(int16_t));
    }
    return {origin, uintptr_t(tap_weight_table.data())};
}

INTERPOLATION_AVX2_INLINE __m128i load_pair(uintptr_t first, uintptr_t second) {
    int64_t high;
    std::memcpy(&high, reinterpret_cast<const void*>(second), sizeof high);
    return _mm_insert_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)), high, 1);
}

// Where a frame's taps lie.
template <sample_packing X_packing>
uintptr_t taps_at(const tap_source& source, int32_t offset) {
    if constexpr (X_packing == sample_packing::twelve_bits) {
        return source.base + uintptr_t((3 * int64_t(offset)) >> 1);
    } else {
        return source.base + uintptr_t(int64_t(offset)) * (X_packing == sample_packing::bytes ? 1 : sizeof(int16_t));
    }
}

// Where each of count frames' taps lie as a place from the base: for 12-bit samples the bytes to its first tap,
// floor(3 x offset / 2), all worked out beforehand as the offset plus half of it rounded down, eight to a vector;
// else its offset, in samples.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE const int32_t* tap_places(const int32_t* offset, int32_t count,
                                                    std::array<int32_t, tg_max_frames>& bytes) {
    if constexpr (X_packing == sample_packing::twelve_bits) {
        int32_t j = 0;
        for (; j + 8 <= count; j += 8) {
            const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offset + j));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(bytes.data() + j),
                                _mm256_add_epi32(o, _mm256_srai_epi32(o, 1)));
        }
        for (; j < count; ++j) bytes[size_t(j)] = offset[j] + (offset[j] >> 1);
        return bytes.data();
    } else {
        return offset;
    }
}

template <sample_packing X_packing>
uintptr_t place_at(const tap_source& source, int32_t place) {
    return source.base + uintptr_t(int64_t(place)) * (X_packing == sample_packing::words ? sizeof(int16_t) : 1);
}

// The four bytes at each of two addresses side by side.
INTERPOLATION_AVX2_INLINE __m128i byte_pair(uintptr_t first, uintptr_t second) {
    int32_t low, high;
    std::memcpy(&low, reinterpret_cast<const void*>(first), sizeof low);
    std::memcpy(&high, reinterpret_cast<const void*>(second), sizeof high);
    return _mm_insert_epi32(_mm_cvtsi32_si128(low), high, 1);
}

// Bytes as the high bytes of 16-bit samples (each 128-bit half's low eight).
INTERPOLATION_AVX2_INLINE __m128i widen_bytes(__m128i x) {
    return _mm_unpacklo_epi8(_mm_setzero_si128(), x);
}

INTERPOLATION_AVX2_INLINE __m256i widen_bytes(__m256i x) {
    return _mm256_unpacklo_epi8(_mm256_setzero_si256(), x);
}

// Four 12-bit samples from the low 48 bits of each 64-bit lane: each 16-bit lane takes the two bytes that hold its
// sample, the even lanes' sample in the low twelve bits (moved up by the multiply), the odd lanes' in the high twelve.
INTERPOLATION_AVX2_INLINE __m128i widen_twelve_bits(__m128i x) {
    const __m128i pairs = _mm_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 8, 9, 9, 10, 11, 12, 12, 13);
    const __m128i lanes = _mm_mullo_epi16(_mm_shuffle_epi8(x, pairs), _mm_setr_epi16(16, 1, 16, 1, 16, 1, 16, 1));
    return _mm_and_si128(lanes, _mm_set1_epi16(int16_t(0xFFF0)));
}

INTERPOLATION_AVX2_INLINE __m256i widen_twelve_bits(__m256i x) {
    const __m256i pairs = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 8, 9, 9, 10, 11, 12, 12, 13, 0, 1, 1, 2, 3, 4, 4, 5,
                                           8, 9, 9, 10, 11, 12, 12, 13);
    const __m256i lanes = _mm256_mullo_epi16(_mm256_shuffle_epi8(x, pairs), _mm256_set1_epi32(0x00010010));
    return _mm256_and_si256(lanes, _mm256_set1_epi16(int16_t(0xFFF0)));
}

// An odd position's first sample starts in the high half of its byte (the base is even, so the offset's parity is
// the position's): the eight bytes of frames k and k + 1 moved down by four bits each for an odd position.
INTERPOLATION_AVX2_INLINE __m128i align_twelve_bits(__m128i bytes, const int32_t* offset, int32_t k) {
    const __m128i odd = _mm_and_si128(_mm_cvtepu32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(offset + k))),
                                      _mm_set1_epi64x(1));
    return _mm_srlv_epi64(bytes, _mm_slli_epi64(odd, 2));
}

uintptr_t weights_at(const tap_source& source, int32_t phase) {
    return source.weights + uint32_t(phase) * sizeof(tap_weights);
}

// The bytes that hold the taps of frames k and k + 1 side by side, 12-bit ones not yet aligned.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE __m128i tap_bytes(const tap_source& source, const int32_t* place, int32_t k) {
    const uintptr_t first = place_at<X_packing>(source, place[k]);
    const uintptr_t second = place_at<X_packing>(source, place[k + 1]);
    if constexpr (X_packing == sample_packing::bytes) {
        return byte_pair(first, second);
    } else {
        return load_pair(first, second);
    }
}

// The taps of frames k and k + 1 side by side (packed samples still to be widened), and their weights.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE __m128i tap_pair(const tap_source& source, const int32_t* place, const int32_t* offset,
                                           int32_t k) {
    if constexpr (X_packing == sample_packing::twelve_bits) {
        return align_twelve_bits(tap_bytes<X_packing>(source, place, k), offset, k);
    } else {
        return tap_bytes<X_packing>(source, place, k);
    }
}

// The taps of frames k, k + 1, k + 4 and k + 5 (k 0 or 2) side by side. Twelve-bit ones are aligned all four at
// once: the four offsets' parities moved to bit 2 and spread one to each 64-bit lane.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE __m256i tap_quad(const tap_source& source, const int32_t* place, const int32_t* offset,
                                           int32_t k) {
    const __m256i bytes = _mm256_setr_m128i(tap_bytes<X_packing>(source, place, k),
                                            tap_bytes<X_packing>(source, place, k + 4));
    if constexpr (X_packing == sample_packing::twelve_bits) {
        const __m256i quadrupled = _mm256_slli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(offset)), 2);
        const __m256i spread = _mm256_permutevar8x32_epi32(quadrupled, _mm256_setr_epi32(k, k, k + 1, k + 1, k + 4,
                                                                                         k + 4, k + 5, k + 5));
        return _mm256_srlv_epi64(bytes, _mm256_and_si256(spread, _mm256_set1_epi64x(4)));
    } else {
        return bytes;
    }
}

// Taps as 16-bit samples.
template <sample_packing X_packing, typename X_vector>
INTERPOLATION_AVX2_INLINE X_vector samples_of(X_vector taps) {
    if constexpr (X_packing == sample_packing::bytes) {
        return widen_bytes(taps);
    } else if constexpr (X_packing == sample_packing::twelve_bits) {
        return widen_twelve_bits(taps);
    } else {
        return taps;
    }
}

INTERPOLATION_AVX2_INLINE __m128i weight_pair(const tap_source& source, const int32_t* phase, int32_t k) {
    return load_pair(weights_at(source, phase[k]), weights_at(source, phase[k + 1]));
}

// A call's frames from the first on: where each one's taps lie (as tap_places gives them), its offset and its phase.
struct frame_rows {
    const int32_t* place;
    const int32_t* offset;
    const int32_t* phase;
};

// The rows of a call's frames first to first + count - 1, whose tap places bytes holds.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE frame_rows rows_of(const position_steps& steps, int32_t first, int32_t count,
                                            std::array<int32_t, tg_max_frames>& bytes) {
    const int32_t* offset = steps.offset.data() + first;
    return {tap_places<X_packing>(offset, count, bytes), offset, steps.phase.data() + first};
}

// A frame's y from its sum, as a float clamped to 16 bits: y converts exactly, so clamping it as a float with min and
// max gives what a saturating pack gives, and the float bounds need no integer moves to set up.
INTERPOLATION_AVX2_INLINE __m256 clamped_y(__m256i sums) {
    const __m256 y = _mm256_cvtepi32_ps(_mm256_srai_epi32(sums, 10));
    return _mm256_min_ps(_mm256_max_ps(y, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
}

INTERPOLATION_AVX2_INLINE __m128 clamped_y(__m128i sums) {
    const __m128 y = _mm_cvtepi32_ps(_mm_srai_epi32(sums, 10));
    return _mm_min_ps(_mm_max_ps(y, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
}

// The last frame's y of four or eight.
INTERPOLATION_AVX2_INLINE int32_t last_y_of(__m128 ys) {
    return int32_t(_mm_cvtss_f32(_mm_permute_ps(ys, _MM_SHUFFLE(3, 3, 3, 3))));
}

INTERPOLATION_AVX2_INLINE int32_t last_y_of(__m256 ys) {
    return last_y_of(_mm256_extractf128_ps(ys, 1));
}

// Eight frames from j on: each 128-bit half's multiply-add pairs hold two frames' half sums, which one horizontal add
// sums in frame order.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE __m256 interpolate_eight(const tap_source& source, const frame_rows& rows, int32_t j) {
    const int32_t* place = rows.place + j;
    const int32_t* offset = rows.offset + j;
    const int32_t* phase = rows.phase + j;
    const __m256i taps_a = samples_of<X_packing>(tap_quad<X_packing>(source, place, offset, 0));
    const __m256i taps_b = samples_of<X_packing>(tap_quad<X_packing>(source, place, offset, 2));
    const __m256i weights_a = _mm256_setr_m128i(weight_pair(source, phase, 0), weight_pair(source, phase, 4));
    const __m256i weights_b = _mm256_setr_m128i(weight_pair(source, phase, 2), weight_pair(source, phase, 6));
    return clamped_y(_mm256_hadd_epi32(_mm256_madd_epi16(taps_a, weights_a), _mm256_madd_epi16(taps_b, weights_b)));
}

// Four frames the same way on 128-bit halves.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE __m128 interpolate_four(const tap_source& source, const frame_rows& rows, int32_t j) {
    const int32_t* place = rows.place + j;
    const int32_t* offset = rows.offset + j;
    const int32_t* phase = rows.phase + j;
    const __m128i taps_a = samples_of<X_packing>(tap_pair<X_packing>(source, place, offset, 0));
    const __m128i taps_b = samples_of<X_packing>(tap_pair<X_packing>(source, place, offset, 2));
    return clamped_y(_mm_hadd_epi32(_mm_madd_epi16(taps_a, weight_pair(source, phase, 0)),
                                    _mm_madd_epi16(taps_b, weight_pair(source, phase, 2))));
}

// One frame the same way, its two half sums added.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE int32_t interpolate_one(const tap_source& source, int32_t offset, int32_t phase) {
    const uintptr_t at = taps_at<X_packing>(source, offset);
    __m128i taps;
    if constexpr (X_packing == sample_packing::bytes) {
        taps = widen_bytes(byte_pair(at, at));
    } else if constexpr (X_packing == sample_packing::twelve_bits) {
        uint64_t bytes;
        std::memcpy(&bytes, reinterpret_cast<const void*>(at), sizeof bytes);
        taps = widen_twelve_bits(_mm_cvtsi64_si128(int64_t(bytes >> (4 * (offset & 1)))));
    } else {
        taps = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    }
    const __m128i weights = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights_at(source, phase)));
    const __m128i halves = _mm_madd_epi16(taps, weights);
    const int32_t sum = _mm_cvtsi128_si32(_mm_add_epi32(halves, _mm_shuffle_epi32(halves, _MM_SHUFFLE(1, 1, 1, 1))));
    return std::clamp(sum >> 10, -32768, 32767);
}

template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE __m256 store_eight(const tap_source& source, const frame_rows& rows, int32_t j, float* out) {
    const __m256 ys = interpolate_eight<X_packing>(source, rows, j);
    _mm256_storeu_ps(out + j, _mm256_mul_ps(ys, _mm256_set1_ps(0x1p-17f)));
    return ys;
}

template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE __m128 store_four(const tap_source& source, const frame_rows& rows, int32_t j, float* out) {
    const __m128 ys = interpolate_four<X_packing>(source, rows, j);
    _mm_storeu_ps(out + j, _mm_mul_ps(ys, _mm_set1_ps(0x1p-17f)));
    return ys;
}

template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE int32_t store_one(const tap_source& source, const frame_rows& rows, int32_t j, float* out) {
    const int32_t y = interpolate_one<X_packing>(source, rows.offset[j], rows.phase[j]);
    out[j] = float(y) * 0x1p-17f;
    return y;
}

// Eight frames or more, short of a sub-block: the whole eights, at most three and each at a place fixed here, then
// the frames left over by the narrowest step that takes them from the last frame back, one frame alone, four for two
// to four or eight for five to seven, overlapping the frames before it where it is wider: those are worked out again
// to the same values.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE int32_t interpolate_eights(const tap_source& source, const frame_rows& rows, int32_t count,
                                                     float* out) {
    static_assert(tg_max_frames == 32);
    __m256 ys = store_eight<X_packing>(source, rows, 0, out);
    if (count >= 16) ys = store_eight<X_packing>(source, rows, 8, out);
    if (count >= 24) ys = store_eight<X_packing>(source, rows, 16, out);
    const int32_t left = count & 7;
    if (left == 0) return last_y_of(ys);
    if (left == 1) return store_one<X_packing>(source, rows, count - 1, out);
    if (left <= 4) return last_y_of(store_four<X_packing>(source, rows, count - 4, out));
    return last_y_of(store_eight<X_packing>(source, rows, count - 8, out));
}

// Fewer than eight frames: two four-frame steps, the second overlapping the first, or one by one below four.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE int32_t interpolate_few(const tap_source& source, const frame_rows& rows, int32_t count,
                                                  float* out, int32_t last_y) {
    if (count >= 4) {
        __m128 ys = store_four<X_packing>(source, rows, 0, out);
        if (count > 4) ys = store_four<X_packing>(source, rows, count - 4, out);
        return last_y_of(ys);
    }
    int32_t y = last_y;
    for (int32_t j = 0; j < count; ++j) y = store_one<X_packing>(source, rows, j, out);
    return y;
}

// The usual call, a whole sub-block, as four eight-frame steps with nothing left over and no loop to keep.
template <sample_packing X_packing>
INTERPOLATION_AVX2_INLINE int32_t interpolate_sub_block(const tap_source& source, const frame_rows& rows, float* out) {
    static_assert(tg_max_frames % 8 == 0);
    __m256 ys = _mm256_setzero_ps();
#pragma GCC unroll 4
    for (int32_t j = 0; j < tg_max_frames; j += 8) ys = store_eight<X_packing>(source, rows, j, out);
    return last_y_of(ys);
}

// The other counts apart, so that each call keeps to what it needs: from eight frames up, and fewer.
template <sample_packing X_packing>
[[gnu::noinline]] INTERPOLATION_AVX2 int32_t interpolate_some_eights(uintptr_t origin, const position_steps& steps,
                                                                     int32_t first, int32_t count, float* out) {
    std::array<int32_t, tg_max_frames> bytes;
    const frame_rows rows = rows_of<X_packing>(steps, first, count, bytes);
    return interpolate_eights<X_packing>(source_of<X_packing>(origin, steps.base), rows, count, out);
}

template <sample_packing X_packing>
[[gnu::noinline]] INTERPOLATION_AVX2 int32_t interpolate_few_frames(uintptr_t origin, const position_steps& steps,
                                                                    int32_t first, int32_t count, float* out,
                                                                    int32_t last_y) {
    std::array<int32_t, tg_max_frames> bytes;
    const frame_rows rows = rows_of<X_packing>(steps, first, count, bytes);
    return interpolate_few<X_packing>(source_of<X_packing>(origin, steps.base), rows, count, out, last_y);
}

template <sample_packing X_packing>
INTERPOLATION_AVX2 int32_t interpolate_steps(uintptr_t origin, const position_steps& steps, int32_t first,
                                             int32_t count, float* out, int32_t last_y) {
    if (count != tg_max_frames) {
        if (count < 8) return interpolate_few_frames<X_packing>(origin, steps, first, count, out, last_y);
        return interpolate_some_eights<X_packing>(origin, steps, first, count, out);
    }
    // The frames are the whole of the steps: first is 0.
    std::array<int32_t, tg_max_frames> bytes;
    const frame_rows rows = rows_of<X_packing>(steps, 0, tg_max_frames, bytes);
    return interpolate_sub_block<X_packing>(source_of<X_packing>(origin, steps.base), rows, out);
}

// A call's frames from 0 on, with nothing to carry in or out: by count kind, as interpolations_for chooses them.
template <sample_packing X_packing>
[[gnu::noinline]] INTERPOLATION_AVX2 void interpolate_whole_call(uintptr_t origin, const position_steps& steps, int32_t,
                                                                 float* out) {
    std::array<int32_t, tg_max_frames> bytes;
    const frame_rows rows = rows_of<X_packing>(steps, 0, tg_max_frames, bytes);
    interpolate_sub_block<X_packing>(source_of<X_packing>(origin, steps.base), rows, out);
}

template <sample_packing X_packing>
[[gnu::noinline]] INTERPOLATION_AVX2 void interpolate_call_of_eights(uintptr_t origin, const position_steps& steps,
                                                                     int32_t count, float* out) {
    std::array<int32_t, tg_max_frames> bytes;
    const frame_rows rows = rows_of<X_packing>(steps, 0, count, bytes);
    interpolate_eights<X_packing>(source_of<X_packing>(origin, steps.base), rows, count, out);
}

template <sample_packing X_packing>
[[gnu::noinline]] INTERPOLATION_AVX2 void interpolate_call_of_few(uintptr_t origin, const position_steps& steps,
                                                                  int32_t count, float* out) {
    std::array<int32_t, tg_max_frames> bytes;
    const frame_rows rows = rows_of<X_packing>(steps, 0, count, bytes);
    interpolate_few<X_packing>(source_of<X_packing>(origin, steps.base), rows, count, out, 0);
}

}  // namespace

const count_interpolations& interpolations_for(int32_t count) {
    static constexpr std::array<count_interpolations, 3> rows = {{
        {interpolate_whole_call<sample_packing::words>, interpolate_whole_call<sample_packing::bytes>,
         interpolate_whole_call<sample_packing::twelve_bits>},
        {interpolate_call_of_eights<sample_packing::words>, interpolate_call_of_eights<sample_packing::bytes>,
         interpolate_call_of_eights<sample_packing::twelve_bits>},
        {interpolate_call_of_few<sample_packing::words>, interpolate_call_of_few<sample_packing::bytes>,
         interpolate_call_of_few<sample_packing::twelve_bits>},
    }};
    return rows[count == tg_max_frames ? 0 : count >= 8 ? 1 : 2];
}

const std::array<steps_interpolation, 3> steps_interpolations = {interpolate_steps<sample_packing::words>,
                                                                 interpolate_steps<sample_packing::bytes>,
                                                                 interpolate_steps<sample_packing::twelve_bits>};

bool interpolation_wide_supported() {
    return synth::hasAvx2();
}

// Eight offsets to a vector; a last vector short of eight repeats the first offset, which changes neither bound.
INTERPOLATION_AVX2 position_range position_range_wide(int64_t base, const int32_t* offset, int32_t count) {
    const __m256i first = _mm256_set1_epi32(offset[0]);
    __m256i lowest = first, highest = first;
    int32_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offset + j));
        lowest = _mm256_min_epi32(lowest, o);
        highest = _mm256_max_epi32(highest, o);
    }
    if (j < count) {
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(count - j), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        const __m256i o = _mm256_blendv_epi8(first, _mm256_maskload_epi32(offset + j, live), live);
        lowest = _mm256_min_epi32(lowest, o);
        highest = _mm256_max_epi32(highest, o);
    }
    alignas(32) std::array<int32_t, 8> low{}, high{};
    _mm256_store_si256(reinterpret_cast<__m256i*>(low.data()), lowest);
    _mm256_store_si256(reinterpret_cast<__m256i*>(high.data()), highest);
    return {base + *std::min_element(low.begin(), low.end()), base + *std::max_element(high.begin(), high.end())};
}

// The lanes of eight offsets from j on that lie below low or above high.
INTERPOLATION_AVX2_INLINE __m256i outside_eight(const int32_t* offset, int32_t j, __m256i low, __m256i high) {
    const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(offset + j));
    return _mm256_or_si256(_mm256_cmpgt_epi32(low, o), _mm256_cmpgt_epi32(o, high));
}

// Eight offsets to a vector, the last eight overlapping those before when the count is no multiple of eight, against
// the bounds less the base; bounds beyond 32 bits either hold every offset or none.
INTERPOLATION_AVX2 bool positions_within_wide(int64_t base, const int32_t* offset, int32_t count, int64_t low,
                                              int64_t high) {
    const int64_t from = low - base, to = high - base;
    if (from > INT32_MAX || to < INT32_MIN) return false;
    const auto lowest = int32_t(std::max<int64_t>(from, INT32_MIN)), highest = int32_t(std::min<int64_t>(to, INT32_MAX));
    if (count < 8) {
        bool within = true;
        for (int32_t j = 0; j < count; ++j) within &= offset[j] >= lowest && offset[j] <= highest;
        return within;
    }
    const __m256i low_bound = _mm256_set1_epi32(lowest), high_bound = _mm256_set1_epi32(highest);
    __m256i any = outside_eight(offset, count - 8, low_bound, high_bound);
    for (int32_t j = 0; j + 8 < count; j += 8) any = _mm256_or_si256(any, outside_eight(offset, j, low_bound, high_bound));
    return _mm256_testz_si256(any, any) != 0;
}

}  // namespace smu2000
