#pragma once
// The 2:3 resampler's filter for processors with AVX2: eight input pairs of one channel at a time. Plain
// pointers only: the kernel's translation unit is built for AVX2 and must not share inline code with the rest
// of the program.

#include <cstdint>

// `taps`: the three 32-tap branches (phase 0 first, tap 0 weighing the newest sample).
// `timeline`: the 31 samples before the first pair, oldest first, then the 2 x `pairs` input samples (at most
// 256). Each pair p gives its phase 0, 2 and 1 samples, saturated to 16 bits, at out[6p], out[6p + 2] and
// out[6p + 4], each the same sum in the same order as the four-lane filter makes it.
void sc55_resample_channel_avx2(const float* const (&taps)[3], const float* timeline, int32_t pairs, int16_t* out);
