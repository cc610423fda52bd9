#include "synth/gs88/effects/block_recursions.hpp"

#include <cstdlib>

#include "synth/gs88/effects/effect_lanes.hpp"

namespace gs88 {

namespace {

using namespace lanes;

// The chains' lanes: each vector holds four chains, one in the low half of each 64-bit lane (the high halves are
// never looked at).
//   dc:    the sends' DC blockers
//   first: the sends' pre-LPFs
//   low:   the left and right low shelves (or the first two dampings), the last two dampings
//   high:  the left and right high shelves, -, -
// The low shelves and the high shelves share their lanes, so that a high shelf takes its low shelf's words as they are.
constexpr int kRows = kLongestRun;

// One 32-bit value a lane, the values in the low halves.
GS88_AVX2 Lanes fourLanes(int32_t a, int32_t b, int32_t c, int32_t d) {
    return _mm256_setr_epi32(a, 0, b, 0, c, 0, d, 0);
}

// A coefficient a lane, with the rounding bias its products take for a non-negative and for a negative sample.
struct Coefficients {
    Lanes value;
    Lanes biasIfNonNegative;
    Lanes biasIfNegative;
};

[[gnu::always_inline]] GS88_AVX2 inline Coefficients coefficients(int32_t a, int32_t b, int32_t c, int32_t d) {
    const auto ifNegative = [](int32_t v) { return v < 0 ? 8191 : 0; };
    const auto ifNonNegative = [](int32_t v) { return v > 0 ? 8191 : 0; };
    return {fourLanes(a, b, c, d), fourLanes(ifNegative(a), ifNegative(b), ifNegative(c), ifNegative(d)),
            fourLanes(ifNonNegative(a), ifNonNegative(b), ifNonNegative(c), ifNonNegative(d))};
}

// x c / 8192 truncated towards zero, in the low halves: a negative product takes a bias of 8191 before the shift,
// chosen by the sample's sign (its top bit) off the product's path.
GS88_AVX2 inline Lanes q13(Lanes x, const Coefficients& c) {
    const Lanes bias = _mm256_castps_si256(_mm256_blendv_ps(
        _mm256_castsi256_ps(c.biasIfNonNegative), _mm256_castsi256_ps(c.biasIfNegative), _mm256_castsi256_ps(x)));
    return _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(x, c.value), bias), 13);
}

template <bool Saturate>
GS88_AVX2 inline Lanes settle(Lanes v) {
    if constexpr (Saturate) {
        return satWrap(v);
    } else {
        return v;
    }
}

// The chains' inputs are kept packed, four words a sample, and spread into the chains' lanes as they are loaded.
constexpr int kChains = 4;

// Eight packed rows of four chains from four runs of eight samples: row t holds sample t of each chain.
GS88_AVX2 void interleave(Lanes a, Lanes b, Lanes c, Lanes d, int32_t* rows) {
    const Lanes ab = _mm256_unpacklo_epi32(a, b);      // a0 b0 a1 b1 | a4 b4 a5 b5
    const Lanes cd = _mm256_unpacklo_epi32(c, d);      // c0 d0 c1 d1 | c4 d4 c5 d5
    const Lanes abHigh = _mm256_unpackhi_epi32(a, b);  // a2 b2 a3 b3 | a6 b6 a7 b7
    const Lanes cdHigh = _mm256_unpackhi_epi32(c, d);
    const Lanes pairs[4] = {_mm256_unpacklo_epi64(ab, cd), _mm256_unpackhi_epi64(ab, cd),
                            _mm256_unpacklo_epi64(abHigh, cdHigh), _mm256_unpackhi_epi64(abHigh, cdHigh)};
    for (int k = 0; k < 4; ++k) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + k * kChains), _mm256_castsi256_si128(pairs[k]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rows + (k + 4) * kChains), _mm256_extracti128_si256(pairs[k], 1));
    }
}

// A packed row's four words in the low halves of the 64-bit lanes.
GS88_AVX2 inline Lanes spread(const int32_t* row) {
    return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)));
}

struct Columns {
    Lanes chain[4];
};

