#include "cores/ym2151/phase.hpp"

#include <array>
#include <cstddef>

#include "cores/ym2151/constexpr_math.hpp"

namespace ym2151 {
namespace {

// Note code (0-15) to its semitone above C#; each unused code takes the next note's place.
constexpr std::array<uint8_t, 16> kNoteSemitone = {0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12};

// Phase step per sample of octave 7 for each semitone and fraction, in 2^-20 of a cycle. KC 0x4A (A, octave 4)
// is 440 Hz at the documented 3.579545 MHz clock; the pitch scales with the clock, so the step does not
// depend on it: 440 Hz / (3579545 Hz / 64) of a cycle.
constexpr std::array<uint32_t, kKeyPositionsPerOctave> buildOctaveSevenSteps() {
    std::array<uint32_t, kKeyPositionsPerOctave> steps{};
    constexpr double kCyclesPerSampleOfA4 = 440.0 * 64.0 / 3579545.0;
    for (KeyPosition i = 0; i < kKeyPositionsPerOctave; ++i) {
        const double semitonesFromA4 = 36.0 + (i - 8 * 64) / 64.0;
        const double cycles = kCyclesPerSampleOfA4 * cmath::exp2(semitonesFromA4 / 12.0);
        steps[static_cast<std::size_t>(i)] = static_cast<uint32_t>(cmath::roundToInt(cycles * 1048576.0));
    }
    return steps;
}

// DT1 amounts by the key code's top five bits, in 2^-20 of a cycle per sample.
constexpr std::array<std::array<uint8_t, 32>, 4> kFineDetune = {{
    {0},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 8, 8},
    {1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 16, 16, 16},
    {2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 22, 22, 22, 22},
}};

constexpr std::array<KeyPosition, 4> kCoarseDetune = {0, 384, 500, 608};

}  // namespace

constexpr std::array<uint32_t, kKeyPositionsPerOctave> kOctaveSevenSteps = buildOctaveSevenSteps();

KeyPosition keyPosition(uint8_t keyCode, uint8_t keyFraction) {
    const KeyPosition octave = (keyCode >> 4) & 7;
    return octave * kKeyPositionsPerOctave + kNoteSemitone[keyCode & 15] * 64 + (keyFraction >> 2);
}

KeyPosition coarseDetune(uint8_t dt2) {
    return kCoarseDetune[dt2 & 3];
}

int32_t fineDetune(uint8_t dt1, uint8_t keyCode) {
    const int32_t amount = kFineDetune[dt1 & 3][(keyCode >> 2) & 31];
    return (dt1 & 4) ? -amount : amount;
}

}  // namespace ym2151
