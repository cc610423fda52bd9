// The output side of a block run: the buses, the main outputs with their EQs, the second outputs and the
// insertion sends.

#include <algorithm>

#include "synth/gs88/effects/effect_lanes.hpp"

namespace gs88 {

namespace {

using fx::mul;
using namespace lanes;

// One channel's EQ histories over a run: [0] before it, [t + 1] after sample t.
struct EqRuns {
    alignas(32) Run x;
    alignas(32) Run y1;
    alignas(32) Run y2;
    alignas(32) Run sum;
};

// The shelves of both channels across the run when no flush can come in it: the low shelf's feed-forward products
// across time, the recursions sample by sample with the two channels side by side so that they overlap. The caches'
// shortcuts only repeat words the sections give anyway, so they are counted afterwards.
GS88_AVX2 void eqPair(const std::array<OutputChannel, 2>& channels, const std::array<OutputStageSettings, 2>& s,
                      const Run* raw, BlockRuns& r, Run* e) {
    const int n = r.length;
    const int nv = vectorLength(n);
    EqRuns h[2];
    for (size_t k = 0; k < 2; ++k) {
        const EqState& eq = channels[k].eq;
        h[k].x[0] = eq.x1;
        h[k].y1[0] = eq.y1;
        h[k].y2[0] = eq.y2;
        for (int t = 0; t < nv; t += kLanes) put(h[k].x + t + 1, clamp24(load(raw[k] + t)));
        for (int t = 0; t < nv; t += kLanes) {
            put(h[k].sum + t, add(mulQ13(load(h[k].x + t + 1), s[k].low0), mulQ13(load(h[k].x + t), s[k].low1)));
        }
    }
    // Both sections of both channels in one pass: the high shelf's feed-forward products come from the low shelf's
    // word of the same pass, off the recursions' paths.
    for (int t = 0; t < n; ++t) {
        for (size_t k = 0; k < 2; ++k) {
            const OutputStageSettings& c = s[k];
            EqRuns& q = h[k];
            const int32_t y1 = fx::satWrap(int64_t{q.sum[t]} + mul(c.low2, q.y1[t]));
            q.y1[t + 1] = y1;
            const int64_t v = fx::wrap(mul(c.high0, y1) + mul(c.high1, q.y1[t]) + mul(c.high2, q.y2[t]));
            e[k][t] = static_cast<int32_t>(v);
            q.y2[t + 1] = fx::sat(v);
        }
    }
    for (size_t k = 0; k < 2; ++k) {
        const OutputChannel& channel = channels[k];
        const EqRuns& q = h[k];
        channel.tracker.updateRun(raw[k], n, q.y2, q.y2);
        EqCache& cache = channel.cache;
        const std::array<int32_t, 6> coefficients{s[k].low0, s[k].low1, s[k].low2, s[k].high0, s[k].high1, s[k].high2};
        bool sameCoefficients = cache.coefficients == coefficients;
        bool valid = cache.valid;
        int lastValid = -1;
        const bool idle = channel.idleOptimisation;
        for (int t = 0; t < n; ++t) {
            const bool sameInput = q.x[t + 1] == q.x[t];
            if (idle && valid && sameInput && sameCoefficients) {
                ++r.shortcuts[t];
                continue;
            }
            valid = idle && sameInput && q.y1[t + 1] == q.y1[t] && q.y2[t + 1] == q.y2[t];
            if (valid) {
                lastValid = t;
                sameCoefficients = true;
            }
        }
        cache.valid = valid;
        if (lastValid >= 0) {
            cache.coefficients = coefficients;
            cache.output = e[k][lastValid];
        }
        channel.eq = {q.x[n], q.y1[n], q.y2[n]};
    }
}

GS88_AVX2 void outputsBlock(const std::array<OutputChannel, 2>& channels, const std::array<OutputStageSettings, 2>& s,
                            int32_t masterRamp, BlockRuns& r) {
    const int n = r.length;
    const int nv = vectorLength(n);
    alignas(32) Run raw[2];
    alignas(32) Run eq[2];
    bool flushPossible = false;
    for (size_t k = 0; k < 2; ++k) {
        for (int t = 0; t < nv; t += kLanes) {
            const Lanes fromInsertion = mulQ13(load(r.insertion[k] + t), s[k].insertionToEq);
            put(raw[k] + t, wrap29(add(fromInsertion, mulQ13(load(r.dry[k] + t), s[k].dryGain))));
        }
        flushPossible =
            flushPossible || (channels[k].idleOptimisation && channels[k].tracker.updatesBeforeSettled() < n);
    }
    if (flushPossible) {
        for (size_t k = 0; k < 2; ++k) {
            const OutputChannel& channel = channels[k];
            for (int t = 0; t < n; ++t) {
                int32_t count = 0;
                eq[k][t] = static_cast<int32_t>(runEq(
                    {channel.eq, channel.cache, channel.tracker, channel.idleOptimisation, count}, s[k], raw[k][t]));
                r.shortcuts[t] += count;
            }
            std::fill(eq[k] + n, eq[k] + nv, 0);
        }
    } else {
        eqPair(channels, s, raw, r, eq);
    }
    for (size_t k = 0; k < 2; ++k) {
        for (int t = 0; t < nv; t += kLanes) {
            const Lanes a = add(mulQ13(load(r.bypass[k] + t), s[k].bypassGain),
                                mulQ13(load(r.reverbOut[k] + t + 1), s[k].reverbReturn));
            const Lanes b = add(mulQ13(load(r.insertion[k] + t), s[k].insertionBypass), load(eq[k] + t));
            const Lanes c = add(load(r.chorusOut[k] + t + 1), load(r.delayOut[k] + t + 1));
            const Lanes sum = satWrap(add(add(a, b), c));
            put(r.main[k] + t, satWrap(add(mulQ13(sum, masterRamp), splat(s[k].offset))));
        }
    }
}

GS88_AVX2 void busesBlock(const EffectSettings& s, BlockRuns& r) {
    for (int t = 0; t < vectorLength(r.length); t += kLanes) {
        put(r.chorusBus + t, satWrap(add(mulQ13(load(r.chorusBus + t), s.chorus0.busInput), load(r.chorusSums + t))));
        put(r.delayBus + t, satWrap(add(mulQ13(load(r.delayBus + t), s.delay.busInput), load(r.delaySums + t))));
    }
}

// sat(c x gain / 8192) for four 32-bit cells: in doubles, exact for a gain below 2^21 in magnitude.
GS88_AVX2 __m128i saturatedQuarter(__m128i c, __m256d gain) {
    const __m256d q =
        _mm256_round_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(c), gain), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d low = _mm256_set1_pd(fx::kSampleMin);
    const __m256d high = _mm256_set1_pd(fx::kSampleMax);
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(q, low), high));
}

