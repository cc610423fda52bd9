// Mixing eight samples to a vector; built for AVX2 and chosen at run time.

#include <immintrin.h>

#include "synth/gs88/voice/mix_lanes.hpp"

namespace gs88::mix_lanes {

namespace {

// A send's level in each lane, and with 511 in its high half for the low part's product.
struct Level {
    __m256i level;
    __m256i low;

    explicit Level(int32_t l) : level(_mm256_set1_epi32(l)), low(_mm256_set1_epi32(l | (511 << 16))) {}
    Level() = default;
};

// Eight samples of a voice split for the scaling. With kNarrow, level x x + 511 [x < 0] fits in 32 bits and one
// product and shift give the quotient rounded toward zero.
template <bool kNarrow>
struct Samples {
    __m256i x;
    __m256i high;
    __m256i low;
    __m256i bias;

    explicit Samples(const int32_t* p) : x(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))) {
        const __m256i low9 = _mm256_set1_epi32(511);
        high = _mm256_srai_epi32(x, 9);
        low = _mm256_or_si256(_mm256_and_si256(x, low9), _mm256_slli_epi32(_mm256_srli_epi32(x, 31), 16));
        bias = _mm256_and_si256(_mm256_srai_epi32(x, 31), low9);
    }

    // level x x / 512 rounded toward zero.
    __m256i scaled(const Level& level) const {
        return kNarrow ? _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, level.level), bias), 9)
                       : _mm256_add_epi32(_mm256_madd_epi16(high, level.level),
                                          _mm256_srli_epi32(_mm256_madd_epi16(low, level.low), 9));
    }
};

// A send's row, its start and its level, held in registers for the whole row.
template <int kCount>
struct SendRegisters {
    int32_t* rows[kCount];
    const int32_t* froms[kCount];
    Level levels[kCount];

    explicit SendRegisters(const Send* sends) {
        for (int k = 0; k < kCount; ++k) {
            rows[k] = sends[k].row;
            froms[k] = sends[k].from;
            levels[k] = Level(sends[k].level);
        }
    }

    __m256i from(int k, int s) const { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(froms[k] + s)); }
    void store(int k, int s, __m256i v) const { _mm256_storeu_si256(reinterpret_cast<__m256i*>(rows[k] + s), v); }
};

template <int kCount, bool kClamp, bool kNarrow>
void addEach(const int32_t* x, int count, const Send* sends) {
    const SendRegisters<kCount> to(sends);
    for (int s = 0; s < count; s += 8) {
        const Samples<kNarrow> samples(x + s);
        for (int k = 0; k < kCount; ++k) {
            __m256i sum = _mm256_add_epi32(to.from(k, s), samples.scaled(to.levels[k]));
            if (kClamp) {
                sum =
                    _mm256_max_epi32(_mm256_min_epi32(sum, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(-0x800000));
            }
            to.store(k, s, sum);
        }
    }
}

template <int kCount, bool kNarrow>
void addPair(const int32_t* x, const int32_t* y, int count, const Send* sends, const Send* pairSends) {
    const SendRegisters<kCount> to(sends);
    Level pairs[kCount];
    for (int k = 0; k < kCount; ++k) pairs[k] = Level(pairSends[k].level);
    for (int s = 0; s < count; s += 8) {
        const Samples<kNarrow> first(x + s);
        const Samples<kNarrow> second(y + s);
        for (int k = 0; k < kCount; ++k) {
            const __m256i both = _mm256_add_epi32(first.scaled(to.levels[k]), second.scaled(pairs[k]));
            to.store(k, s, _mm256_add_epi32(to.from(k, s), both));
        }
    }
}

template <int kCount>
std::array<std::array<AddForm, 2>, 2> formsOf() {
    return {{{addEach<kCount, false, false>, addEach<kCount, false, true>},
             {addEach<kCount, true, false>, addEach<kCount, true, true>}}};
}

template <int kCount>
std::array<AddPairForm, 2> pairFormsOf() {
    return {addPair<kCount, false>, addPair<kCount, true>};
}

}  // namespace

AddForms addFormsAvx2() {
    return {formsOf<1>(), formsOf<2>(), formsOf<3>(), formsOf<4>()};
}

AddPairForms addPairFormsAvx2() {
    return {pairFormsOf<1>(), pairFormsOf<2>(), pairFormsOf<3>(), pairFormsOf<4>()};
}

}  // namespace gs88::mix_lanes
