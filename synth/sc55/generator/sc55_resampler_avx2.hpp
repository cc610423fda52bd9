#pragma once
// The 2:3 resampler's filter for processors with AVX2: eight input pairs of each channel at a time. Plain
// pointers only: the kernel's translation unit is built for AVX2 and must not share inline code with the rest
// of the program.

#include <cstdint>

// `taps`: the three 32-tap branches (phase 0 first, tap 0 weighing the newest sample).
// `history`: the rings of the last 32 samples of the left and the right channel, `newest` the ring position of
// the newest; `input`: the left and the right run of 2 x `pairs` samples (at most 256) that follow them.
// Each pair p gives three interleaved stereo frames, its phase 0, 2 and 1 samples, saturated to 16 bits, at
// out[6p], out[6p + 2] and out[6p + 4] (left) and one place further (right), each the same sum in the same
// order as the four-lane filter makes it.
void sc55_resample_stereo_avx2(const float* const (&taps)[3], const float* const (&history)[2], int32_t newest,
                               const float* const (&input)[2], int32_t pairs, int16_t* out);
