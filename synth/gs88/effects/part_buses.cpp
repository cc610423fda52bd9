#include "synth/gs88/effects/part_buses.hpp"

#include <immintrin.h>

#include "synth/common/cpu_features.hpp"
#include "synth/gs88/effects/effect_arithmetic.hpp"

namespace gs88 {

namespace {

constexpr int kParts = 32;

#define GS88_AVX2 __attribute__((target("avx2")))

// Four signed 64-bit products divided by 8192, truncated towards zero, in their low 51 bits: the bias makes the
// shift round negative values up; the logical shift (AVX2 has no arithmetic 64-bit one) leaves the top 13 bits
// clear, which the buses' 29-bit wrap never looks at.
GS88_AVX2 __m256i truncatedQ13(__m256i p) {
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), p);
    return _mm256_srli_epi64(_mm256_add_epi64(p, _mm256_and_si256(negative, _mm256_set1_epi64x(8191))), 13);
}

GS88_AVX2 int64_t laneSum(__m256i v) {
    const __m128i pair = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(pair) + _mm_extract_epi64(pair, 1);
}

GS88_AVX2 PartSums partSumsAvx2(const int32_t* parts, const int32_t* chorusSends, const int32_t* delaySends) {
    __m256i chorus = _mm256_setzero_si256();
    __m256i delay = _mm256_setzero_si256();
    for (int i = 0; i < kParts; i += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(parts + i));
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chorusSends + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(delaySends + i));
        // Even elements in the low halves of the 64-bit lanes, odd ones shifted down into them.
        const __m256i cOdd = _mm256_srli_epi64(c, 32);
        chorus = _mm256_add_epi64(chorus, truncatedQ13(_mm256_mul_epi32(c, a)));
        chorus = _mm256_add_epi64(chorus, truncatedQ13(_mm256_mul_epi32(cOdd, _mm256_srli_epi64(a, 32))));
        delay = _mm256_add_epi64(delay, truncatedQ13(_mm256_mul_epi32(c, b)));
        delay = _mm256_add_epi64(delay, truncatedQ13(_mm256_mul_epi32(cOdd, _mm256_srli_epi64(b, 32))));
    }
    return {laneSum(chorus), laneSum(delay)};
}

constexpr int32_t kExactSend = 1 << 21;

// The groups of four parts with some send, each send times 2^-13 (exact in a double), and where the group's
// signals lie: a group whose sends are all 0 adds nothing to either sum.
struct ScaledSends {
    int groups = 0;
    int offset[kParts / 4];
    __m256d chorus[kParts / 4];
    __m256d delay[kParts / 4];
};

GS88_AVX2 void scaleSends(const int32_t* chorusSends, const int32_t* delaySends, ScaledSends& out) {
    const __m256d scale = _mm256_set1_pd(1.0 / 8192.0);
    for (int i = 0; i < kParts / 4; ++i) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chorusSends + 4 * i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(delaySends + 4 * i));
        if (_mm_testz_si128(_mm_or_si128(c, d), _mm_or_si128(c, d))) continue;
        const int k = out.groups++;
        out.offset[k] = 4 * i;
        out.chorus[k] = _mm256_mul_pd(_mm256_cvtepi32_pd(c), scale);
        out.delay[k] = _mm256_mul_pd(_mm256_cvtepi32_pd(d), scale);
    }
}

int32_t lowWord(int64_t v) {
    return static_cast<int32_t>(static_cast<uint64_t>(v));
}

GS88_AVX2 int64_t wholeSum(__m256d v) {
    const __m128d pair = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
    return _mm_cvttsd_si64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
}

// Four rows' sums, whole numbers below 2^45, in their low 32 bits: the doubles plus 1.5 x 2^52 hold them in the low
// bits of their mantissas.
[[gnu::always_inline]] GS88_AVX2 inline void fourLowWords(const __m256d (&v)[4], int32_t* out) {
    const __m256d pairs01 = _mm256_hadd_pd(v[0], v[1]);
    const __m256d pairs23 = _mm256_hadd_pd(v[2], v[3]);
    const __m256d sums =
        _mm256_add_pd(_mm256_permute2f128_pd(pairs01, pairs23, 0x20), _mm256_permute2f128_pd(pairs01, pairs23, 0x31));
    const __m256i words = _mm256_castpd_si256(_mm256_add_pd(sums, _mm256_set1_pd(6755399441055744.0)));
    const __m256i low = _mm256_permutevar8x32_epi32(words, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(low));
}

// One row's products summed by lane, each product truncated.
template <int Groups>
[[gnu::always_inline]] GS88_AVX2 inline void rowSums(const int32_t* row, const size_t* at, const ScaledSends& sends,
                                                     __m256d& c, __m256d& d) {
    constexpr int kTruncate = _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC;
    c = _mm256_setzero_pd();
    d = _mm256_setzero_pd();
    for (int k = 0; k < Groups; ++k) {
        const __m256d v = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at[k])));
        c = _mm256_add_pd(c, _mm256_round_pd(_mm256_mul_pd(v, sends.chorus[k]), kTruncate));
        d = _mm256_add_pd(d, _mm256_round_pd(_mm256_mul_pd(v, sends.delay[k]), kTruncate));
    }
}

