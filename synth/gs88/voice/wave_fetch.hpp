#pragma once
// The wave format of the wave image and its decoding: a signed delta byte per sample, one little-endian exponent
// word per 64 samples in the first 32 KiB of the sample's 1 MiB bank (a nibble per 16 samples), an 18-bit
// accumulator that adds delta x 2^exponent per advance, and a four-point interpolation by a constant weight table.

#include <array>
#include <cstdint>

namespace gs88 {

// Row r (phase >> 7) holds w0, w1, w2; the four-point weights on x0..x3 are (4096 - w0, w0 - w1, w1 - w2, w2) / 4096.
const std::array<std::array<int32_t, 3>, 128>& interpolationWeights();

struct WaveRead {
    int32_t delta;
    int32_t exponent;
};

// Sample p of the bank at waveBase; outside the image or with an exponent nibble above 10 it reads as 0, 0.
WaveRead readWaveSample(const uint8_t* image, uint64_t size, uint64_t waveBase, uint32_t p);

// The interpolated wave of an accumulator and its three pending deltas and exponents, before the filter.
int32_t interpolateWave(int32_t acc, int32_t d0, int32_t d1, int32_t d2, int32_t e0, int32_t e1, int32_t e2, int32_t w0,
                        int32_t w1, int32_t w2, int32_t waveShift);

}  // namespace gs88
