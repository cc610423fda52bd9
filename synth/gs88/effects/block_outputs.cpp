// The output side of a block run: the buses, the main outputs with their EQs, the second outputs and the
// insertion sends.

#include <algorithm>

#include "synth/gs88/effects/effect_lanes.hpp"
#include "synth/gs88/effects/mix_cells.hpp"

namespace gs88 {

namespace {

using fx::mul;
using namespace lanes;

// Shelves without feedback: the low shelf's words are its feed-forward sums saturated, the high shelf's follow from
// them.
GS88_AVX2 void feedForwardShelves(const OutputStageSettings& s, BlockRuns& r, size_t k) {
    // The y1 and y2 runs hold the state from before the run at index 0 and the state after sample
    // t at t + 1. With both feedback coefficients at 0 no word depends on an earlier word of its
    // own shelf, which is what lets eight samples be worked out at once.
    const int nv = vectorLength(r.length);
    int32_t* y1 = r.eqY1[k];
    int32_t* y2 = r.eqY2[k];
    const int32_t* sum = r.eqSum[k];
    int32_t* out = r.eqOut[k];
    // The low shelf has to be stored over the whole run before the next loop, which reads both
    // y1[t] and y1[t + 1]: the last lane of one vector needs the first word of the next.
    for (int t = 0; t < nv; t += kLanes) put(y1 + t + 1, satWrap(load(sum + t)));
    withQ13(s.high0, [&](auto high0) GS88_AVX2 {
        withQ13(s.high1, [&](auto high1) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                const Lanes e = wrap29(add(high0(load(y1 + t + 1)), high1(load(y1 + t))));
                put(y2 + t + 1, clamp24(e));
                put(out + t, e);
            }
        });
    });
}

// The EQs' inputs over the run. When no flush can come in it, their recursions join the sends' in the effects' pass:
// the low shelves' feed-forward products go across time here.
GS88_AVX2 void eqInputs(const std::array<OutputChannel, 2>& channels, const std::array<OutputStageSettings, 2>& s,
                        BlockRuns& r) {
    const int n = r.length;
    const int nv = vectorLength(n);
    // One flag serves both channels: if either EQ might be flushed within the run, both take the
    // sample-by-sample path in outputsBlock.
    bool flushPossible = false;
    for (size_t k = 0; k < 2; ++k) {
        const int32_t* insertion = r.insertion[k];
        const int32_t* dry = r.dry[k];
        int32_t* raw = r.eqRaw[k];
        withQ13(s[k].insertionToEq, [&](auto insertionToEq) GS88_AVX2 {
            withQ13(s[k].dryGain, [&](auto dryGain) GS88_AVX2 {
                for (int t = 0; t < nv; t += kLanes) {
                    put(raw + t, wrap29(add(insertionToEq(load(insertion + t)), dryGain(load(dry + t)))));
                }
            });
        });
        // An EQ at rest is not flushed, and stays at rest until an input, which restarts its tracker.
        const OutputChannel& channel = channels[k];
        // The tracker can settle inside the run when it needs fewer than n further updates. With n
        // = 16, a count of 15 rules out the joined pass for a channel that is not at rest, and a
        // count of 16 does not.
        flushPossible = flushPossible || (channel.idleOptimisation && channel.tracker.updatesBeforeSettled() < n &&
                                          !channel.eq.atRest());
    }
    r.eqJoins = !flushPossible;
    // By now eqRaw is complete for both channels, and that is all the sample-by-sample path needs.
    // The x, y1, y2 and sum runs keep their old contents and must not be read in this case.
    if (flushPossible) return;
    for (size_t k = 0; k < 2; ++k) {
        const EqState& eq = channels[k].eq;
        int32_t* x = r.eqX[k];
        // Word 0 of each run takes the state from before the run, so that sample 0 finds its
        // predecessors at the same distance as later samples do. eqAfterRun compares against these
        // words too.
        x[0] = eq.x1;
        r.eqY1[k][0] = eq.y1;
        r.eqY2[k][0] = eq.y2;
        int32_t* sum = r.eqSum[k];
        // The store is shifted by one and goes in whole vectors, so it reaches word nv: the run
        // needs room for one word more than the rounded length.
        for (int t = 0; t < nv; t += kLanes) put(x + t + 1, clamp24(load(r.eqRaw[k] + t)));
        withQ13(s[k].low0, [&](auto low0) GS88_AVX2 {
            withQ13(s[k].low1, [&](auto low1) GS88_AVX2 {
                // Only the products of the current and previous input are summed here. The low2
                // product is left out because it needs y1 of the sample before, which is not known
                // across time.
                for (int t = 0; t < nv; t += kLanes) put(sum + t, add(low0(load(x + t + 1)), low1(load(x + t))));
            });
        });
        r.eqFeedForward[k] = s[k].low2 == 0 && s[k].high2 == 0;
        // The shelves are finished here, so y1, y2 and eqOut are already final for this channel
        // and need no recursion.
        if (r.eqFeedForward[k]) feedForwardShelves(s[k], r, k);
    }
}

