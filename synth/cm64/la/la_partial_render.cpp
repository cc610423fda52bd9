#include "synth/cm64/la/la_partial_render.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <array>

#include "synth/cm64/la/la_fixed_shape.hpp"
#include "synth/cm64/la/la_partial_events.hpp"
#include "synth/cm64/la/la_pcm_renderers.hpp"
#include "synth/cm64/la/la_wave_renderers.hpp"
#include "synth/cm64/la/la_wave_vectors.hpp"

namespace {

constexpr std::array<int32_t, 8> kResonanceDecay = {127, 64, 48, 32, 20, 12, 8, 4};

constexpr std::array<LaPcmRenderer, 6> kPcmRenderers = {
    la_pcm_render_dual_any,  la_pcm_render_single_any, la_pcm_render_dual_16,
    la_pcm_render_single_16, la_pcm_render_dual_32,    la_pcm_render_single_32,
};

using WaveDispatch = void (*)(const LaPartialBank&, int, const LaWaveParams&, int, int32_t*);

WaveDispatch waveDispatchFor(int n) {
    return n == 32 ? la_wave_render_32 : (n == 16 ? la_wave_render_16 : la_wave_render_any);
}

int lengthIndex(int n) {
    return n == 32 ? 4 : (n == 16 ? 2 : 0);
}

struct Phase {
    uint32_t phase;
    uint32_t step;
};

Phase phaseAtClock(const LaPartialBank& bank, int p) {
    if (!la_partial_active(bank, p)) return {0, 0};
    return {la_partial_phase(bank, p), bank.phase_step[p]};
}

// la_block_level of samples 0 to n - 1, four at a time into out's 32 places: a running sum while the ramp
// moves, the target after. A ramp that holds or moves through the whole block needs no choice per sample.
[[gnu::always_inline]] inline void rampLevels(const LaRampBlock& ramp, int n, int32_t* out) {
    const __m128i held = _mm_set1_epi32(int32_t(((ramp.target & ramp.mask) | ramp.or_bits) >> 12));
    const uint32_t step = uint32_t(ramp.step);
    const uint32_t v0 = ramp.value;
    if (ramp.count <= 0 || (step == 0 && ramp.count >= n)) {
        const __m128i level = ramp.count <= 0 ? held : _mm_set1_epi32(int32_t(((v0 & ramp.mask) | ramp.or_bits) >> 12));
        for (int j = 0; j < n; j += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), level);
        return;
    }
    __m128i v =
        _mm_setr_epi32(int32_t(v0 + step), int32_t(v0 + 2 * step), int32_t(v0 + 3 * step), int32_t(v0 + 4 * step));
    const __m128i stride = _mm_set1_epi32(int32_t(4 * step));
    const __m128i mask = _mm_set1_epi32(int32_t(ramp.mask));
    const __m128i orBits = _mm_set1_epi32(int32_t(ramp.or_bits));
    if (ramp.count >= n) {
        for (int j = 0; j < n; j += 4) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                             _mm_srli_epi32(_mm_or_si128(_mm_and_si128(v, mask), orBits), 12));
            v = _mm_add_epi32(v, stride);
        }
        return;
    }
    const __m128i count = _mm_set1_epi32(ramp.count);
    __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    for (int j = 0; j < n; j += 4) {
        const __m128i moving = _mm_cmpgt_epi32(count, index);
        const __m128i level = _mm_srli_epi32(_mm_or_si128(_mm_and_si128(v, mask), orBits), 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                         _mm_or_si128(_mm_and_si128(moving, level), _mm_andnot_si128(moving, held)));
        v = _mm_add_epi32(v, stride);
        index = _mm_add_epi32(index, _mm_set1_epi32(4));
    }
}

// Samples of the block before a boundary; the whole block when the boundary is disabled or absent.
int32_t boundaryCount(const LaPartialBank& bank, int p, bool disabled, uint8_t passed, uint64_t time, int n) {
    const uint64_t t = bank.clock;
    if (!la_partial_active(bank, p) || disabled) return n;
    if (passed || time < t) return 0;
    if (time == kLaNever) return n;
    return int32_t(std::min<uint64_t>(time - t, uint64_t(n)));
}