// The inverse: four runs of eight samples from eight rows.
GS88_AVX2 Columns columns(const int32_t* rows) {
    __m256 pairs[4];
    for (int k = 0; k < 4; ++k) {
        // a(2k) b(2k) a(2k+1) b(2k+1) | c(2k) d(2k) c(2k+1) d(2k+1)
        pairs[k] = _mm256_shuffle_ps(_mm256_castsi256_ps(load(rows + 2 * k * kLanes)),
                                     _mm256_castsi256_ps(load(rows + (2 * k + 1) * kLanes)), _MM_SHUFFLE(2, 0, 2, 0));
    }
    const Lanes ac0 = _mm256_castps_si256(_mm256_shuffle_ps(pairs[0], pairs[1], _MM_SHUFFLE(2, 0, 2, 0)));
    const Lanes bd0 = _mm256_castps_si256(_mm256_shuffle_ps(pairs[0], pairs[1], _MM_SHUFFLE(3, 1, 3, 1)));
    const Lanes ac1 = _mm256_castps_si256(_mm256_shuffle_ps(pairs[2], pairs[3], _MM_SHUFFLE(2, 0, 2, 0)));
    const Lanes bd1 = _mm256_castps_si256(_mm256_shuffle_ps(pairs[2], pairs[3], _MM_SHUFFLE(3, 1, 3, 1)));
    return {{_mm256_permute2x128_si256(ac0, ac1, 0x20), _mm256_permute2x128_si256(bd0, bd1, 0x20),
             _mm256_permute2x128_si256(ac0, ac1, 0x31), _mm256_permute2x128_si256(bd0, bd1, 0x31)}};
}

struct Rows {
    // Packed.
    alignas(32) int32_t blocked[kRows * kChains];
    alignas(32) int32_t silent[kRows * kChains];  // -1 where the send's input is 0
    alignas(32) int32_t low[kRows * kChains];
    // The chains' sums before their wraps, for the first, low and high vectors.
    alignas(32) int32_t firstSums[kRows * kLanes];
    alignas(32) int32_t lowSums[kRows * kLanes];
    alignas(32) int32_t highSums[kRows * kLanes];
};

struct Chains {
    Coefficients dcFeedback;
    Lanes dcStill;  // the largest state whose leak is 0
    Coefficients lpfInput;
    Coefficients firstFeedback;
    Coefficients lowFeedback;
    Coefficients high0;
    Coefficients high1;
    Coefficients high2;
    Lanes dc;
    Lanes first;
    Lanes low;
    Lanes high;
};

// Steps the chains over n samples. Without saturation, false when some value left the 24-bit range: the chains and
// sums are then not those of the arithmetic, and the caller steps again with it.
// Without Shelves (no EQ joins) the high chains are left alone. With PlainFirst every pre-LPF passes its input as it
// is (input gain unity, no feedback, as with the filters off): the product by unity is the word itself and the one by
// 0 is 0, so that each sum is the blocked word. With PlainLow every low chain has no feedback (a damping at 0), so
// that each of its sums is its input word.
template <bool Saturate, bool Silence, bool Shelves, bool PlainFirst, bool PlainLow>
GS88_AVX2 bool step(Chains& c, Rows& rows, int n) {
    Lanes dc = c.dc;
    Lanes first = c.first;
    Lanes low = c.low;
    Lanes high = c.high;
    const Lanes zero = _mm256_setzero_si256();
    const Lanes minusOne = splat(-1);
    const Lanes half = splat(1 << 23);
    Lanes seen = zero;
    for (int t = 0; t < n; ++t) {
        const int at = t * kLanes;
        const int packed = t * kChains;
        const Lanes u = settle<Saturate>(add(spread(rows.blocked + packed), dc));
        Lanes leak = q13(u, c.dcFeedback);
        if constexpr (Silence) {
            // As fx::dcBlock: with no input the leak moves the state at least one step towards 0. The input is then
            // the state itself, and its leak is 0 just where the state is at most dcStill in magnitude.
            const Lanes moving = _mm256_cmpgt_epi32(_mm256_abs_epi32(dc), c.dcStill);
            const Lanes nudge = _mm256_and_si256(spread(rows.silent + packed), _mm256_sign_epi32(minusOne, dc));
            leak = _mm256_or_si256(leak, _mm256_andnot_si256(moving, nudge));
        }
        dc = settle<Saturate>(add(leak, dc));
        const Lanes firstSum = PlainFirst ? u : add(q13(u, c.lpfInput), q13(first, c.firstFeedback));
        put(rows.firstSums + at, firstSum);
        first = settle<Saturate>(firstSum);
        const Lanes lowInput = spread(rows.low + packed);
        const Lanes lowSum = PlainLow ? lowInput : add(lowInput, q13(low, c.lowFeedback));
        put(rows.lowSums + at, lowSum);
        const Lanes lowNow = settle<Saturate>(lowSum);
        Lanes highSum = zero;
        if constexpr (Shelves) {
            highSum = add(add(q13(lowNow, c.high0), q13(low, c.high1)), q13(high, c.high2));
            put(rows.highSums + at, highSum);
            high = settle<Saturate>(highSum);
        }
        low = lowNow;
        if constexpr (!Saturate) {
            Lanes some = _mm256_or_si256(add(u, half), add(dc, half));
            if constexpr (!PlainFirst) some = _mm256_or_si256(some, add(firstSum, half));
            seen = _mm256_or_si256(seen, _mm256_or_si256(some, add(lowSum, half)));
            if constexpr (Shelves) seen = _mm256_or_si256(seen, add(highSum, half));
        }
    }
    if constexpr (!Saturate) {
        // In range exactly when v + 2^23 has no bit above 23 (low halves only).
        const Lanes outside = fourLanes(-0x1000000, -0x1000000, -0x1000000, -0x1000000);
        if (!_mm256_testz_si256(seen, outside)) return false;
    }
    c.dc = dc;
    c.first = first;
    c.low = low;
    c.high = high;
    return true;
}