// Whether x[t + 1] == x[t] for some t below n.
GS88_AVX2 bool inputRepeats(const int32_t* x, int n) {
    int repeats = 0;
    for (int t = 0; t < n; t += kLanes) {
        const int same = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(load(x + t + 1), load(x + t))));
        // The mask drops lanes past the run. With n = 10 the second vector starts at t = 8 and
        // only its first two lanes count; otherwise equal words in the padding would pass for a
        // repeated input.
        repeats |= same & laneMask(n - t);
    }
    return repeats != 0;
}

// After the recursions: the trackers, and the caches' shortcuts, which only repeat words the sections give anyway, so
// they are counted afterwards.
GS88_AVX2 void eqAfterRun(const std::array<OutputChannel, 2>& channels, const std::array<OutputStageSettings, 2>& s,
                          BlockRuns& r) {
    const int n = r.length;
    for (size_t k = 0; k < 2; ++k) {
        const OutputChannel& channel = channels[k];
        const int32_t* x = r.eqX[k];
        const int32_t* y1 = r.eqY1[k];
        const int32_t* y2 = r.eqY2[k];
        channel.tracker.updateRun(r.eqRaw[k], n, y2, y2);
        EqCache& cache = channel.cache;
        // Index n holds the state after the last real sample. Words beyond it come from padding up
        // to a whole vector and must not become the state.
        channel.eq = {x[n], y1[n], y2[n]};
        // A cache holds only across samples whose input repeats; while the input changes every sample, as in sound,
        // it ends the run invalid with nothing counted.
        if (!inputRepeats(x, n)) {
            cache.valid = false;
            continue;
        }
        const std::array<int32_t, 6> coefficients{s[k].low0, s[k].low1, s[k].low2, s[k].high0, s[k].high1, s[k].high2};
        // The settings are fixed for the run, so a mismatch can come only from a cache filled
        // earlier. Once a sample in this run makes the cache valid again, the coefficients match
        // for the rest of it.
        bool sameCoefficients = cache.coefficients == coefficients;
        bool valid = cache.valid;
        int lastValid = -1;
        const bool idle = channel.idleOptimisation;
        for (int t = 0; t < n; ++t) {
            const bool sameInput = x[t + 1] == x[t];
            // A counted sample leaves valid and lastValid alone, because its output is the one the
            // cache already holds.
            if (idle && valid && sameInput && sameCoefficients) {
                ++r.shortcuts[t];
                continue;
            }
            // The cache becomes valid at a fixed point: input and both shelf states unchanged over
            // one sample, so that another equal input must give the same words. If the input
            // repeats from sample 3 and the states first repeat at sample 5, then sample 5
            // validates the cache and sample 6 is the first one counted.
            valid = idle && sameInput && y1[t + 1] == y1[t] && y2[t + 1] == y2[t];
            if (valid) {
                lastValid = t;
                sameCoefficients = true;
            }
        }
        // Validity is written back in either case, while the coefficients and the output change
        // only if a sample of this run validated the cache. A cache that was valid throughout
        // keeps its older contents, which still apply.
        cache.valid = valid;
        if (lastValid >= 0) {
            cache.coefficients = coefficients;
            cache.output = r.eqOut[k][lastValid];
        }
    }
}