void renderPcm(const LaPartialBank& bank, int p, int n, const Phase& ph, const int32_t* lvl0, const int32_t* lvl1,
               int32_t* out) {
    const uint8_t wave = bank.wave[p];
    const uint8_t shape = bank.shape[p];
    const bool oneStream = (wave & 0x40) != 0;
    const uint32_t l1 = (shape >> 4) & 7;
    const uint32_t l2 = shape & 7;
    // A wave of 2^(11+L) samples starts at a multiple of its length; bit 7 of the address byte is address bit 18.
    auto base = [](uint8_t level, uint32_t l) { return (uint32_t(level) & ((0x7Fu << l) | 0x80u)) << 11; };
    auto mask = [](uint32_t l) { return ((0x3F800u << l) & 0x3F800u) ^ 0x3FFFFu; };
    LaPcmParams params{};
    params.phase = ph.phase;
    params.step = ph.step;
    params.base_a = base(bank.level_a[p], l1);
    params.mask_a = mask(l1);
    params.base_b = base(bank.level_b[p], l2);
    params.mask_b = mask(l2);
    params.polarity = uint32_t(p >> 2) & 1;
    params.end_count = boundaryCount(bank, p, (shape & 0x80) != 0, bank.end_passed[p], bank.end_time[p], n);
    const bool secondDisabled = oneStream ? (shape & 0x80) != 0 : (shape & 0x08) != 0;
    params.loop_count = boundaryCount(bank, p, secondDisabled, bank.loop_passed[p], bank.loop_time[p], n);
    params.levels_0 = lvl0;
    params.levels_1 = lvl1;
    kPcmRenderers[size_t(lengthIndex(n) + (oneStream ? 1 : 0))](bank, params, n, out);
}

int waveType(const LaPartialBank& bank, int p) {
    const LaPartialBlock& block = bank.block[p];
    return block.swept + 2 * block.resonant + ((bank.wave[p] & 0x40) ? 4 : 0);
}

void renderSynth(const LaPartialBank& bank, int p, int n, const Phase& ph, const int32_t* lvl0, const int32_t* lvl1,
                 int32_t* out) {
    const uint8_t shape = bank.shape[p];
    const LaPartialBlock& block = bank.block[p];
    const LaGroupTrack& track = bank.track[p >> 3];
    LaWaveParams w{};
    w.phase = int32_t(ph.phase);
    w.phase_step = ph.step;
    w.polarity = (p >> 2) & 1;
    w.res_decay = kResonanceDecay[shape >> 5];
    w.cutoff_byte = bank.level_a[p];
    w.pw_byte = bank.level_b[p];
    w.res_base = la_resonance_base(shape);
    w.level_sel = la_is_ring_partner(bank, p) ? 0x3FFE : -1;
    w.group_pw = track.values[0];
    w.group_cutoff = track.values[1];
    w.group_level = track.values[2];
    w.amp_ramp = lvl1;
    if (block.swept) {
        w.cutoff_ramp = lvl0;
        int changes = 0;
        for (int j = 1; j < n; ++j) changes += lvl0[j] != lvl0[j - 1];
        w.run_flag = uint8_t(la_partial_active(bank, p) && track.filled && 2 * (1 + changes) <= n);
    } else {
        const LaFixedWave& f = block.fixed;
        w.threshold = f.threshold;
        w.slope_lo = f.slope_lo;
        w.slope_hi = f.slope_hi;
        w.res_amount = f.res_amount;
        w.level_offset = f.level_offset;
    }
    const int type = waveType(bank, p);
    // An unswept run of whole groups goes straight to the vector renderer where the processor has one.
    if (!block.swept && la_wave_fixed_vectors(*bank.tables, w, type, n, out)) return;
    waveDispatchFor(n)(bank, type, w, n, out);
}

// An unswept synth wave whose amplitude ramp moves or holds through the whole block: the vector renderer forms
// the amplitude levels itself. False where it cannot (a ramp that ends inside the block, a processor without
// the vectors), with nothing written.
bool renderFixedSynth(const LaPartialBank& bank, int p, int n, int32_t* out) {
    const LaPartialBlock& block = bank.block[p];
    const LaRampBlock& amp = block.ramp[1];
    if (amp.count > 0 && amp.count < n) return false;
    return la_wave_fixed_ramp_vectors(*bank.tables, block.fixed, amp, waveType(bank, p), n, out);
}

}  // namespace

void la_render_partial(const LaPartialBank& bank, int p, int n, int32_t* out) {
    n = std::clamp(n, 0, kLaBlockSamples);
    if (n == 0) return;
    const LaPartialBlock& block = bank.block[p];
    const bool pcm = (bank.wave[p] & 0x80) != 0;
    if (!pcm && !block.swept && renderFixedSynth(bank, p, n, out)) return;
    const Phase ph = phaseAtClock(bank, p);
    int32_t lvl0[kLaBlockSamples];
    int32_t lvl1[kLaBlockSamples];
    rampLevels(block.ramp[1], n, lvl1);
    // An unswept synth wave reads its cutoff ramp at the first sample only.
    if (pcm || block.swept) {
        rampLevels(block.ramp[0], n, lvl0);
    } else {
        lvl0[0] = int32_t(block.first_cutoff);
    }
    if (pcm) {
        renderPcm(bank, p, n, ph, lvl0, lvl1, out);
    } else {
        renderSynth(bank, p, n, ph, lvl0, lvl1, out);
    }
}
