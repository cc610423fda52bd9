#include "synth/cm64/la/la_wave_vectors.hpp"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>

#include "synth/common/cpu_features.hpp"

namespace {

#define LA_AVX2 __attribute__((target("avx2")))

using Lanes = __m256i;

LA_AVX2 inline Lanes all(int32_t v) {
    return _mm256_set1_epi32(v);
}
LA_AVX2 inline Lanes add(Lanes a, Lanes b) {
    return _mm256_add_epi32(a, b);
}
LA_AVX2 inline Lanes sub(Lanes a, Lanes b) {
    return _mm256_sub_epi32(a, b);
}
LA_AVX2 inline Lanes bitAnd(Lanes a, Lanes b) {
    return _mm256_and_si256(a, b);
}
LA_AVX2 inline Lanes bitXor(Lanes a, Lanes b) {
    return _mm256_xor_si256(a, b);
}
LA_AVX2 inline Lanes maxZero(Lanes a) {
    return _mm256_max_epi32(a, _mm256_setzero_si256());
}
LA_AVX2 inline Lanes greater(Lanes a, Lanes b) {
    return _mm256_cmpgt_epi32(a, b);
}
// mask ? a : b, lane by lane. The float form: GCC turns the byte form into a select whose mask it then forms
// again with a byte compare wherever the mask comes from another block of the loop.
LA_AVX2 inline Lanes pick(Lanes mask, Lanes a, Lanes b) {
    return _mm256_castps_si256(
        _mm256_blendv_ps(_mm256_castsi256_ps(b), _mm256_castsi256_ps(a), _mm256_castsi256_ps(mask)));
}

// The run's parameters in lanes, formed once: the stores to out might alias the parameter record, which
// would otherwise have them read and broadcast again for every group.
struct RunLanes {
    Lanes threshold;
    Lanes slope_lo;
    Lanes slope_hi;
    Lanes res_decay;
    Lanes res_base;  // res_amount + 2 * 0x3FFF - 0xFFFC: the resonance level before its edge terms
    Lanes level_offset;
    Lanes polarity;  // 0 or -1: the sign bit as a mask
};

LA_AVX2 inline RunLanes runLanes(const LaFixedWave& w) {
    return {all(w.threshold),     all(w.slope_lo),     all(w.slope_hi), all(w.res_decay),
            all(w.res_amount + 2 * 0x3FFF - 0xFFFC), all(w.level_offset), all(-w.polarity)};
}

// The amplitude ramp's levels of a group: read from a row of levels.
struct RowLevels {
    const int32_t* levels;

    LA_AVX2 Lanes at(int i) const { return _mm256_loadu_si256(reinterpret_cast<const Lanes*>(levels + i)); }
    LA_AVX2 void advance() {}
};

// Or formed from a ramp that moves through the whole run, as la_block_level does.
struct RampLevels {
    Lanes value;
    Lanes stride;
    Lanes mask;
    Lanes or_bits;

    LA_AVX2 Lanes at(int) const { return _mm256_srli_epi32(_mm256_or_si256(bitAnd(value, mask), or_bits), 12); }
    LA_AVX2 void advance() { value = add(value, stride); }
};

// A ramp that has reached its target (count 0 or less) holds it.
LA_AVX2 inline RampLevels rampLevels(const LaRampBlock& r) {
    const bool held = r.count <= 0;
    const Lanes step = all(held ? 0 : r.step);
    return {add(all(int32_t(held ? r.target : r.value)),
                _mm256_mullo_epi32(step, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8))),
            _mm256_slli_epi32(step, 3), all(int32_t(r.mask)), all(int32_t(r.or_bits))};
}

// Eight entries of a table widened to 32 bits.
LA_AVX2 inline Lanes gather(const uint32_t* table, Lanes index) {
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), index, 4);
}

// Eight amplitudes of level_amp, from its mantissas and the octave shift.
LA_AVX2 inline Lanes levelAmpGathered(const LaTables& t, Lanes level) {
    const Lanes mantissa = gather(t.level_amp_mantissa.data(), bitAnd(level, all(1023)));
    return _mm256_srli_epi32(_mm256_sllv_epi32(mantissa, _mm256_srli_epi32(level, 10)), 14);
}

// The same, with one read when every lane holds the same level, as a steady envelope outside the edges gives;
// from the mantissas too, which the gathers keep in the cache.
LA_AVX2 inline Lanes levelAmp(const LaTables& t, Lanes level) {
    const Lanes first = _mm256_broadcastd_epi32(_mm256_castsi256_si128(level));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(level, first)) == -1) {
        const auto j = uint32_t(_mm256_cvtsi256_si32(level));
        return all(int32_t((t.level_amp_mantissa[j & 1023] << (j >> 10)) >> 14));
    }
    return levelAmpGathered(t, level);
}

// The edge segment's argument: the low and high slope applied to a phase distance.
LA_AVX2 inline Lanes sloped(const RunLanes& w, Lanes v) {
    return add(_mm256_srai_epi32(_mm256_mullo_epi32(w.slope_lo, v), 8),
               _mm256_srai_epi32(_mm256_mullo_epi32(w.slope_hi, v), 1));
}

