#include "synth/gs88/insertion_types/delay_memory.hpp"

#include <immintrin.h>

#include <array>

#include "synth/common/cpu_features.hpp"

namespace gs88 {

void DelayMemory::clear() {
    ring.fill(0);
    nonZeroCount = 0;
    writePosition = 0;
    windowMin = 0;
    windowMax = 0;
    lastChangePosition = kNeverChanged;
}

namespace {

constexpr int kRingSize = static_cast<int>(std::tuple_size_v<decltype(DelayMemory::ring)>);

// Zeros among count words, counted by lanes: each lane's compare gives all ones for a zero, and subtracting it
// adds one.
int32_t zeroWords(const int32_t* words, int count) {
    const __m128i zero = _mm_setzero_si128();
    const auto zerosAt = [&](int i) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words + i)), zero);
    };
    __m128i lanes = zero;
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        lanes = _mm_sub_epi32(lanes, _mm_add_epi32(_mm_add_epi32(zerosAt(i), zerosAt(i + 4)),
                                                   _mm_add_epi32(zerosAt(i + 8), zerosAt(i + 12))));
    }
    for (; i + 4 <= count; i += 4) lanes = _mm_sub_epi32(lanes, zerosAt(i));
    lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(1, 0, 3, 2)));
    lanes = _mm_add_epi32(lanes, _mm_shuffle_epi32(lanes, _MM_SHUFFLE(2, 3, 0, 1)));
    int32_t zeros = _mm_cvtsi128_si32(lanes);
    for (; i < count; ++i) zeros += words[i] == 0 ? 1 : 0;
    return zeros;
}

// Lanes from 8 - n on, for a range's last n words, which the vector ending with the range takes.
constexpr std::array<int32_t, 16> kLastLanes = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

// One sum of lanes over all the ranges, reduced once. A range that goes round the ring's end, or is shorter
// than a vector, is counted apart.
__attribute__((target("avx2"))) int32_t zeroWordsInRangesAvx2(const DelayMemory& memory, const uint16_t* starts,
                                                              int ranges, int count) {
    const int32_t* ring = memory.ring.data();
    const __m256i zero = _mm256_setzero_si256();
    __m256i lanes = zero;
    int32_t zeros = 0;
    for (int r = 0; r < ranges; ++r) {
        const int32_t* words = ring + starts[r];
        const int toEnd = std::min(count, kRingSize - starts[r]);
        if (toEnd < count || count < 8) [[unlikely]] {
            zeros += zeroWords(words, toEnd) + zeroWords(ring, count - toEnd);
            continue;
        }
        const auto zerosAt = [&](int i) __attribute__((target("avx2"))) {
            return _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i)), zero);
        };
        int i = 0;
#pragma GCC unroll 2
        for (; i + 8 < count; i += 8) lanes = _mm256_sub_epi32(lanes, zerosAt(i));
        const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLastLanes.data() + (count - i)));
        lanes = _mm256_sub_epi32(lanes, _mm256_and_si256(zerosAt(count - 8), last));
    }
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
    return zeros + _mm_cvtsi128_si32(half);
}

// Each range as its words up to the ring's end and those it takes again from the start.
int32_t zeroWordsInRangesSse2(const DelayMemory& memory, const uint16_t* starts, int ranges, int count) {
    const int32_t* ring = memory.ring.data();
    int32_t zeros = 0;
    for (int r = 0; r < ranges; ++r) {
        const int toEnd = std::min(count, kRingSize - starts[r]);
        zeros += zeroWords(ring + starts[r], toEnd) + zeroWords(ring, count - toEnd);
    }
    return zeros;
}

int32_t nonZeroWordsInRanges(const DelayMemory& memory, const uint16_t* starts, int ranges, int count) {
    const int32_t zeros = synth::hasAvx2() ? zeroWordsInRangesAvx2(memory, starts, ranges, count)
                                           : zeroWordsInRangesSse2(memory, starts, ranges, count);
    return ranges * count - zeros;
}

void settleWindow(DelayMemory& memory, PendingWindowWords& pending) {
    settleWindowInline(memory, pending);
}

}  // namespace gs88
