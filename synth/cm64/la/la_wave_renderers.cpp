/*
 * Renders runs of pulse-wave samples by adding attenuations in the log domain before looking up
 * amplitudes. A public render call picks a named function from a table by type, each being an
 * instance of renderWave. That prepares one shape for the whole run or, for swept types, one per
 * sample, and waveSample turns shape and phase into output. The phase is read from the parameters
 * and not written back, so the caller must advance it between runs.
 */
#include "synth/cm64/la/la_wave_renderers.hpp"

#include <algorithm>
#include <array>

#include "synth/cm64/la/la_wave_vectors.hpp"

namespace {

constexpr int kMaxRun = kLaBlockSamples;

struct WaveShape {
    int32_t threshold;
    int32_t slope_lo;
    int32_t slope_hi;
    int32_t res_amount;
    int32_t level_offset;
};

// The five wave parameters of a swept sample, from the cutoff and pulse-width bytes, the group values of sample k
// and the cutoff ramp of sample i.
WaveShape sweptShape(const LaTables& t, const LaWaveParams& w, int k, int i) {
    int32_t f = int32_t(64 * w.cutoff_byte) + w.group_cutoff[k];
    // Removes a bias of 8192 and limits the result to 0..0x3FFF before the ramp is added.
    f = f >= 0x6000 ? 0x3FFF : (f < 8192 ? 0 : f - 8192);
    f += w.cutoff_ramp[i];
    // Cutoff acts in two ranges: below 8192 m stays 0 and the level falls by 2 per unit, while
    // above it the level term is constant and m steepens the edges. At f = 4096 the level is 8190
    // lower than at 8191, about eight octaves.
    const int32_t m = f >= 15360 ? 7167 : (f < 8192 ? 0 : f - 8192);
    int32_t pw = int32_t(64 * w.pw_byte) + w.group_pw[k];
    pw = pw > 0x5FFF ? 4095 : (pw < 8192 ? 0 : (pw - 8192) >> 2);
    const uint32_t y = t.slope[m];
    const int32_t levelBase = w.level_sel < 0 ? int32_t(w.group_level[k]) : w.level_sel;
    // Taking min(pw, m) lets the cutoff limit the pulse width: at m = 0 the threshold is 32760,
    // about half of the 65536 positions, whatever pw is. The slope stays below 2^18, so the two
    // 7-bit fields keep all but its lowest four bits. Resonance loses 8191 at m = 0 and nothing
    // from m = 1022 up.
    return {t.pw_threshold[std::min(pw, m)], int32_t((y >> 4) & 0x7F), int32_t((y >> 11) & 0x7F),
            std::max(w.res_base - int32_t(t.sine_log[std::min(m >> 1, 511)]), 0),
            levelBase + 2 * std::min(f, 8191) - 32766};
}

// Per-sample shapes of a swept run; with the run flag one shape per stretch of equal cutoff ramp values, the
// group values of the first sample standing for the whole run.
void sweptShapes(const LaTables& t, const LaWaveParams& w, int count, WaveShape* shapes) {
    if (w.run_flag != 1) {
        for (int i = 0; i < count; ++i) shapes[i] = sweptShape(t, w, i, i);
        return;
    }
    // Ramp values 5, 5, 7 need two shapes. The do loop takes at least one sample, so i advances on
    // each round.
    for (int i = 0; i < count;) {
        const WaveShape shape = sweptShape(t, w, 0, i);
        const int32_t first = w.cutoff_ramp[i];
        do {
            shapes[i++] = shape;
        } while (i < count && w.cutoff_ramp[i] == first);
    }
}

// Measures signed, slope-scaled distances to the two crossings: g from the cycle start, l from the
// threshold. With slope_hi 1, slope_lo 0 and threshold 32760, p = 16384 gives g = 1024 and l =
// 1023, so the two edges meet there and the pulse becomes a sine.
template <int Type>
inline int32_t waveSample(const LaTables& t, const LaWaveParams& w, const WaveShape& sh, int i) {
    constexpr bool kResonance = (Type & kLaWaveResonance) != 0;
    constexpr bool kCosine = (Type & kLaWaveCosine) != 0;
    // The phase is advanced before use, so sample 0 lies one step past w.phase.
    const uint32_t phi = uint32_t(w.phase) + w.phase_step * uint32_t(i + 1);
    const int32_t p = int32_t((phi >> 3) & 0xFFFF);
    // Sign-extends the 19-bit cycle position and drops six bits, giving -4096..4095 on the same
    // scale as h.
    const int32_t s = int32_t(phi << 13) >> 19;
    const int32_t g = ((sh.slope_lo * s) >> 8) + ((sh.slope_hi * s) >> 1);
    const int32_t h = (sh.threshold - p) >> 3;
    const int32_t l = ((sh.slope_lo * h) >> 8) + ((sh.slope_hi * h) >> 1);
    const int32_t ag = t.half_sine_log[(g >> 1) & 1023];
    const int32_t al = t.half_sine_log[(l >> 1) & 1023];
    const int32_t sec = p > sh.threshold ? 1 : 0;
    // The unsigned compare tests both ends at once: g must lie in 0..1023 up to the threshold and
    // in -1024..-1 after it.
    const bool wg = uint32_t(g + 1024 * sec) < 1024;
    const bool wl = uint32_t(l + 1024 * sec) < 1024;

    int32_t b = std::max(w.amp_ramp[i] + sh.level_offset, 0);
    int32_t sc = 0;
    if constexpr (kCosine) {
        // XOR with 512 shifts the half-sine by a quarter turn into a cosine magnitude; sc carries
        // the sign, 1 in the second and third quarters of the cycle.
        b = std::max(b - int32_t(t.half_sine_log[((phi >> 8) & 1023) ^ 512]), 0);
        sc = ((p >> 14) ^ (p >> 15)) & 1;
    }
    // With both windows open the attenuations combine bitwise, as the chip does.
    const int32_t edge = (wg || wl) ? ((wg ? ag : 8191) & (wl ? al : 8191)) : 0;
    // Within edge, a closed window counts as 8191, all thirteen bits set, which leaves the other
    // window's value unchanged in the AND.
    const int32_t level = std::max(b - edge, 0);
    const int32_t sm = w.polarity ^ sc ^ sec;
    // Halves the amplitude, rounding away from zero for both signs: 5 gives 3 or -3.
    const int32_t pulse = (((-sm) ^ int32_t(t.level_amp[level])) + 1) >> 1;
    if constexpr (!kResonance) {
        return pulse;
    } else {
        int32_t since = 0;
        if (sec == 0) {
            since = (g >> 4) & ~1;
        } else {
            since = l >= -0x40000 ? (-2 * (l >> 5)) & 0x3FFE : (-2 * ((l >> 5) & 0x1FF)) & 0x3FFE;
        }
        // The factor is one larger after the threshold, so the ring dies faster there: with
        // res_decay 4 a distance of 100 becomes 400 before and 500 after, taking 100 or 125 off
        // the decay term.
        since *= w.res_decay + sec;
        // Past 0x3FFF the decay wraps in ten bits.
        const int32_t decay = since <= 0xFFFE ? 0x3FFF - (since >> 2) : ((~since) >> 2) & 0x3FF;
        // 0x3FFF stands for no attenuation, and an open window counts its sine twice, which
        // squares it. With tg, tl and decay all at 0x3FFF, subtracting 0xFFFC leaves b +
        // res_amount - 16383.
        const int32_t tg = wg ? 16382 - 2 * ag : (sec ? 0x3FFF : 0x3FFF - ag);
        const int32_t tl = wl ? 16382 - 2 * al : (sec ? 0x3FFF - al : 0x3FFF);
        const int32_t r = b + sh.res_amount + tg + tl + decay;
        const int32_t lr = r >= 0xFFFD ? r - 0xFFFC : 0;
        // The ring's sign flips every 2048 units of x, one pass through half_sine_log.
        const int32_t x = sec ? l : g;
        // level_amp is 0 up to 2047: the sign is forced to 0 there so the term is 0, not -1.
        const int32_t sr = lr > 2047 ? ((w.polarity ^ sc ^ (x >> 11)) & 1) : 0;
        return ((-sr) ^ int32_t(t.level_amp[lr])) + pulse;
    }
}

// Count is a constant for the 16- and 32-sample forms (the loops unroll) and 0 for the any-length form.
template <int Type, int FixedCount>
void renderWave(const LaPartialBank& bank, const LaWaveParams& params, int count, int32_t* __restrict out) {
    // The fixed forms ignore count, so the ramps and out must hold all 16 or 32 samples.
    const int n = FixedCount != 0 ? FixedCount : std::min(count, kMaxRun);
    if (n < 1) return;
    const LaTables& t = *bank.tables;
    // A local copy: the output cannot alias it, so the loop keeps the fields in registers.
    const LaWaveParams w = params;
    if constexpr ((Type & kLaWaveSwept) != 0) {
        std::array<WaveShape, kMaxRun> shapes;
        sweptShapes(t, w, n, shapes.data());
        for (int i = 0; i < n; ++i) out[i] = waveSample<Type>(t, w, shapes[i], i);
    } else {
        if constexpr (FixedCount != 0) {
            // A true return ends the run here; otherwise the scalar loop below renders it.
            if (la_wave_fixed_vectors(t, w, Type, n, out)) return;
        }
        const WaveShape shape{w.threshold, w.slope_lo, w.slope_hi, w.res_amount, w.level_offset};
        for (int i = 0; i < n; ++i) out[i] = waveSample<Type>(t, w, shape, i);
    }
}

}  // namespace

