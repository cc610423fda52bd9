#pragma once
// The interpolating mixers eight samples at a time, on processors with AVX2: the same integer steps
// as the one-sample form, so the output is identical. The value and the three deltas each sample reads come from
// windows of up to 32 source samples from the group's first (the deltas' one, two and three entries on), by
// permutes of as many rows of eight as the group's span needs; the weights by one gather of a packed table.

#include <cstdint>

#include "synth/cm64/cm32p/voices/cm32p_pcm_voice.hpp"

// Mixes the run's whole groups of eight samples at `level` and returns how many samples it wrote: 0 when the
// processor lacks AVX2 or the level lies outside 0 to 2^28, where the products would leave 32 bits. The delta and
// value arrays hold 34 entries past each group's first source sample, as the generator's scratch arrays do.
int cm32p_mix_flat_vectors(const Cm32pMixRun& run, int64_t level);

// The ramps of cm32p_mix_voice_ramp and cm32p_mix_voice_ramp_clamped the same way, where every level they reach
// lies in 0 to 2^28 and the step's products over the run stay in 32 bits; else 0.
int cm32p_mix_ramp_vectors(const Cm32pMixRun& run, int64_t level, int64_t step);
int cm32p_mix_ramp_clamped_vectors(const Cm32pMixRun& run, int64_t level, int64_t step, int64_t up, int64_t down);