GS88_AVX2 void outputsBlock(const std::array<OutputChannel, 2>& channels, const std::array<OutputStageSettings, 2>& s,
                            int32_t masterRamp, BlockRuns& r) {
    const int n = r.length;
    const int nv = vectorLength(n);
    // eqAfterRun expects the y1, y2 and eqOut runs to be complete, so any recursion over the sums
    // from eqInputs has to finish before this call.
    if (r.eqJoins) {
        eqAfterRun(channels, s, r);
    } else {
        for (size_t k = 0; k < 2; ++k) {
            const OutputChannel& channel = channels[k];
            for (int t = 0; t < n; ++t) {
                // The count starts afresh for every sample and is then added, not assigned,
                // because both channels contribute to the same entry of shortcuts.
                int32_t count = 0;
                r.eqOut[k][t] = static_cast<int32_t>(
                    runEq({channel.eq, channel.cache, channel.tracker, channel.idleOptimisation, count}, s[k],
                          r.eqRaw[k][t]));
                r.shortcuts[t] += count;
            }
            // The mix below loads whole vectors, so the words between n and the rounded length are
            // given a defined value.
            std::fill(r.eqOut[k] + n, r.eqOut[k] + nv, 0);
        }
    }
    for (size_t k = 0; k < 2; ++k) {
        const Lanes offset = splat(s[k].offset);
        const int32_t* bypass = r.bypass[k];
        const int32_t* reverbOut = r.reverbOut[k];
        const int32_t* insertion = r.insertion[k];
        const int32_t* eqOut = r.eqOut[k];
        const int32_t* chorusOut = r.chorusOut[k];
        const int32_t* delayOut = r.delayOut[k];
        int32_t* main = r.main[k];
        // The gains are resolved outside the sample loop: each withQ13 hands its body a callable
        // that multiplies by that gain, and the loop runs innermost.
        withQ13(s[k].bypassGain, [&](auto bypassGain) GS88_AVX2 {
            withQ13(s[k].reverbReturn, [&](auto reverbReturn) GS88_AVX2 {
                withQ13(s[k].insertionBypass, [&](auto insertionBypass) GS88_AVX2 {
                    for (int t = 0; t < nv; t += kLanes) {
                        // The reverb, chorus and delay runs are read at t + 1 and the others at t,
                        // so word 0 of the three effect runs does not enter the mix. Loading them
                        // at t would delay the effects by one sample against the dry parts.
                        const Lanes a = add(bypassGain(load(bypass + t)), reverbReturn(load(reverbOut + t + 1)));
                        const Lanes b = add(insertionBypass(load(insertion + t)), load(eqOut + t));
                        const Lanes c = add(load(chorusOut + t + 1), load(delayOut + t + 1));
                        const Lanes sum = satWrap(add(add(a, b), c));
                        // The sum is saturated before the master ramp and the offset is added
                        // after it. A ramp of 4096 therefore halves the already clipped sum and
                        // leaves the offset whole; moving either step changes the output.
                        put(main + t, satWrap(add(mulQ13(sum, masterRamp), offset)));
                    }
                });
            });
        });
    }
}

GS88_AVX2 void busesBlock(const EffectSettings& s, BlockRuns& r) {
    const int nv = vectorLength(r.length);
    withQ13(s.chorus0.busInput, [&](auto chorusInput) GS88_AVX2 {
        withQ13(s.delay.busInput, [&](auto delayInput) GS88_AVX2 {
            for (int t = 0; t < nv; t += kLanes) {
                // Both buses are rewritten in place, so this must run once for each gathering of
                // the cells: a second call would apply the input gain and add the sums again. The
                // sums have to be ready beforehand.
                put(r.chorusBus + t, satWrap(add(chorusInput(load(r.chorusBus + t)), load(r.chorusSums + t))));
                put(r.delayBus + t, satWrap(add(delayInput(load(r.delayBus + t)), load(r.delaySums + t))));
            }
        });
    });
}

