#pragma once
// PCM partials: the PCM ROM's log-magnitude words read at the partial's phase, either as two independent streams
// (the second added at full scale, the first halved) or as one stream interpolated between neighbouring words.
// Each form comes for runs of 16, of 32 and of any length; the three give identical output.

#include <cstdint>

#include "synth/cm64/la/la_synth.hpp"

struct LaPcmParams {
    uint32_t phase;  // 26 bits: bits 8-25 the sample address, bits 0-7 the fraction
    uint32_t step;
    uint32_t base_a;
    uint32_t mask_a;
    uint32_t base_b;
    uint32_t mask_b;
    uint32_t polarity;
    int32_t end_count;   // samples of the run before the end boundary
    int32_t loop_count;  // samples of the run before the second boundary
    const int32_t* levels_0;
    const int32_t* levels_1;
};

using LaPcmRenderer = void (*)(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out);

void la_pcm_render_dual_any(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out);
void la_pcm_render_single_any(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out);
void la_pcm_render_dual_16(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out);
void la_pcm_render_single_16(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out);
void la_pcm_render_dual_32(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out);
void la_pcm_render_single_32(const LaPartialBank& bank, const LaPcmParams& params, int count, int32_t* out);
