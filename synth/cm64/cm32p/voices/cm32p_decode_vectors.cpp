#include "synth/cm64/cm32p/voices/cm32p_decode_vectors.hpp"

#include "synth/cm64/cm32p/voices/cm32p_pcm_voice.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

#define CM32P_AVX2 __attribute__((target("avx2")))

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

CM32P_AVX2 int decodeRun(const uint8_t* bank, uint32_t address, bool backward, int count, int32_t* values,
                         int32_t* deltas, int32_t& sum) {
    const int64_t room = backward ? int64_t(address) + 1 : int64_t(kCm32pBankBytes) - address;
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // The running sum stays in a vector from group to group, off the scalar registers.
    Lanes carry = _mm256_set1_epi16(int16_t(sum));
    int n = 0;
    while (n < count && n + 16 <= room) {
        const __m128i codes =
            backward
                ? _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bank + address - n - 15)), reverse)
                : _mm_loadu_si128(reinterpret_cast<const __m128i*>(bank + address + n));
        const Lanes d = deltasOf(codes);
        const Lanes running = _mm256_add_epi16(carry, prefixSums(d));
        const Lanes before = _mm256_sub_epi16(running, d);
        // The waveform is a 12-bit two's complement running sum.
        storeWords(values + n, _mm256_srai_epi16(_mm256_slli_epi16(before, 4), 4));
        storeWords(deltas + n, d);
        const int taken = count - n < 16 ? count - n : 16;
        if (taken < 16) {
            alignas(32) int16_t sums[16];
            _mm256_store_si256(reinterpret_cast<Lanes*>(sums), running);
            sum = sums[taken - 1];
            return n + taken;
        }
        carry = lastLane(running);
        n += 16;
    }
    if (n > 0) sum = int16_t(_mm256_extract_epi16(carry, 0));
    return n;
}

bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

}  // namespace

int cm32p_decode_run_vectors(const uint8_t* bank, uint32_t address, bool backward, int count, int32_t* values,
                             int32_t* deltas, int32_t& sum) {
    if (!haveAvx2() || address > kCm32pAddressMask) return 0;
    return decodeRun(bank, address, backward, count, values, deltas, sum);
}

#else

int cm32p_decode_run_vectors(const uint8_t*, uint32_t, bool, int, int32_t*, int32_t*, int32_t&) {
    return 0;
}

#endif
