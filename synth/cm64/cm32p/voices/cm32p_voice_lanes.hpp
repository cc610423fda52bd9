#pragma once
// The vector steps of a PCM voice on processors with AVX2, shared by the run decoder, the flat mixer and the
// whole-voice renderer: the delta decoding sixteen codes at a time and the interpolation eight samples at a time.
// Only for code built for x86-64 that has checked for AVX2.

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstdint>

#include "synth/cm64/cm32p/voices/cm32p_pcm_voice.hpp"
#include "synth/common/three_tap_weights.hpp"

#define CM32P_AVX2 __attribute__((target("avx2")))

namespace cm32p_lanes {

using Lanes = __m256i;

// Codes 0-127 give d(c): c below 16, else (16 + (c & 15)) << ((c >> 4) - 1); codes 128-255 give
// -(d(255 - c) + (1 << ((255 - c) >> 4) - 1)), the group step counted as 1 below 32.
CM32P_AVX2 inline Lanes deltasOf(__m128i codes) {
    const Lanes b = _mm256_cvtepu8_epi16(codes);
    const Lanes negative = _mm256_cmpgt_epi16(b, _mm256_set1_epi16(127));
    const Lanes c = _mm256_xor_si256(b, _mm256_and_si256(negative, _mm256_set1_epi16(0xFF)));
    const Lanes group = _mm256_srli_epi16(c, 4);
    // The step of each group (1 << (group - 1), 1 for groups 0 and 1) by a byte shuffle: index bytes above the
    // low one are 0x80, which reads 0.
    const Lanes steps = _mm256_setr_epi8(1, 1, 2, 4, 8, 16, 32, 64, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 2, 4, 8, 16, 32, 64,
                                         0, 0, 0, 0, 0, 0, 0, 0);
    const Lanes step = _mm256_shuffle_epi8(steps, _mm256_or_si256(group, _mm256_set1_epi16(int16_t(0x8000))));
    const Lanes above = _mm256_cmpgt_epi16(group, _mm256_setzero_si256());
    const Lanes mantissa =
        _mm256_add_epi16(_mm256_and_si256(c, _mm256_set1_epi16(15)), _mm256_and_si256(above, _mm256_set1_epi16(16)));
    const Lanes magnitude = _mm256_add_epi16(_mm256_mullo_epi16(mantissa, step), _mm256_and_si256(negative, step));
    return _mm256_sub_epi16(_mm256_xor_si256(magnitude, negative), negative);
}

// Inclusive prefix sums of sixteen 16-bit lanes.
CM32P_AVX2 inline Lanes prefixSums(Lanes x) {
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
    x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
    // The low half's total carried into every lane of the high half.
    const Lanes low = _mm256_permute2x128_si256(x, x, 0x08);
    return _mm256_add_epi16(x, _mm256_shuffle_epi8(low, _mm256_set1_epi16(0x0F0E)));
}

// Lane 15 in every lane.
CM32P_AVX2 inline Lanes lastLane(Lanes x) {
    return _mm256_shuffle_epi8(_mm256_permute4x64_epi64(x, 0xFF), _mm256_set1_epi16(0x0F0E));
}

// Sixteen 16-bit lanes widened into sixteen words.
CM32P_AVX2 inline void storeWords(int32_t* to, Lanes x) {
    _mm256_storeu_si256(reinterpret_cast<Lanes*>(to), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(x)));
    _mm256_storeu_si256(reinterpret_cast<Lanes*>(to + 8), _mm256_cvtepi16_epi32(_mm256_extracti128_si256(x, 1)));
}

// One group of sixteen codes decoded into words from `carry`, the running sum in every lane: values before each
// delta wrapped to 12 bits, the deltas. Returns the running sums after each delta, unwrapped.
CM32P_AVX2 inline Lanes decodeGroup(__m128i codes, Lanes carry, int32_t* values, int32_t* deltas) {
    const Lanes d = deltasOf(codes);
    const Lanes running = _mm256_add_epi16(carry, prefixSums(d));
    const Lanes before = _mm256_sub_epi16(running, d);
    // The waveform is a 12-bit two's complement running sum.
    storeWords(values, _mm256_srai_epi16(_mm256_slli_epi16(before, 4), 4));
    storeWords(deltas, d);
    return running;
}

