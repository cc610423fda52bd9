#pragma once
// Builds synthetic wave images in the engine's unscrambled layout and the three wave-ROM dumps the device's wiring
// would give for them. A bank is 1 MiB: the signed delta of sample p at byte p, and one little-endian exponent word
// per 64 samples in the bank's first 32 KiB (nibble (p / 16) mod 4), so waves start at sample 32768 or later.

#include <cstdint>
#include <span>
#include <vector>

namespace gs88::testkit {

inline constexpr uint32_t kWaveBankSize = 1048576;
inline constexpr uint32_t kFirstWaveSample = 32768;

// Where a wave landed: its first and last sample, and the accumulator (18-bit) a voice starts from.
struct PlacedWave {
    uint32_t start;
    uint32_t end;
    uint32_t initialAccumulator;
    int exponent;
};

// The decoded values of a sine: values[j] = round(amplitude x sin(2 pi j / period)) for j = 0..period x periods.
std::vector<int32_t> sineValues(double period, double amplitude, int periods);

class WaveRomBuilder {
public:
    // An image of `banks` MiB (20 for the full wave image), all zero.
    explicit WaveRomBuilder(uint32_t banks = 20);

    const std::vector<uint8_t>& image() const { return image_; }
    std::vector<uint8_t>& image() { return image_; }

    // Encodes decoded values into deltas from sample `start` of `bank`: values[0] is the accumulator before the
    // first fetch and values[j] the value after j fetches, so the wave occupies values.size() - 1 samples. One
    // exponent serves the whole wave, the smallest whose deltas fit a byte, and every value is rounded to it, so a
    // wave whose last value equals its first loops without drift.
    PlacedWave placeWave(uint32_t bank, uint32_t start, std::span<const int32_t> values);

    void setDelta(uint32_t bank, uint32_t sample, int8_t delta);
    void setExponent(uint32_t bank, uint32_t sample, uint8_t nibble);

    // The dump of wave ROM A (0), B (1) or C (2) as read from the device: unscrambling it gives this image's part.
    std::vector<uint8_t> scrambledDump(int chip) const;

private:
    std::vector<uint8_t> image_;
};

}  // namespace gs88::testkit