// The resonance's decay since the last crossing.
LA_AVX2 inline Lanes resonanceDecay(const RunLanes& w, Lanes g, Lanes l, Lanes secMask) {
    const Lanes l5 = _mm256_srai_epi32(l, 5);
    // Far past the crossing nine bits of l5 count, near it thirteen: the rest fall outside the 0x3FFE mask.
    const Lanes kept = pick(greater(l, all(-0x40001)), all(0x1FFF), all(0x1FF));
    const Lanes sinceL = bitAnd(sub(_mm256_setzero_si256(), _mm256_slli_epi32(bitAnd(l5, kept), 1)), all(0x3FFE));
    const Lanes sinceG = _mm256_slli_epi32(_mm256_srai_epi32(g, 5), 1);
    // The second half decays one step faster: secMask is -1 there.
    const Lanes since = _mm256_mullo_epi32(pick(secMask, sinceL, sinceG), sub(w.res_decay, secMask));
    // Past 0x3FFF the decay wraps in ten bits.
    const Lanes quarter = _mm256_srai_epi32(since, 2);
    return pick(greater(all(0xFFFF), since), sub(all(0x3FFF), quarter), _mm256_andnot_si256(quarter, all(0x3FF)));
}

// The resonance level's excess over 0xFFFC is looked up in level_amp, which is 0 up to 2047.
constexpr int32_t kSilentLevel = 2047;

// An edge's share of the resonance level: 0x3FFF less the edge term of the one-sample form.
LA_AVX2 inline Lanes resonanceEdgeCut(Lanes open, Lanes logs, Lanes shut) {
    return pick(open, _mm256_or_si256(_mm256_slli_epi32(logs, 1), all(1)), shut);
}

// The resonance term of the one-sample form, added to the pulse. top is its level with both edge terms at their
// most, which decides whether it can sound in any lane.
LA_AVX2 inline Lanes resonance(const LaTables& t, Lanes g, Lanes l, Lanes ag, Lanes al, Lanes secMask, Lanes wg,
                               Lanes wl, Lanes top, Lanes signs) {
    const Lanes cut = add(resonanceEdgeCut(wg, ag, _mm256_andnot_si256(secMask, ag)),
                          resonanceEdgeCut(wl, al, bitAnd(secMask, al)));
    // The level's excess over 0xFFFC, else 0.
    const Lanes lr = maxZero(sub(top, cut));
    const Lanes x = pick(secMask, l, g);
    // The sign (bit 11 of x) is forced to 0 where the amplitude is 0, so the term is 0, not -1.
    const Lanes sign = bitXor(signs, _mm256_srai_epi32(_mm256_slli_epi32(x, 20), 31));
    return bitXor(bitAnd(greater(lr, all(kSilentLevel)), sign), levelAmpGathered(t, lr));
}

// The half-sine attenuations of the two edge segments.
struct EdgeLogs {
    Lanes ag;
    Lanes al;
};

LA_AVX2 inline Lanes edgeLog(const LaTables& t, Lanes x) {
    return gather(t.half_sine_log_wide.data(), bitAnd(_mm256_srai_epi32(x, 1), all(1023)));
}

LA_AVX2 inline EdgeLogs edgeLogs(const LaTables& t, Lanes g, Lanes l) {
    return {edgeLog(t, g), edgeLog(t, l)};
}

// With both windows shut in every lane the resonance reads one attenuation per lane: the first edge's before
// the crossing, the second's after it.
LA_AVX2 inline EdgeLogs shutEdgeLogs(const LaTables& t, Lanes g, Lanes l, Lanes secMask) {
    const Lanes x = edgeLog(t, pick(secMask, l, g));
    return {x, x};
}