// Sixteen codes from `at` on, in playing order.
CM32P_AVX2 inline __m128i codesAt(const uint8_t* bank, uint32_t at, bool backward) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return backward ? _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bank + at - 15)), reverse)
                    : _mm_loadu_si128(reinterpret_cast<const __m128i*>(bank + at));
}

constexpr int32_t kFirstWeightBase = 3385;

// The three weights of a phase in one word: the first less its least value in bits 0-9, the second in bits 10-21,
// the third in bits 22-31.
constexpr std::array<uint32_t, 128> kPackedWeights = [] {
    std::array<uint32_t, 128> packed{};
    for (size_t p = 0; p < 128; ++p) {
        const std::array<int32_t, 3>& t = synth::kThreeTapWeights[p];
        packed[p] = uint32_t(t[0] - kFirstWeightBase) | uint32_t(t[1]) << 10 | uint32_t(t[2]) << 22;
    }
    return packed;
}();

constexpr bool packable() {
    for (const std::array<int32_t, 3>& t : synth::kThreeTapWeights) {
        if (t[0] < kFirstWeightBase || t[0] - kFirstWeightBase > 1023 || t[1] < 0 || t[1] > 4095 || t[2] < 0 ||
            t[2] > 1023) {
            return false;
        }
    }
    return true;
}
static_assert(packable(), "the three weights fit their fields");

// The last group of a block starts at most this far into the scratch arrays, which hold its windows.
constexpr uint32_t kLastGroupStart = (kCm32pFractionMask + uint32_t(kCm32pBlock - 8) * 0xFFFF) >> kCm32pFractionBits;
static_assert(kLastGroupStart + 2 + 32 <= uint32_t(kCm32pScratch), "a group's windows lie in the scratch arrays");

// Rows of eight words from `at`.
template <int Rows>
struct Window {
    Lanes row[Rows];
};

template <int Rows>
CM32P_AVX2 inline Window<Rows> windowAt(const int32_t* at) {
    Window<Rows> w;
    for (int r = 0; r < Rows; ++r) w.row[r] = _mm256_loadu_si256(reinterpret_cast<const Lanes*>(at + 8 * r));
    return w;
}

// Bits 3 and 4 of each lane's window entry, as the sign bits that pick a row.
struct RowPick {
    __m256 bit3, bit4;
};

// Entry `index` (below 8 x Rows) of the window in each lane: a permute of each row, then the row bits choose.
CM32P_AVX2 inline __m256 permuted(Lanes row, Lanes index) {
    return _mm256_castsi256_ps(_mm256_permutevar8x32_epi32(row, index));
}

template <int Rows>
CM32P_AVX2 inline Lanes pickFrom(const Window<Rows>& w, Lanes k, const RowPick& bits) {
    if constexpr (Rows == 1) {
        return _mm256_castps_si256(permuted(w.row[0], k));
    } else {
        const __m256 low = _mm256_blendv_ps(permuted(w.row[0], k), permuted(w.row[1], k), bits.bit3);
        if constexpr (Rows == 2) {
            return _mm256_castps_si256(low);
        } else if constexpr (Rows == 3) {
            return _mm256_castps_si256(_mm256_blendv_ps(low, permuted(w.row[2], k), bits.bit4));
        } else {
            const __m256 high = _mm256_blendv_ps(permuted(w.row[2], k), permuted(w.row[3], k), bits.bit3);
            return _mm256_castps_si256(_mm256_blendv_ps(low, high, bits.bit4));
        }
    }
}

CM32P_AVX2 inline Lanes weighted(Lanes delta, Lanes weight) {
    return _mm256_srai_epi32(_mm256_mullo_epi32(delta, weight), 12);
}

struct Weights {
    Lanes t0, t1, t2;
};

// The interpolated sample of each lane from the windows at `base`, its entry k below 8 x Rows: the value window
// and three delta windows one entry apart, so that entries k, k + 1 and k + 2 are all entry k of a window.
template <int Rows>
CM32P_AVX2 inline Lanes interpolated(const Cm32pMixRun& run, uint32_t base, Lanes k, const Weights& t) {
    const RowPick bits{_mm256_castsi256_ps(_mm256_slli_epi32(k, 28)), _mm256_castsi256_ps(_mm256_slli_epi32(k, 27))};
    const int32_t* delta = run.delta + base;
    const Lanes value = pickFrom(windowAt<Rows>(run.value + base), k, bits);
    const Lanes d0 = weighted(pickFrom(windowAt<Rows>(delta), k, bits), t.t0);
    const Lanes d1 = weighted(pickFrom(windowAt<Rows>(delta + 1), k, bits), t.t1);
    const Lanes d2 = weighted(pickFrom(windowAt<Rows>(delta + 2), k, bits), t.t2);
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(value, d0), d1), d2);
}