// sat(c x gain / 8192) for four 32-bit cells: in doubles, exact for a gain below 2^21 in magnitude.
GS88_AVX2 __m128i saturatedQuarter(__m128i c, __m256d gain) {
    const __m256d q =
        _mm256_round_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(c), gain), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d low = _mm256_set1_pd(fx::kSampleMin);
    const __m256d high = _mm256_set1_pd(fx::kSampleMax);
    // The limits are applied before the conversion, since a double outside the 32-bit range
    // converts to the most negative integer and a loud positive product would turn into a negative
    // one.
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(q, low), high));
}

GS88_AVX2 Lanes saturatedProducts(Lanes c, int32_t gain) {
    // Dividing by a power of two loses nothing in a double, so the gain can be scaled before the
    // product without changing the truncated result.
    const __m256d g = _mm256_set1_pd(gain / 8192.0);
    return _mm256_set_m128i(saturatedQuarter(_mm256_extracti128_si256(c, 1), g),
                            saturatedQuarter(_mm256_castsi256_si128(c), g));
}

// As a Q13 factor this is 256, since 2^21 / 8192 = 2^8. A 32-bit cell times a smaller gain stays
// within the 53 bits a double holds exactly.
constexpr int32_t kExactGain = 1 << 21;

// The insertion sends from the send cells, the left in the low 32 bits.
GS88_AVX2 void insertionSendsRun(const EffectSettings& s, const Run (&cells)[2], int n, uint64_t* out) {
    alignas(32) Run sends[2];
    for (size_t k = 0; k < 2; ++k) {
        const int32_t gain = s.insSendGain[k];
        // Both bounds are exclusive. Larger gains take the integer path below, which keeps the
        // same order of steps: gain, saturation, scale, offset, saturation. A change to one path
        // has to be made in the other.
        if (gain > -kExactGain && gain < kExactGain) {
            const int32_t scale = s.insSendScale[k];
            const Lanes offset = splat(s.insSendOffset);
            for (int t = 0; t < vectorLength(n); t += kLanes) {
                const Lanes v = mulQ13(saturatedProducts(load(cells[k] + t), gain), scale);
                put(sends[k] + t, satWrap(add(v, offset)));
            }
        } else {
            // This path fills only n words and leaves the rest of the run unset, which is allowed
            // because the packing below reads no word at or past n.
            for (int t = 0; t < n; ++t) {
                const int32_t v = fx::sat(mul(cells[k][t], gain));
                sends[k][t] = fx::satWrap(mul(v, s.insSendScale[k]) + s.insSendOffset);
            }
        }
    }
    // Packing goes in whole vectors only while eight samples remain and then singly, so out needs
    // room for just n words, unlike the runs rounded up to whole vectors.
    int t = 0;
    for (; t + kLanes <= n; t += kLanes) {
        const Lanes left = load(sends[0] + t);
        const Lanes right = load(sends[1] + t);
        const Lanes low = _mm256_unpacklo_epi32(left, right);   // samples 0, 1 | 4, 5
        const Lanes high = _mm256_unpackhi_epi32(left, right);  // 2, 3 | 6, 7
        // The unpacking works within each 128-bit half, which leaves samples 0 to 3 in the two low
        // halves and 4 to 7 in the two high ones. Selector 0x20 joins the low halves and 0x31 the
        // high halves, restoring time order.
        put(reinterpret_cast<int32_t*>(out + t), _mm256_permute2x128_si256(low, high, 0x20));
        put(reinterpret_cast<int32_t*>(out + t + 4), _mm256_permute2x128_si256(low, high, 0x31));
    }
    for (; t < n; ++t) {
        // The casts to unsigned stop sign extension: a left of -1 would otherwise set all the
        // upper bits and overwrite the right. Left -1 with right 5 packs to 0x00000005FFFFFFFF.
        out[t] = uint64_t{static_cast<uint32_t>(sends[0][t])} | (uint64_t{static_cast<uint32_t>(sends[1][t])} << 32);
    }
}

