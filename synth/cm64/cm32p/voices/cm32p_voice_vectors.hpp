#pragma once
// A voice's whole block on processors with AVX2 in its commonest state: a constant level, the source samples in
// one run short of the loop boundary, inside the wave space. Decoding and mixing in one pass, the same values as
// the run decoder and the flat mixer give.

#include <cstddef>
#include <cstdint>

#include "synth/cm64/cm32p/voices/cm32p_pcm_voice.hpp"

inline constexpr uint8_t kCm32pNoDecodeEnd = 0xFF;

// Renders a whole block of voice v, whose level (in 0 to 2^28) stays where it is, into `out`, a word every `stride`
// (1 or 32), and decodes its source samples into the scratch arrays; returns where the source sample the block
// ends on lies. Phase kCm32pNoDecodeEnd, with nothing written, when the processor lacks AVX2, the voice plays a
// preloaded loop, its samples cross the loop boundary or the bank's edge lies within sixteen bytes past them.
Cm32pDecodeEnd cm32p_render_steady_voice_vectors(Cm32pPcmGenerator& generator, int v, uint32_t* out, size_t stride);
