#pragma once
// Eight voices laid side by side for the AVX2 voice kernel. Plain arrays only: the kernel's translation
// unit is built for AVX2 and must not share inline code with the rest of the program.

#include <cstdint>

inline constexpr int kSc55Lanes = 8;

struct Sc55RampLanes {
    int32_t current[kSc55Lanes];
    int32_t target[kSc55Lanes];
    int32_t step[kSc55Lanes];
    int32_t shift[kSc55Lanes];  // already masked to 0..15
    int32_t tick_mask[kSc55Lanes];
    int32_t linear[kSc55Lanes];  // all ones = linear, 0 = exponential
};

struct Sc55VoiceLanes {
    const uint32_t* wave[kSc55Lanes];
    // A lane without address bits (mask 0) reads its one word at every address: that word, in fixed_word.
    int32_t fixed_word[kSc55Lanes];
    // The bank the gathers are relative to. When every banked lane lies within 2^31 words of it, the word
    // offsets from it: one 32-bit gather then serves all eight lanes.
    const uint32_t* base;
    int32_t near_banks;
    int32_t wave_index[kSc55Lanes];
    int32_t wave_mask[kSc55Lanes];
    int32_t address[kSc55Lanes];
    int32_t loop_start[kSc55Lanes];
    int32_t loop_end[kSc55Lanes];
    int32_t alternate[kSc55Lanes];  // all ones / 0
    int32_t direction[kSc55Lanes];  // +1 forward, -1 reverse
    int32_t backward[kSc55Lanes];   // all ones / 0
    int32_t phase[kSc55Lanes];      // 0..0x3FFF
    int32_t step[kSc55Lanes];       // phase increment of the voice's pitch slot
    int32_t base_sample[kSc55Lanes];
    int32_t filter_low[kSc55Lanes];
    int32_t filter_band[kSc55Lanes];
    int32_t filter_q[kSc55Lanes];
    int32_t high_pass[kSc55Lanes];  // all ones / 0
    Sc55RampLanes ramps[3];         // amp, level, cutoff
    int32_t sends[4][kSc55Lanes];
};

// Renders the eight lanes over `samples` samples (ticks per sample), adding each sample's four bus values
// summed over the lanes into `buses` (four rows of `bus_stride` values). The lanes' running state is left
// in `lanes`. `interp` holds the 128 kernel rows packed one word each: 4096 - e0 in bits 0..9, e1 in bits
// 10..21, e2 in bits 22..31. Only for processors with AVX2.
void sc55_render_lanes_avx2(Sc55VoiceLanes& lanes, const int32_t* interp, uint32_t samples, const uint16_t* ticks,
                            int32_t* buses, uint32_t bus_stride);
