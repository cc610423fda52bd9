#pragma once
// ADPCM streams for the sound tests, encoded against the MSM6258's documented decoder: sines of a whole
// number of samples a cycle, low nibble first in each byte.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace x68k::test {

// The documented decoder: each code adds the step's shares for its three magnitude bits (d, d/2, d/4) and
// d/8, bit 3 the sign; the step index moves by -1, -1, -1, -1, 2, 4, 6, 8.
struct AdpcmReferenceDecoder {
    int32_t sample = -2;  // the chip's start
    int32_t index = 0;
    void decode(int code);
    static int32_t stepSize(int32_t index);
};

std::vector<uint8_t> encodeAdpcmSine(int samplesPerCycle, int cycles, double peak);

// A stream that plays [0, size) once and then [loopStart, size) for ever as the same sine: the decoder comes
// back to the state it had at loopStart, so the loop has no seam.
struct AdpcmLoop {
    std::vector<uint8_t> bytes;
    size_t loopStart = 0;
};
AdpcmLoop encodeAdpcmSineLoop(int samplesPerCycle, double peak);

}  // namespace x68k::test