GS88_AVX2 Lanes saturatedProducts(Lanes c, int32_t gain) {
    const __m256d g = _mm256_set1_pd(gain / 8192.0);
    return _mm256_set_m128i(saturatedQuarter(_mm256_extracti128_si256(c, 1), g),
                            saturatedQuarter(_mm256_castsi256_si128(c), g));
}

constexpr int32_t kExactGain = 1 << 21;

GS88_AVX2 void secondsAndSendsBlock(const EffectSettings& s, int32_t master, BlockRuns& r) {
    const int n = r.length;
    const int nv = vectorLength(n);
    alignas(32) Run sends[2];
    for (size_t k = 0; k < 2; ++k) {
        const int32_t* cells = r.secondCell[k];
        // A master ramp of exactly -2^21 times the lowest sample would not fit the lanes' 32 bits.
        if (master > -kExactGain) {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes v = clamp24(mulQ13(satWrap(mulQ13(load(cells + t), s.secondGain[k])), master));
                put(r.second[k] + t, satWrap(add(v, splat(s.secondOffset[k]))));
            }
        } else {
            for (int t = 0; t < n; ++t) {
                const int32_t v = fx::sat(mul(fx::satWrap(mul(cells[t], s.secondGain[k])), master));
                r.second[k][t] = fx::satWrap(int64_t{v} + s.secondOffset[k]);
            }
        }
        const int32_t gain = s.insSendGain[k];
        if (gain > -kExactGain && gain < kExactGain) {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes v = mulQ13(saturatedProducts(load(r.sendCell[k] + t), gain), s.insSendScale[k]);
                put(sends[k] + t, satWrap(add(v, splat(s.insSendOffset))));
            }
        } else {
            for (int t = 0; t < n; ++t) {
                const int32_t v = fx::sat(mul(r.sendCell[k][t], gain));
                sends[k][t] = fx::satWrap(mul(v, s.insSendScale[k]) + s.insSendOffset);
            }
        }
    }
    for (int t = 0; t < n; ++t) {
        r.sends[t] =
            uint64_t{static_cast<uint32_t>(sends[0][t])} | (uint64_t{static_cast<uint32_t>(sends[1][t])} << 32);
    }
}

}  // namespace

void BlockRuns::clearTails() {
    for (int t = length; t < vectorLength(length); ++t) {
        reverbBus[t] = chorusBus[t] = delayBus[t] = mono[t] = chorusSums[t] = delaySums[t] = 0;
        for (size_t k = 0; k < 2; ++k)
            dry[k][t] = bypass[k][t] = insertion[k][t] = sendCell[k][t] = secondCell[k][t] = 0;
    }
}

void runBusesBlock(const EffectSettings& settings, BlockRuns& runs) {
    busesBlock(settings, runs);
}

void runSecondsAndSendsBlock(const EffectSettings& settings, int32_t masterRamp, BlockRuns& runs) {
    secondsAndSendsBlock(settings, masterRamp, runs);
}

void runOutputsBlock(const std::array<OutputChannel, 2>& channels, const std::array<OutputStageSettings, 2>& settings,
                     int32_t masterRamp, BlockRuns& runs) {
    outputsBlock(channels, settings, masterRamp, runs);
}

}  // namespace gs88