// Unsaturated first; again with the saturations when some value left the 24-bit range.
template <bool Shelves, bool PlainFirst, bool PlainLow>
GS88_AVX2 void stepChains(Chains& c, Rows& rows, int n, bool silence) {
    if (silence) {
        if (!step<false, true, Shelves, PlainFirst, PlainLow>(c, rows, n)) {
            step<true, true, Shelves, PlainFirst, PlainLow>(c, rows, n);
        }
    } else if (!step<false, false, Shelves, PlainFirst, PlainLow>(c, rows, n)) {
        step<true, false, Shelves, PlainFirst, PlainLow>(c, rows, n);
    }
}

// Every pre-LPF of a send in use passes its input as it is.
bool plainPreLpfs(const std::array<SendRecursion, 4>& sends) {
    for (const SendRecursion& send : sends) {
        if (send.in != nullptr && (send.lpfInput != fx::q13(1.0) || send.lpfFeedback != 0)) return false;
    }
    return true;
}

GS88_AVX2 int32_t lane(Lanes v, int k) {
    alignas(32) int32_t words[kLanes];
    put(words, v);
    return words[2 * k];
}

GS88_AVX2 Lanes runOrZero(const int32_t* p, int t) {
    return p != nullptr ? load(p + t) : _mm256_setzero_si256();
}

GS88_AVX2 bool zeroRun(const int32_t* words, int nv) {
    Lanes any = _mm256_setzero_si256();
    for (int t = 0; t < nv; t += kLanes) any = _mm256_or_si256(any, load(words + t));
    return _mm256_testz_si256(any, any) != 0;
}

// Every chain at 0 and every input 0 throughout (up to whole vectors): every sum and state is then 0 in every
// sample, as a silent processor's are.
GS88_AVX2 bool atRest(const std::array<SendRecursion, 4>& sends, const std::array<DampRecursion, 4>& damping,
                      const std::array<EqRecursion, 2>& eq, int nv) {
    for (const SendRecursion& send : sends) {
        if (send.in != nullptr && (*send.dc != 0 || *send.lpf != 0)) return false;
    }
    for (const DampRecursion& d : damping) {
        if (d.input != nullptr && *d.state != 0) return false;
    }
    for (const EqRecursion& e : eq) {
        if (e.input != nullptr && (e.y1[0] != 0 || e.y2[0] != 0)) return false;
    }
    for (const SendRecursion& send : sends) {
        if (send.in != nullptr && !zeroRun(send.in, nv)) return false;
    }
    for (const DampRecursion& d : damping) {
        if (d.input != nullptr && !zeroRun(d.input, nv)) return false;
    }
    for (const EqRecursion& e : eq) {
        if (e.input != nullptr && !zeroRun(e.input, nv)) return false;
    }
    return true;
}