// The insertion returns after their gains from packed returns (the left in the low 32 bits), eight at a time:
// two loads of four packed words, each put in order as its four lefts and then its four rights. The saturated
// products in doubles are exact for any gain here: a product that does not saturate has at most 36 bits, and one
// that does stays saturated however it rounds.
GS88_AVX2 void insertionReturnsRun(const EffectSettings& s, const uint64_t* packed, int n, int32_t* mono, int32_t* left,
                                   int32_t* right) {
    const Lanes order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const int32_t gainLeft = s.insReturnGain[0];
    const int32_t gainRight = s.insReturnGain[1];
    withQ13s(s.insMonoGain, [&](const auto& monoGains) GS88_AVX2 {
        for (int t = 0; t < vectorLength(n); t += kLanes) {
            const Lanes low = _mm256_permutevar8x32_epi32(load(reinterpret_cast<const int32_t*>(packed + t)), order);
            const Lanes high =
                _mm256_permutevar8x32_epi32(load(reinterpret_cast<const int32_t*>(packed + t + 4)), order);
            const Lanes l = saturatedProducts(_mm256_permute2x128_si256(low, high, 0x20), gainLeft);
            const Lanes r = saturatedProducts(_mm256_permute2x128_si256(low, high, 0x31), gainRight);
            put(left + t, l);
            put(right + t, r);
            // The mono sum is built from the left and right after their gains and saturation, so a
            // clipped return enters it clipped.
            put(mono + t, satWrap(add(monoGains[0](l), monoGains[1](r))));
        }
    });
}

GS88_AVX2 void secondsAndSendsBlock(const EffectSettings& s, int32_t master, BlockRuns& r) {
    const int n = r.length;
    const int nv = vectorLength(n);
    for (size_t k = 0; k < 2; ++k) {
        const int32_t* cells = r.secondCell[k];
        // A master ramp of exactly -2^21 times the lowest sample would not fit the lanes' 32 bits.
        if (master > -kExactGain) {
            // For the lowest sample, -2^23 x -2^21 / 2^13 is 2^31, one above the largest 32-bit
            // value. A ramp of +2^21 gives -2^31, which still fits, so only the negative end needs
            // the other branch.
            const Lanes offset = splat(s.secondOffset[k]);
            int32_t* second = r.second[k];
            withQ13(s.secondGain[k], [&](auto gain) GS88_AVX2 {
                for (int t = 0; t < nv; t += kLanes) {
                    const Lanes v = clamp24(mulQ13(satWrap(gain(load(cells + t))), master));
                    put(second + t, satWrap(add(v, offset)));
                }
            });
        } else {
            for (int t = 0; t < n; ++t) {
                const int32_t v = fx::sat(mul(fx::satWrap(mul(cells[t], s.secondGain[k])), master));
                // The offset is added in 64 bits. The steps match the lanes' above one for one,
                // with fx::sat standing where they use clamp24.
                r.second[k][t] = fx::satWrap(int64_t{v} + s.secondOffset[k]);
            }
        }
    }
    // When the sends are already given, r.sends is left as it is and the gathered send cells are
    // not used.
    if (!r.sendsGiven) insertionSendsRun(s, r.sendCell, n, r.sends);
}

// The eight columns of eight rows' words [at, at + 8).
struct Columns8 {
    // Lane j of column[k] is word at + k of row j, so each column is one cell followed over eight
    // samples.
    Lanes column[8];
};