// The table reads are the cost here, so those whose results cannot matter are skipped: the edge attenuations
// while both windows are shut in every lane (unless the resonance needs them), the resonance while it stays
// below its audible floor in every lane. phi holds the phases of samples i to i + 7, one step past each. Signs
// travel as masks (0 or -1) in place of the one-sample form's bits.
template <int Type>
LA_AVX2 inline void eightSamples(const LaTables& t, const RunLanes& w, int i, Lanes phi, Lanes amp, int32_t* out) {
    constexpr bool kResonance = (Type & kLaWaveResonance) != 0;
    constexpr bool kCosine = (Type & kLaWaveCosine) != 0;
    const Lanes zero = _mm256_setzero_si256();
    // Bits 3 to 18 of the phase: p unsigned, s signed from bit 6.
    const Lanes high = _mm256_slli_epi32(phi, 13);
    const Lanes p = _mm256_srli_epi32(high, 16);
    const Lanes s = _mm256_srai_epi32(high, 19);
    const Lanes threshold = w.threshold;
    const Lanes g = sloped(w, s);
    const Lanes l = sloped(w, _mm256_srai_epi32(sub(threshold, p), 3));
    const Lanes secMask = greater(p, threshold);
    // A window is open where its argument lies in 0..1023, or in -1024..-1 in the second half: where its bits
    // from 10 up equal secMask.
    const Lanes wg = _mm256_cmpeq_epi32(_mm256_srai_epi32(g, 10), secMask);
    const Lanes wl = _mm256_cmpeq_epi32(_mm256_srai_epi32(l, 10), secMask);
    const Lanes open = _mm256_or_si256(wg, wl);
    const bool anyOpen = !_mm256_testz_si256(open, open);

    Lanes b = maxZero(add(amp, w.level_offset));
    Lanes signs = w.polarity;
    if constexpr (kCosine) {
        const Lanes cosine =
            gather(t.half_sine_log_wide.data(), bitXor(bitAnd(_mm256_srli_epi32(phi, 8), all(1023)), all(512)));
        b = maxZero(sub(b, cosine));
        // Bit 14 of p against bit 15, as a mask.
        signs = bitXor(signs, _mm256_srai_epi32(_mm256_slli_epi32(bitXor(p, _mm256_slli_epi32(p, 1)), 16), 31));
    }
    Lanes top = zero;
    bool resonant = false;
    if constexpr (kResonance) {
        top = add(add(b, w.res_base), resonanceDecay(w, g, l, secMask));
        const Lanes loud = greater(top, all(kSilentLevel));
        resonant = !_mm256_testz_si256(loud, loud);
    }
    EdgeLogs logs{zero, zero};
    if (anyOpen) {
        logs = edgeLogs(t, g, l);
    } else if (resonant) {
        logs = shutEdgeLogs(t, g, l, secMask);
    }
    // With both windows open the attenuations combine bitwise, as the chip does.
    const Lanes edge = bitAnd(open, bitAnd(pick(wg, logs.ag, all(8191)), pick(wl, logs.al, all(8191))));
    const Lanes level = maxZero(sub(b, edge));
    const Lanes sm = bitXor(signs, secMask);
    Lanes result = _mm256_srai_epi32(sub(bitXor(sm, levelAmp(t, level)), all(-1)), 1);
    if (resonant) result = add(result, resonance(t, g, l, logs.ag, logs.al, secMask, wg, wl, top, signs));
    _mm256_storeu_si256(reinterpret_cast<Lanes*>(out + i), result);
}

template <int Type, typename Levels>
LA_AVX2 void fixedRun(const LaTables& t, const LaFixedWave& w, Levels amp, int n, int32_t* out) {
    const Lanes step = all(int32_t(w.phase_step));
    Lanes phi = add(all(w.phase), _mm256_mullo_epi32(step, _mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8)));
    const Lanes stride = _mm256_slli_epi32(step, 3);
    const RunLanes lanes = runLanes(w);
    for (int i = 0; i < n; i += 8) {
        eightSamples<Type>(t, lanes, i, phi, amp.at(i), out);
        phi = add(phi, stride);
        amp.advance();
    }
}

template <int Type>
LA_AVX2 void rowRun(const LaTables& t, const LaFixedWave& w, const int32_t* levels, int n, int32_t* out) {
    fixedRun<Type>(t, w, RowLevels{levels}, n, out);
}

// Returns true, so that the entry below can end in the call.
template <int Type>
LA_AVX2 bool rampRun(const LaTables& t, const LaFixedWave& w, const LaRampBlock& ramp, int n, int32_t* out) {
    fixedRun<Type>(t, w, rampLevels(ramp), n, out);
    return true;
}

using RowRun = void (*)(const LaTables&, const LaFixedWave&, const int32_t*, int, int32_t*);
using RampRun = bool (*)(const LaTables&, const LaFixedWave&, const LaRampBlock&, int, int32_t*);

// The unswept types 0, 2, 4 and 6 by type / 2.
constexpr std::array<RowRun, 4> kRowRuns = {rowRun<0>, rowRun<2>, rowRun<4>, rowRun<6>};
constexpr std::array<RampRun, 4> kRampRuns = {rampRun<0>, rampRun<2>, rampRun<4>, rampRun<6>};

bool runs(int type, int n) {
    return (type & kLaWaveSwept) == 0 && type >= 0 && type <= 7 && n % 8 == 0 && synth::hasAvx2();
}

}  // namespace

bool la_wave_fixed_vectors(const LaTables& t, const LaWaveParams& w, int type, int n, int32_t* out) {
    if (!runs(type, n)) return false;
    const LaFixedWave wave{w.phase,    w.phase_step, w.polarity,   w.res_decay,   w.threshold,
                           w.slope_lo, w.slope_hi,   w.res_amount, w.level_offset};
    kRowRuns[size_t(type >> 1)](t, wave, w.amp_ramp, n, out);
    return true;
}

bool la_wave_fixed_ramp_vectors(const LaTables& t, const LaFixedWave& w, const LaRampBlock& amp, int type, int n,
                                int32_t* out) {
    if (!runs(type, n)) return false;
    return kRampRuns[size_t(type >> 1)](t, w, amp, n, out);
}

#else

bool la_wave_fixed_vectors(const LaTables&, const LaWaveParams&, int, int, int32_t*) {
    return false;
}

bool la_wave_fixed_ramp_vectors(const LaTables&, const LaFixedWave&, const LaRampBlock&, int, int, int32_t*) {
    return false;
}

#endif