// What the pass leaves for chains at rest: 0 in every sum and output, the states as they are.
GS88_AVX2 void restingRun(const std::array<SendRecursion, 4>& sends, const std::array<DampRecursion, 4>& damping,
                          const std::array<EqRecursion, 2>& eq, int nv) {
    const Lanes zero = _mm256_setzero_si256();
    for (int t = 0; t < nv; t += kLanes) {
        for (const SendRecursion& send : sends) {
            if (send.in != nullptr) put(send.sums + t, zero);
        }
        for (const DampRecursion& d : damping) {
            if (d.input != nullptr) put(d.out + t, zero);
        }
        for (const EqRecursion& e : eq) {
            if (e.input == nullptr) continue;
            put(e.y1 + t + 1, zero);
            put(e.y2 + t + 1, zero);
            put(e.out + t, zero);
        }
    }
}

GS88_AVX2 void recursions(const std::array<SendRecursion, 4>& sends, const std::array<DampRecursion, 4>& damping,
                          const std::array<EqRecursion, 2>& eq, int n) {
    const int nv = vectorLength(n);
    if (atRest(sends, damping, eq, nv)) {
        restingRun(sends, damping, eq, nv);
        return;
    }
    Rows rows;
    const Lanes zero = _mm256_setzero_si256();
    int silentSamples = 0;
    // Low lanes 0 and 1 take the EQs' low shelves when they join, else the first two dampings.
    const auto lowInput = [&](size_t k) { return k < 2 && eq[k].input != nullptr ? eq[k].input : damping[k].input; };
    for (int t = 0; t < nv; t += kLanes) {
        const int packed = t * kChains;
        // Each send's input saturated, and the DC blocker's product by it, across time.
        Lanes blocked[4];
        Lanes silent = zero;
        for (size_t k = 0; k < 4; ++k) {
            if (sends[k].in == nullptr) {
                blocked[k] = zero;
                continue;
            }
            const Lanes x = clamp24(load(sends[k].in + t));
            blocked[k] = mulQ13(x, sends[k].dcGain);
            silent = _mm256_or_si256(silent, _mm256_cmpeq_epi32(x, zero));
        }
        silentSamples |= _mm256_movemask_ps(_mm256_castsi256_ps(silent)) & laneMask(n - t);
        interleave(blocked[0], blocked[1], blocked[2], blocked[3], rows.blocked + packed);
        interleave(runOrZero(lowInput(0), t), runOrZero(lowInput(1), t), runOrZero(lowInput(2), t),
                   runOrZero(lowInput(3), t), rows.low + packed);
    }
    // Which samples are silent matters only where some are.
    if (silentSamples != 0) {
        for (int t = 0; t < nv; t += kLanes) {
            Lanes silent[4];
            for (size_t k = 0; k < 4; ++k) {
                silent[k] = sends[k].in != nullptr ? _mm256_cmpeq_epi32(load(sends[k].in + t), zero) : zero;
            }
            interleave(silent[0], silent[1], silent[2], silent[3], rows.silent + t * kChains);
        }
    }
    const auto send = [&](size_t k, int32_t SendRecursion::*field) {
        return sends[k].in != nullptr ? sends[k].*field : 0;
    };
    const auto sendState = [&](size_t k, int32_t* SendRecursion::*field) {
        return sends[k].in != nullptr ? *(sends[k].*field) : 0;
    };
    const auto eqPart = [&](size_t k, int32_t EqRecursion::*field) {
        return eq[k].input != nullptr ? eq[k].*field : 0;
    };
    const auto eqHistory = [&](size_t k, int32_t* EqRecursion::*field) {
        return eq[k].input != nullptr ? (eq[k].*field)[0] : 0;
    };
    const auto lowFeedback = [&](size_t k) {
        if (k < 2 && eq[k].input != nullptr) return eq[k].low2;
        return damping[k].input != nullptr ? damping[k].feedback : 0;
    };
    const auto lowState = [&](size_t k) {
        if (k < 2 && eq[k].input != nullptr) return eq[k].y1[0];
        return damping[k].input != nullptr ? *damping[k].state : 0;
    };
    const bool silence = silentSamples != 0;
    const auto still = [&](size_t k) {
        const int64_t feedback = std::abs(int64_t{send(k, &SendRecursion::dcFeedback)});
        return feedback == 0 ? INT32_MAX : static_cast<int32_t>(8191 / feedback);
    };
    const auto dcFeedback = &SendRecursion::dcFeedback;
    const auto lpfInput = &SendRecursion::lpfInput;
    const auto lpfFeedback = &SendRecursion::lpfFeedback;
    Chains c{coefficients(send(0, dcFeedback), send(1, dcFeedback), send(2, dcFeedback), send(3, dcFeedback)),
             fourLanes(still(0), still(1), still(2), still(3)),
             coefficients(send(0, lpfInput), send(1, lpfInput), send(2, lpfInput), send(3, lpfInput)),
             coefficients(send(0, lpfFeedback), send(1, lpfFeedback), send(2, lpfFeedback), send(3, lpfFeedback)),
             coefficients(lowFeedback(0), lowFeedback(1), lowFeedback(2), lowFeedback(3)),
             coefficients(eqPart(0, &EqRecursion::high0), eqPart(1, &EqRecursion::high0), 0, 0),
             coefficients(eqPart(0, &EqRecursion::high1), eqPart(1, &EqRecursion::high1), 0, 0),
             coefficients(eqPart(0, &EqRecursion::high2), eqPart(1, &EqRecursion::high2), 0, 0),
             fourLanes(sendState(0, &SendRecursion::dc), sendState(1, &SendRecursion::dc),
                       sendState(2, &SendRecursion::dc), sendState(3, &SendRecursion::dc)),
             fourLanes(sendState(0, &SendRecursion::lpf), sendState(1, &SendRecursion::lpf),
                       sendState(2, &SendRecursion::lpf), sendState(3, &SendRecursion::lpf)),
             fourLanes(lowState(0), lowState(1), lowState(2), lowState(3)),
             fourLanes(eqHistory(0, &EqRecursion::y2), eqHistory(1, &EqRecursion::y2), 0, 0)};
    const bool shelves = eq[0].input != nullptr || eq[1].input != nullptr;
    const bool plainFirst = plainPreLpfs(sends);
    // Without the shelves the low chains are the dampings alone, mostly with no feedback.
    const bool plainLow = !shelves && lowFeedback(0) == 0 && lowFeedback(1) == 0 && lowFeedback(2) == 0 &&
                          lowFeedback(3) == 0;
    if (shelves) {
        plainFirst ? stepChains<true, true, false>(c, rows, n, silence)
                   : stepChains<true, false, false>(c, rows, n, silence);
    } else if (plainLow) {
        plainFirst ? stepChains<false, true, true>(c, rows, n, silence)
                   : stepChains<false, false, true>(c, rows, n, silence);
    } else {
        plainFirst ? stepChains<false, true, false>(c, rows, n, silence)
                   : stepChains<false, false, false>(c, rows, n, silence);
    }
    // The rows past the run come from no samples: zeroes.
    for (int t = n; t < nv; ++t) {
        put(rows.firstSums + t * kLanes, zero);
        put(rows.lowSums + t * kLanes, zero);
        put(rows.highSums + t * kLanes, zero);
    }
    for (size_t k = 0; k < 4; ++k) {
        if (sends[k].in == nullptr) continue;
        *sends[k].dc = lane(c.dc, static_cast<int>(k));
        *sends[k].lpf = lane(c.first, static_cast<int>(k));
    }
    for (size_t k = 0; k < 4; ++k) {
        if (damping[k].input != nullptr) *damping[k].state = lane(c.low, static_cast<int>(k));
    }
    for (int t = 0; t < nv; t += kLanes) {
        const int at = t * kLanes;
        const Columns first = columns(rows.firstSums + at);
        const Columns low = columns(rows.lowSums + at);
        for (size_t k = 0; k < 4; ++k) {
            if (sends[k].in != nullptr) put(sends[k].sums + t, first.chain[k]);
            if (damping[k].input != nullptr) put(damping[k].out + t, satWrap(low.chain[k]));
        }
        if (!shelves) continue;
        const Columns high = columns(rows.highSums + at);
        for (size_t k = 0; k < 2; ++k) {
            if (eq[k].input == nullptr) continue;
            const Lanes e = wrap29(high.chain[k]);
            put(eq[k].y1 + t + 1, satWrap(low.chain[k]));
            put(eq[k].y2 + t + 1, clamp24(e));
            put(eq[k].out + t, e);
        }
    }
}

}  // namespace

void runRecursions(const std::array<SendRecursion, 4>& sends, const std::array<DampRecursion, 4>& damping,
                   const std::array<EqRecursion, 2>& eq, int n) {
    recursions(sends, damping, eq, n);
}

}  // namespace gs88
