/*
 * Turns log-magnitude PCM words into linear samples, one run of a partial at a time. For sample j
 * the phase is advanced by j + 1 steps, its address bits are confined by mask, base and ROM size,
 * and the word read there is added to the level to index level_amp. renderDual adds two such
 * streams; renderSingle blends two neighbouring words of one stream. The exported functions pick
 * the run length: a template argument of 16 or 32 fixes the loop count, while 0 takes it from the
 * caller.
 */
#include "synth/cm64/la/la_pcm_renderers.hpp"

#include <algorithm>

namespace {

// A word's magnitude at a level, as an index of the amplitude tables: 0 while the stream is cut or too quiet.
int32_t levelIndex(int32_t level, bool live, uint16_t word) {
    // Levels below 1 count as 1. With level 2 and magnitude 0x3FFF the sum is 0x4000 and gives
    // index 1; with level 1 it is 0x3FFF and gives 0.
    const int32_t index = std::max(level, 1) + (live ? word & 0x3FFF : 0) - 1;
    return index < 0x4000 ? 0 : index - 0x3FFF;
}

int32_t signOf(uint16_t word, uint32_t polarity) {
    return int32_t(((word >> 14) & 1) ^ polarity);
}

template <int FixedCount>
void renderDual(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* __restrict out) {
    // A fixed run ignores count, so out and both level arrays must hold that many entries.
    const int n = FixedCount != 0 ? FixedCount : std::min(count, kLaBlockSamples);
    const LaPcmParams w = params;  // not aliased by the output
    const LaTables& t = *bank.tables;
    const uint16_t* pcm = bank.pcm.data();
    const uint32_t pcmMask = uint32_t(bank.pcm_mask);
    for (int j = 0; j < n; ++j) {
        const uint32_t a = ((w.phase + uint32_t(j + 1) * w.step) >> 8) & 0x3FFFF;
        const uint16_t wordA = pcm[((a & w.mask_a) | w.base_a) & pcmMask];
        const uint16_t wordB = pcm[((a & w.mask_b) | w.base_b) & pcmMask];
        const int32_t indexA = levelIndex(w.levels_0[j], j < w.end_count, wordA);
        const int32_t indexB = levelIndex(w.levels_1[j], j < w.loop_count, wordB);
        const int32_t signA = signOf(wordA, w.polarity);
        const int32_t signB = indexB >= 2048 ? signOf(wordB, w.polarity) : 0;
        // The + 1 before halving makes the first stream symmetric: amplitude 5 gives 3 or -3, and
        // 0 gives 0 for either sign. The second stream has no such correction, so its sign is
        // dropped below index 2048; inverting an amplitude of 0 would give -1.
        out[j] = ((((-signA) ^ int32_t(t.level_amp[indexA])) + 1) >> 1) + ((-signB) ^ int32_t(t.level_amp[indexB]));
    }
}

template <int FixedCount>
void renderSingle(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* __restrict out) {
    const int n = FixedCount != 0 ? FixedCount : std::min(count, kLaBlockSamples);
    const LaPcmParams w = params;  // not aliased by the output
    const LaTables& t = *bank.tables;
    const uint16_t* pcm = bank.pcm.data();
    const uint32_t pcmMask = uint32_t(bank.pcm_mask);
    const uint32_t mask = w.mask_a & 0x3FFFF;
    for (int j = 0; j < n; ++j) {
        const uint32_t phase = w.phase + uint32_t(j + 1) * w.step;
        const uint16_t current = pcm[(((phase >> 8) & mask) | w.base_a) & pcmMask];
        // The increment comes before the mask, so the neighbour wraps within the masked range
        // instead of leaving it. It has its own cut, loop_count.
        const uint16_t next = pcm[((((phase >> 8) + 1) & mask) | w.base_a) & pcmMask];
        const int32_t indexCurrent = levelIndex(w.levels_0[j], j < w.end_count, current);
        const int32_t indexNext = levelIndex(w.levels_0[j], j < w.loop_count, next);
        const int32_t signCurrent = indexCurrent >= 2048 ? signOf(current, w.polarity) : 0;
        const int32_t signNext = indexNext >= 2048 ? signOf(next, w.polarity) : 0;
        // level_amp_half is level_amp shifted down by one: reading the one table keeps the working set small.
        const int32_t valueCurrent = (-signCurrent) ^ int32_t(t.level_amp[indexCurrent] >> 1);
        const int32_t valueNext = (-signNext) ^ int32_t(t.level_amp[indexNext] >> 1);
        // The exclusive or below gives 127 minus the weight: at weight 32 the next word counts
        // 32/128 and the current one 95/128.
        const int32_t weight = int32_t((phase >> 1) & 0x7F);
        out[j] = ((valueNext * weight) >> 7) + ((valueCurrent * (weight ^ 0x7F)) >> 7);
    }
}

}  // namespace

void la_pcm_render_dual_any(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out) {
    renderDual<0>(bank, params, count, out);
}
void la_pcm_render_single_any(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out) {
    renderSingle<0>(bank, params, count, out);
}
void la_pcm_render_dual_16(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out) {
    renderDual<16>(bank, params, count, out);
}
void la_pcm_render_single_16(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out) {
    renderSingle<16>(bank, params, count, out);
}
void la_pcm_render_dual_32(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out) {
    renderDual<32>(bank, params, count, out);
}
void la_pcm_render_single_32(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out) {
    renderSingle<32>(bank, params, count, out);
}