// Groups is the number of groups with some send, fixed so that the loop over them unrolls.
template <int Groups>
GS88_AVX2 void partSumsRowsAvx2(const int32_t* const* rows, size_t offset, int n, const ScaledSends& sends,
                                int32_t* chorus, int32_t* delay) {
    // The groups' places held here, where the sums' stores cannot change them.
    size_t at[Groups > 0 ? Groups : 1];
    for (int k = 0; k < Groups; ++k) at[k] = Groups == kParts / 4 ? 4 * k : static_cast<size_t>(sends.offset[k]);
    int t = 0;
    // Four rows at a time while their sums and the sends fit the registers.
    for (; Groups <= kParts / 8 && t + 4 <= n; t += 4) {
        __m256d c[4];
        __m256d d[4];
        for (int j = 0; j < 4; ++j) rowSums<Groups>(rows[t + j] + offset, at, sends, c[j], d[j]);
        fourLowWords(c, chorus + t);
        fourLowWords(d, delay + t);
    }
    for (; t < n; ++t) {
        __m256d c;
        __m256d d;
        rowSums<Groups>(rows[t] + offset, at, sends, c, d);
        chorus[t] = lowWord(wholeSum(c));
        delay[t] = lowWord(wholeSum(d));
    }
}

using PartSumsRowsFn = void (*)(const int32_t* const*, size_t, int, const ScaledSends&, int32_t*, int32_t*);
constexpr PartSumsRowsFn kPartSumsRows[] = {partSumsRowsAvx2<0>, partSumsRowsAvx2<1>, partSumsRowsAvx2<2>,
                                            partSumsRowsAvx2<3>, partSumsRowsAvx2<4>, partSumsRowsAvx2<5>,
                                            partSumsRowsAvx2<6>, partSumsRowsAvx2<7>, partSumsRowsAvx2<8>};

// Every send below kExactSend in magnitude.
GS88_AVX2 bool exactSends(const int32_t* chorusSends, const int32_t* delaySends) {
    const __m256i limit = _mm256_set1_epi32(kExactSend - 1);
    __m256i over = _mm256_setzero_si256();
    for (int i = 0; i < kParts; i += 8) {
        for (const int32_t* sends : {chorusSends, delaySends}) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sends + i));
            const __m256i magnitude = _mm256_abs_epi32(v);
            over = _mm256_or_si256(over, _mm256_or_si256(_mm256_cmpgt_epi32(magnitude, limit), magnitude));
        }
    }
    // A magnitude above the limit set its mask's sign bit; INT32_MIN's magnitude has it set as it is.
    return _mm256_movemask_ps(_mm256_castsi256_ps(over)) == 0;
}

}  // namespace

bool partSumsRows(const int32_t* const* rows, size_t offset, int n, const int32_t* chorusSends,
                  const int32_t* delaySends, int32_t* chorus, int32_t* delay) {
    if (!synth::hasAvx2() || !exactSends(chorusSends, delaySends)) return false;
    ScaledSends sends;
    scaleSends(chorusSends, delaySends, sends);
    kPartSumsRows[sends.groups](rows, offset, n, sends, chorus, delay);
    return true;
}

PartSums partSumsScalar(const int32_t* parts, const int32_t* chorusSends, const int32_t* delaySends) {
    PartSums sums{0, 0};
    for (int i = 0; i < kParts; ++i) {
        sums.chorus += fx::mul(parts[i], chorusSends[i]);
        sums.delay += fx::mul(parts[i], delaySends[i]);
    }
    return sums;
}

namespace {

__m128i partsOr(const int32_t* parts, __m128i any) {
#pragma GCC unroll 8
    for (int i = 0; i < kParts; i += 4)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(parts + i)));
    return any;
}

bool allZero(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(v, _mm_setzero_si128())) == 0xFFFF;
}

}  // namespace

bool partsSilent(const int32_t* parts) {
    return allZero(partsOr(parts, _mm_setzero_si128()));
}

bool partsSilentInRows(const int32_t* parts, size_t rowWords, int count) {
    __m128i any = _mm_setzero_si128();
    for (int t = 0; t < count; ++t) any = partsOr(parts + static_cast<size_t>(t) * rowWords, any);
    return allZero(any);
}

PartSums partSums(const int32_t* parts, const int32_t* chorusSends, const int32_t* delaySends) {
    return synth::hasAvx2() ? partSumsAvx2(parts, chorusSends, delaySends)
                            : partSumsScalar(parts, chorusSends, delaySends);
}

}  // namespace gs88