CM32P_AVX2 inline Lanes interpolatedInRows(const Cm32pMixRun& run, uint32_t base, uint32_t highest, Lanes k,
                                           const Weights& t) {
    switch (highest >> 3) {
        case 0:
            return interpolated<1>(run, base, k, t);
        case 1:
            return interpolated<2>(run, base, k, t);
        case 2:
            return interpolated<3>(run, base, k, t);
        default:
            return interpolated<4>(run, base, k, t);
    }
}

// A level that changes by `step` per sample, the change held within `down` to `up`: sample i at
// level + clamp(step * (i + 1)). Every level it reaches lies in 0 to 2^28, every change in 32 bits.
struct LevelRamp {
    int32_t level;
    int32_t step;
    int32_t down, up;
};

// The level's bits above 10 of the eight samples from sample i.
CM32P_AVX2 inline Lanes rampScales(const LevelRamp& ramp, int i) {
    const Lanes count = _mm256_add_epi32(_mm256_set1_epi32(i + 1), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const Lanes change = _mm256_mullo_epi32(_mm256_set1_epi32(ramp.step), count);
    const Lanes held =
        _mm256_min_epi32(_mm256_max_epi32(change, _mm256_set1_epi32(ramp.down)), _mm256_set1_epi32(ramp.up));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_set1_epi32(ramp.level), held), 10);
}

// Mixes `groups` groups of eight samples of the run into its output words at the ramp's levels; with `Ramps`
// false at its constant level. With `Contiguous` the output words follow each other instead of every 32nd.
template <bool Ramps, bool Contiguous = false>
CM32P_AVX2 inline void mixGroups(const Cm32pMixRun& run, const LevelRamp& ramp, int groups) {
    const Lanes steps =
        _mm256_mullo_epi32(_mm256_set1_epi32(int32_t(run.pitch)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const Lanes low10 = _mm256_set1_epi32(1023);
    const Lanes low12 = _mm256_set1_epi32(4095);
    const Lanes flat = _mm256_set1_epi32(ramp.level >> 10);
    for (int i = 0; i < 8 * groups; i += 8) {
        const uint32_t first = run.fraction + uint32_t(i) * run.pitch;
        const Lanes x = _mm256_add_epi32(_mm256_set1_epi32(int32_t(first)), steps);
        const uint32_t base = first >> kCm32pFractionBits;
        const Lanes k = _mm256_sub_epi32(_mm256_srli_epi32(x, kCm32pFractionBits), _mm256_set1_epi32(int32_t(base)));
        const Lanes packed =
            _mm256_i32gather_epi32(reinterpret_cast<const int*>(kPackedWeights.data()),
                                   _mm256_and_si256(_mm256_srli_epi32(x, 7), _mm256_set1_epi32(127)), 4);
        const Weights t{_mm256_add_epi32(_mm256_and_si256(packed, low10), _mm256_set1_epi32(kFirstWeightBase)),
                        _mm256_and_si256(_mm256_srli_epi32(packed, 10), low12), _mm256_srli_epi32(packed, 22)};
        // The last lane's entry is the highest: the windows need its row and the rows below.
        const uint32_t highest = ((first + 7 * run.pitch) >> kCm32pFractionBits) - base;
        const Lanes s = interpolatedInRows(run, base, highest, k, t);
        const Lanes scale = Ramps ? rampScales(ramp, i) : flat;
        const Lanes mixed = _mm256_srai_epi32(_mm256_mullo_epi32(s, scale), 10);
        if constexpr (Contiguous) {
            _mm256_storeu_si256(reinterpret_cast<Lanes*>(run.output + i), mixed);
        } else {
            alignas(32) int32_t words[8];
            _mm256_store_si256(reinterpret_cast<Lanes*>(words), mixed);
            uint32_t* out = run.output + size_t(i) * kCm32pVoices;
            for (int j = 0; j < 8; ++j) out[size_t(j) * kCm32pVoices] = uint32_t(words[j]);
        }
    }
}

}  // namespace cm32p_lanes

#endif
