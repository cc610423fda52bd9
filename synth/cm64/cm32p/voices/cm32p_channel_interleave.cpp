/*
 * Transposes voice rows into the sample-by-sample layout of the DSP input, touching just the
 * channels whose bits are set in the voice mask. The entry point checks the mask and the output
 * size, then takes eight-by-eight AVX2 tiles where the processor has them and a scalar loop
 * otherwise. Both paths store the same words.
 */
#include "synth/cm64/cm32p/voices/cm32p_channel_interleave.hpp"

#include <bit>

#if defined(__x86_64__)
#include <immintrin.h>

#include "synth/common/cpu_features.hpp"
#include "synth/common/lane_transpose.hpp"
#endif

namespace {

void interleaveScalar(const Cm32pVoiceRows& rows, uint32_t voices, std::span<uint32_t> output) {
    // Clears the lowest set bit each round, so mask 0b1010 visits voices 1 and 3 and then ends.
    for (; voices != 0; voices &= voices - 1) {
        const int v = std::countr_zero(voices);
        for (int i = 0; i < kCm32pBlock; ++i) output[size_t(i) * kCm32pVoices + size_t(v)] = rows[size_t(v)][size_t(i)];
    }
}

#if defined(__x86_64__)

using Lanes = __m256i;

// The tiles of eight voices by eight samples: a tile whose voices are all taken is stored whole, one that takes
// some blends them into the words that are there.
__attribute__((target("avx2"))) void interleaveTiles(const Cm32pVoiceRows& rows, uint32_t voices, uint32_t* output) {
    const Lanes lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    for (int first = 0; first < kCm32pVoices; first += 8) {
        const uint32_t taken = voices >> first & 0xFF;
        if (taken == 0) continue;
        // Widens the mask bits to whole lanes for the blend: taken 0x05 fills lanes 0 and 2 and
        // zeroes the rest.
        const Lanes keep =
            _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(int32_t(taken)), lane_bits), lane_bits);
        for (int i = 0; i < kCm32pBlock; i += 8) {
            Lanes r[8];
            for (int j = 0; j < 8; ++j) {
                r[j] = _mm256_loadu_si256(reinterpret_cast<const Lanes*>(rows[size_t(first + j)].data() + i));
            }
            // Before this, r[j] holds eight samples of voice first + j; afterwards it holds sample
            // i + j of all eight voices, which lie side by side in the output.
            synth::transposeEightByEight(r);
            for (int j = 0; j < 8; ++j) {
                Lanes* to = reinterpret_cast<Lanes*>(output + size_t(i + j) * kCm32pVoices + size_t(first));
                const Lanes word = taken == 0xFF ? r[j] : _mm256_blendv_epi8(_mm256_loadu_si256(to), r[j], keep);
                _mm256_storeu_si256(to, word);
            }
        }
    }
}

#endif

}  // namespace

void cm32p_interleave_voices(const Cm32pVoiceRows& rows, uint32_t voices, std::span<uint32_t> output) {
    if (voices == 0 || output.size() < size_t(kCm32pBlock) * kCm32pVoices) return;
#if defined(__x86_64__)
    if (synth::hasAvx2()) {
        interleaveTiles(rows, voices, output.data());
        return;
    }
#endif
    interleaveScalar(rows, voices, output);
}