// Disregards run_flag, so each sample uses its own group values, and writes at most kMaxRun
// entries to each array.
void la_wave_sweep_params(const LaPartialBank& bank, const LaWaveParams& params, int count, int32_t* threshold,
                          int32_t* slope_lo, int32_t* slope_hi, int32_t* res_amount, int32_t* level_offset) {
    const int n = std::min(count, kMaxRun);
    for (int i = 0; i < n; ++i) {
        const WaveShape shape = sweptShape(*bank.tables, params, i, i);
        threshold[i] = shape.threshold;
        slope_lo[i] = shape.slope_lo;
        slope_hi[i] = shape.slope_hi;
        res_amount[i] = shape.res_amount;
        level_offset[i] = shape.level_offset;
    }
}

#define LA_WAVE_FAMILY(name, type)                                                                  \
    void la_wave_##name##_16(const LaPartialBank& b, const LaWaveParams& w, int n, int32_t* out) {  \
        renderWave<type, 16>(b, w, n, out);                                                         \
    }                                                                                               \
    void la_wave_##name##_32(const LaPartialBank& b, const LaWaveParams& w, int n, int32_t* out) {  \
        renderWave<type, 32>(b, w, n, out);                                                         \
    }                                                                                               \
    void la_wave_##name##_any(const LaPartialBank& b, const LaWaveParams& w, int n, int32_t* out) { \
        renderWave<type, 0>(b, w, n, out);                                                          \
    }