[[gnu::always_inline]] GS88_AVX2 inline Columns8 transposed(const int32_t* const* rows, size_t at) {
    Lanes r[8];
    for (int k = 0; k < 8; ++k) r[k] = load(rows[k] + at);
    Lanes pairs[8];
    for (int k = 0; k < 8; k += 2) {
        pairs[k] = _mm256_unpacklo_epi32(r[k], r[k + 1]);      // words 0 1 | 4 5 of rows k, k + 1, interleaved
        pairs[k + 1] = _mm256_unpackhi_epi32(r[k], r[k + 1]);  // words 2 3 | 6 7
    }
    Lanes quads[8];
    for (int h = 0; h < 8; h += 4) {
        quads[h] = _mm256_unpacklo_epi64(pairs[h], pairs[h + 2]);          // word 0 | 4 of four rows
        quads[h + 1] = _mm256_unpackhi_epi64(pairs[h], pairs[h + 2]);      // word 1 | 5
        quads[h + 2] = _mm256_unpacklo_epi64(pairs[h + 1], pairs[h + 3]);  // word 2 | 6
        quads[h + 3] = _mm256_unpackhi_epi64(pairs[h + 1], pairs[h + 3]);  // word 3 | 7
    }
    Columns8 c;
    for (int k = 0; k < 4; ++k) {
        // quads[k] covers rows 0 to 3 and quads[k + 4] rows 4 to 7. Their low halves hold word k
        // and their high halves word k + 4, so two permutes give two full columns.
        c.column[k] = _mm256_permute2x128_si256(quads[k], quads[k + 4], 0x20);
        c.column[k + 4] = _mm256_permute2x128_si256(quads[k], quads[k + 4], 0x31);
    }
    return c;
}

GS88_AVX2 void gatherCellsAvx2(const int32_t* const* rows, BlockRuns& r) {
    // The loop takes whole vectors, so rows must hold readable pointers up to the rounded length:
    // a run of 10 samples needs 16 of them.
    for (int t = 0; t < vectorLength(r.length); t += kLanes) {
        const Columns8 a = transposed(rows + t, singleCell::dryLeft);
        const Columns8 b = transposed(rows + t, singleCell::secondLeft);
        for (size_t k = 0; k < 2; ++k) {
            put(r.dry[k] + t, a.column[k]);
            put(r.secondCell[k] + t, b.column[k]);
            // The index is a distance from the start of the window, so a cell must lie within
            // eight of secondLeft, and each right cell must directly follow its left one. A change
            // to the cell layout has to keep both.
            put(r.sendCell[k] + t, b.column[singleCell::sendLeft - singleCell::secondLeft + k]);
            put(r.bypass[k] + t, b.column[singleCell::bypassLeft - singleCell::secondLeft + k]);
        }
        put(r.reverbBus + t, a.column[singleCell::reverbBus - singleCell::dryLeft]);
        put(r.chorusBus + t, a.column[singleCell::chorusBus - singleCell::dryLeft]);
        put(r.delayBus + t, a.column[singleCell::delayBus - singleCell::dryLeft]);
    }
}

GS88_AVX2 void gatherDualCellsAvx2(const int32_t* const* rows, DualRuns& r) {
    for (int t = 0; t < vectorLength(r.length); t += kLanes) {
        // Cells 8..15 and 16..23.
        constexpr size_t kFirst = dualCell::reverbBus0;
        // The two windows are adjacent, and the cells read below must stay in the window they are
        // indexed from, or the index leaves the eight columns.
        constexpr size_t kSecond = kFirst + 8;
        const Columns8 a = transposed(rows + t, kFirst);
        const Columns8 b = transposed(rows + t, kSecond);
        put(r.reverbBus[0] + t, a.column[dualCell::reverbBus0 - kFirst]);
        put(r.chorusBus[0] + t, a.column[dualCell::chorusBus0 - kFirst]);
        put(r.reverbBus[1] + t, a.column[dualCell::reverbBus1 - kFirst]);
        put(r.chorusBus[1] + t, a.column[dualCell::chorusBus1 - kFirst]);
        for (size_t k = 0; k < 2; ++k) {
            put(r.dry1[k] + t, a.column[dualCell::dryLeft1 - kFirst + k]);
            put(r.secondCell[k] + t, b.column[dualCell::secondLeft - kSecond + k]);
            put(r.sendCell[k] + t, b.column[dualCell::sendLeft - kSecond + k]);
            put(r.mainCell[k] + t, b.column[dualCell::mainLeft - kSecond + k]);
        }
    }
}

}  // namespace

void gatherDualCells(const int32_t* const* rows, DualRuns& runs) {
    gatherDualCellsAvx2(rows, runs);
}

// The send cells come from gatherDualCells, which therefore has to run first for the same runs.
void runDualSendsBlock(const EffectSettings& settings, DualRuns& runs) {
    insertionSendsRun(settings, runs.sendCell, runs.length, runs.sends);
}

