#pragma once
// Recording a forward run of one exponent group into a lane's wave rows on vectors: per sample its step
// (delta x 2^exponent) split for 16-bit multiplies (bits 0..15: step & 7, bits 16..31: step >> 3), and the
// accumulator before the sample's advance, masked to 18 bits, times 4 with the low-bit mask of the exponent's
// weighted delta in bits 0..1.

#include <cstdint>

namespace gs88::wave_runs {

// The low-bit mask of a weighted delta by exponent: exponent 9 loses its lowest bit, 10 its two lowest.
inline constexpr int32_t kWeightedMask[11]{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 3};

// Records `count` samples of the bank read forward from `position` into steps[0..] and track[0..], starting
// from `accumulator`; returns the accumulator after them (unmasked). A group whose exponent nibble is above 10
// reads as delta 0, exponent 0. The bank's bytes up to 15 past the last sample and its exponent words must lie
// in the image. Rows up to 15 past count may be written with values that mean nothing.
using RecordStretch = uint32_t (*)(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator,
                                   int32_t* steps, int32_t* track);

uint32_t recordSse2(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator, int32_t* steps,
                    int32_t* track);
uint32_t recordAvx2(const uint8_t* bank, uint32_t position, int count, uint32_t accumulator, int32_t* steps,
                    int32_t* track);

// The kernel of the running machine's instruction set.
RecordStretch record();

// The stretch cut at its 16-sample exponent groups: Kernel::run(bytes, run, exponent, silent, accumulator,
// steps, track) records one group's run of 1 to 16 samples and returns the accumulator after it. Kernel is a
// type of the instruction set's own unit, so that units built for different instruction sets share no code.
template <class Kernel>
uint32_t recordGroups(const uint8_t* bank, uint32_t p, int count, uint32_t accumulator, int32_t* steps,
                      int32_t* track) {
    while (count > 0) {
        const int left = static_cast<int>(16 - p % 16);
        const int run = left < count ? left : count;
        const uint32_t word = bank[2 * (p / 64)] | (uint32_t{bank[2 * (p / 64) + 1]} << 8);
        const int32_t nibble = static_cast<int32_t>((word >> (4 * ((p / 16) % 4))) & 0xF);
        const bool silent = nibble > 10;
        accumulator = Kernel::run(bank + p, run, silent ? 0 : nibble, silent, accumulator, steps, track);
        p += static_cast<uint32_t>(run);
        count -= run;
        steps += run;
        track += run;
    }
    return accumulator;
}

}  // namespace gs88::wave_runs