// The number must be the sum of the type bits in the name: cospulse_swept is cosine 4 plus swept
// 1.
LA_WAVE_FAMILY(pulse, 0)
LA_WAVE_FAMILY(pulse_swept, 1)
LA_WAVE_FAMILY(pulse_res, 2)
LA_WAVE_FAMILY(pulse_res_swept, 3)
LA_WAVE_FAMILY(cospulse, 4)
LA_WAVE_FAMILY(cospulse_swept, 5)
LA_WAVE_FAMILY(cospulse_res, 6)
LA_WAVE_FAMILY(cospulse_res_swept, 7)

#undef LA_WAVE_FAMILY

namespace {

// Indexed by type, so the entries of all three tables must stay in the order of the type numbers.
constexpr std::array<LaWaveRenderer, 8> kWave16 = {
    la_wave_pulse_16,    la_wave_pulse_swept_16,    la_wave_pulse_res_16,    la_wave_pulse_res_swept_16,
    la_wave_cospulse_16, la_wave_cospulse_swept_16, la_wave_cospulse_res_16, la_wave_cospulse_res_swept_16,
};
constexpr std::array<LaWaveRenderer, 8> kWave32 = {
    la_wave_pulse_32,    la_wave_pulse_swept_32,    la_wave_pulse_res_32,    la_wave_pulse_res_swept_32,
    la_wave_cospulse_32, la_wave_cospulse_swept_32, la_wave_cospulse_res_32, la_wave_cospulse_res_swept_32,
};
constexpr std::array<LaWaveRenderer, 8> kWaveAny = {
    la_wave_pulse_any,    la_wave_pulse_swept_any,    la_wave_pulse_res_any,    la_wave_pulse_res_swept_any,
    la_wave_cospulse_any, la_wave_cospulse_swept_any, la_wave_cospulse_res_any, la_wave_cospulse_res_swept_any,
};

// Negative types become 0, the plain pulse, which keeps the index within the eight entries.
int typeIndex(int type) {
    return std::clamp(type, 0, 7);
}

}  // namespace

void la_wave_render_16(const LaPartialBank& bank, int type, const LaWaveParams& params, int count, int32_t* out) {
    kWave16[typeIndex(type)](bank, params, count, out);
}
void la_wave_render_32(const LaPartialBank& bank, int type, const LaWaveParams& params, int count, int32_t* out) {
    kWave32[typeIndex(type)](bank, params, count, out);
}
void la_wave_render_any(const LaPartialBank& bank, int type, const LaWaveParams& params, int count, int32_t* out) {
    kWaveAny[typeIndex(type)](bank, params, count, out);
}