void insertionSendsBlock(const EffectSettings& settings, const int32_t* firstRow, const MixCells* rows, size_t at,
                         int n, uint64_t* sends) {
    alignas(32) Run cells[2];
    // Sample 0 comes from firstRow and sample t from rows[t - 1], so rows needs n - 1 entries and
    // n must be at least 1.
    cells[0][0] = firstRow[at];
    cells[1][0] = firstRow[at + 1];
    int t = 1;
    // Four rows' pairs of send cells at a time, their lefts and rights then set apart.
    for (; t + 4 <= n; t += 4) {
        __m128 pairs[2];
        for (int h = 0; h < 2; ++h) {
            const int32_t* first = rows[t - 1 + 2 * h].data() + at;
            const int32_t* second = rows[t + 2 * h].data() + at;
            // Each load takes the two neighbouring words at and at + 1, a left and a right, so
            // pairs[h] reads left, right, left, right for two successive rows. With n = 6 this
            // loop covers samples 1 to 4 and the next one sample 5.
            pairs[h] = _mm_castsi128_ps(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first)),
                                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second))));
        }
        _mm_storeu_ps(reinterpret_cast<float*>(cells[0] + t),
                      _mm_shuffle_ps(pairs[0], pairs[1], _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(reinterpret_cast<float*>(cells[1] + t),
                      _mm_shuffle_ps(pairs[0], pairs[1], _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; t < n; ++t) {
        cells[0][t] = rows[t - 1][at];
        cells[1][t] = rows[t - 1][at + 1];
    }
    // insertionSendsRun loads whole vectors from the cells, so the tail is cleared before the
    // call.
    std::fill(cells[0] + n, cells[0] + vectorLength(n), 0);
    std::fill(cells[1] + n, cells[1] + vectorLength(n), 0);
    insertionSendsRun(settings, cells, n, sends);
}

void insertionReturnsBlock(const EffectSettings& settings, uint64_t held, const uint64_t* returns, int n, int32_t* mono,
                           int32_t* left, int32_t* right) {
    alignas(32) uint64_t packed[kRunWords];
    // The returns are used one sample late: with n = 4 the run is held, returns[0], returns[1],
    // returns[2]. The last word, returns[n - 1], is not read here.
    packed[0] = held;
    std::copy_n(returns, n - 1, packed + 1);
    std::fill(packed + n, packed + vectorLength(n), 0);
    insertionReturnsRun(settings, packed, n, mono, left, right);
}

// Vector loops such as those in eqInputs and busesBlock read these runs up to the rounded length,
// so this belongs after the runs are filled and before those loops. A length of 10 clears words 10
// to 15; a multiple of eight clears nothing.
void BlockRuns::clearTails() {
    for (int t = length; t < vectorLength(length); ++t) {
        mono[t] = chorusSums[t] = delaySums[t] = 0;
        insertion[0][t] = insertion[1][t] = 0;
    }
}

void gatherCells(const int32_t* const* rows, BlockRuns& runs) {
    gatherCellsAvx2(rows, runs);
}

void runBusesBlock(const EffectSettings& settings, BlockRuns& runs) {
    busesBlock(settings, runs);
}

// One master ramp value applies to the whole run, so a ramp that moves within the run cannot be
// expressed here.
void runSecondsAndSendsBlock(const EffectSettings& settings, int32_t masterRamp, BlockRuns& runs) {
    secondsAndSendsBlock(settings, masterRamp, runs);
}

// This has to precede runOutputsBlock for the same run, since it fills eqRaw and decides eqJoins.
// When the EQs join, channels not marked in eqFeedForward still need their recursion between the
// two calls.
void prepareOutputsBlock(const std::array<OutputChannel, 2>& channels,
                         const std::array<OutputStageSettings, 2>& settings, BlockRuns& runs) {
    eqInputs(channels, settings, runs);
}

void runOutputsBlock(const std::array<OutputChannel, 2>& channels, const std::array<OutputStageSettings, 2>& settings,
                     int32_t masterRamp, BlockRuns& runs) {
    outputsBlock(channels, settings, masterRamp, runs);
}

}  // namespace gs88
