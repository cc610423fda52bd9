/*
 * Turns sample values into the step-coded form that wave memory holds. WaveImageBuilder stores
 * each step as a signed byte scaled by a power of two shared by 16 addresses; delta_bank() stores
 * full 32-bit steps and needs no exponents. The generators below supply inputs, and the exponent
 * of sine_samples() rounds values so that place() can represent their steps exactly.
 */
#include "synth/sc55/tests/kit/sc55_wave_builder.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace sc55test {
namespace {

constexpr size_t kImageSize = size_t(1) << 20;

bool fits(int32_t delta, int e) {
    // The scaling must lose nothing: 200 fits at e = 1 as 100, while 201 is too large for e = 0
    // and odd, so no exponent suits it.
    if (delta % (int32_t(1) << e) != 0) return false;
    const int32_t scaled = delta / (int32_t(1) << e);
    return scaled >= -128 && scaled <= 127;
}

}  // namespace

// -1 marks a group of 16 addresses whose exponent is not chosen yet.
WaveImageBuilder::WaveImageBuilder() : image_(kImageSize, 0), exponents_(kImageSize / 16, -1) {}

void WaveImageBuilder::place(uint32_t address, std::span<const int32_t> samples) {
    if (address < kFirstWaveAddress || address + samples.size() > kImageSize) {
        throw std::invalid_argument("waveform outside the sample area");
    }
    std::vector<int32_t> deltas(samples.size());
    int32_t previous = 0;
    for (size_t n = 0; n < samples.size(); ++n) {
        // The first step is taken from zero, so it carries the full starting level.
        deltas[n] = samples[n] - previous;
        previous = samples[n];
    }
    size_t n = 0;
    while (n < deltas.size()) {
        const uint32_t group = uint32_t(address + n) >> 4;
        // Index of the first sample past this group: at address 0x10008 the first group ends after
        // 8 samples.
        const size_t groupEnd = std::min(deltas.size(), size_t((group + 1) * 16 - address));
        // A group already touched by an earlier waveform keeps its exponent, and new steps there
        // must fit it.
        int e = exponents_[group];
        if (e < 0) {
            // Takes the smallest exponent that holds every step in the group.
            for (e = 0; e <= 10; ++e) {
                bool ok = true;
                for (size_t i = n; i < groupEnd && ok; ++i) ok = fits(deltas[i], e);
                if (ok) break;
            }
            if (e > 10) throw std::invalid_argument("step not representable");
            exponents_[group] = int8_t(e);
            uint8_t& packed = image_[group >> 1];
            // Two groups share a byte at the start of the image: even groups use the low nibble,
            // odd ones the high, and the other nibble is preserved.
            packed = (group & 1) ? uint8_t((packed & 0x0F) | e << 4) : uint8_t((packed & 0xF0) | e);
        }
        for (size_t i = n; i < groupEnd; ++i) {
            if (!fits(deltas[i], e)) throw std::invalid_argument("step does not fit the group's exponent");
            image_[address + i] = uint8_t(int8_t(deltas[i] / (int32_t(1) << e)));
        }
        n = groupEnd;
    }
}

std::vector<uint32_t> delta_bank(uint32_t address, std::span<const int32_t> samples) {
    std::vector<uint32_t> bank(kImageSize, 0);
    int32_t previous = 0;
    // Samples past the end of the bank are dropped without an error, unlike in place().
    for (size_t n = 0; n < samples.size() && address + n < kImageSize; ++n) {
        // Negative steps are kept as two's complement: -1 becomes 0xFFFFFFFF.
        bank[address + n] = uint32_t(samples[n] - previous);
        previous = samples[n];
    }
    return bank;
}

std::vector<int32_t> sine_samples(size_t length, double period, double amplitude, int exponent) {
    std::vector<int32_t> samples(length);
    const double unit = std::ldexp(1.0, exponent);
    for (size_t n = 0; n < length; ++n) {
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * double(n) / period);
        // Rounds to a multiple of 2^exponent: a peak of 200000 with exponent 8 becomes 781 * 256 =
        // 199936.
        samples[n] = int32_t(std::lround(v / unit)) * int32_t(unit);
    }
    return samples;
}

std::vector<int32_t> dc_samples(size_t length, int32_t level) {
    return std::vector<int32_t>(length, level);
}

std::vector<int32_t> impulse_samples(size_t length, size_t at, int32_t height) {
    std::vector<int32_t> samples(length, 0);
    // Throws if `at` is outside the waveform.
    samples.at(at) = height;
    return samples;
}

}  // namespace sc55test
