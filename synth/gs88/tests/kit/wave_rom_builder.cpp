/*
 * Encodes decoded sample values as signed deltas with shared exponents in a wave image, and
 * reorders that image into what each wave ROM would read out. sineValues supplies a loopable list,
 * placeWave picks one exponent and writes through setDelta and setExponent, and scrambledDump
 * reads the result. The image is the only state, so waves must be placed before a dump is taken.
 */
#include "synth/gs88/tests/kit/wave_rom_builder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <stdexcept>

#include "synth/gs88/rom/rom_images.hpp"

namespace gs88::testkit {

std::vector<int32_t> sineValues(double period, double amplitude, int periods) {
    const int count = static_cast<int>(std::lround(period * periods));
    std::vector<int32_t> values(static_cast<size_t>(count) + 1);
    for (int j = 0; j <= count; ++j) {
        values[static_cast<size_t>(j)] =
            static_cast<int32_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * j / period)));
    }
    // With a fractional period the rounded count misses the cycle's end: period 100.5 over one
    // period gives 101. Copying the first value closes the loop exactly.
    values.back() = values.front();
    return values;
}

WaveRomBuilder::WaveRomBuilder(uint32_t banks) : image_(uint64_t{banks} * kWaveBankSize, 0) {}

void WaveRomBuilder::setDelta(uint32_t bank, uint32_t sample, int8_t delta) {
    image_.at(uint64_t{bank} * kWaveBankSize + sample) = static_cast<uint8_t>(delta);
}

void WaveRomBuilder::setExponent(uint32_t bank, uint32_t sample, uint8_t nibble) {
    // Sample 32784 has its word at byte 1024 of the bank (2 x 512) and, as 2049 mod 4 is 1, its
    // nibble in bits 4 to 7.
    const uint64_t word = uint64_t{bank} * kWaveBankSize + 2 * (sample / 64);
    const int shift = 4 * ((sample / 16) % 4);
    uint32_t v = image_.at(word) | (uint32_t{image_.at(word + 1)} << 8);
    v = (v & ~(0xFu << shift)) | (uint32_t{nibble & 0xFu} << shift);
    image_[word] = static_cast<uint8_t>(v);
    image_[word + 1] = static_cast<uint8_t>(v >> 8);
}

PlacedWave WaveRomBuilder::placeWave(uint32_t bank, uint32_t start, std::span<const int32_t> values) {
    if (values.size() < 2 || start < kFirstWaveSample || start + values.size() - 1 > kWaveBankSize) {
        throw std::invalid_argument("wave does not fit its bank");
    }
    int exponent = 0;
    const auto quantised = [&](int32_t v) {
        return static_cast<int32_t>(std::lround(v / double(1 << exponent))) * (1 << exponent);
    };
    const auto fits = [&] {
        // Steps are measured after rounding, because those are what gets stored. A step from 0 to
        // 300 fails at exponents 0 and 1 (limits 127 and 254) and fits at 2, stored as 75.
        for (size_t j = 1; j < values.size(); ++j) {
            if (std::abs(quantised(values[j]) - quantised(values[j - 1])) > 127 * (1 << exponent)) return false;
        }
        return true;
    };
    while (!fits()) {
        if (++exponent > 10) throw std::invalid_argument("wave steps too large");
    }
    for (size_t j = 1; j < values.size(); ++j) {
        const uint32_t sample = start + static_cast<uint32_t>(j) - 1;
        setDelta(bank, sample, static_cast<int8_t>((quantised(values[j]) - quantised(values[j - 1])) >> exponent));
        // Sixteen samples share one nibble, so waves with different exponents must not meet inside
        // a group of 16.
        setExponent(bank, sample, static_cast<uint8_t>(exponent));
    }
    // A negative first value wraps to 18 bits: -4 becomes 0x3FFFC.
    return PlacedWave{start, start + static_cast<uint32_t>(values.size()) - 2,
                      static_cast<uint32_t>(quantised(values[0])) & 0x3FFFF, exponent};
}

std::vector<uint8_t> WaveRomBuilder::scrambledDump(int chip) const {
    const uint64_t offsets[3] = {0, kWaveRomBOffset, kWaveRomCOffset};
    const uint64_t sizes[3] = {kWaveRomABSize, kWaveRomABSize, kWaveRomCSize};
    if (chip < 0 || chip > 2 || image_.size() != kWaveImageSize) throw std::invalid_argument("no such wave ROM");
    std::array<uint8_t, 256> scramble{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned d = 0;
        for (int k = 0; k < 8; ++k) d |= ((v >> k) & 1u) << waveDataWire(k);
        scramble[v] = static_cast<uint8_t>(d);
    }
    std::vector<uint8_t> dump(sizes[chip]);
    const uint8_t* part = image_.data() + offsets[chip];
    for (uint64_t block = 0; block < dump.size(); block += kWaveBankSize) {
        for (uint32_t j = 0; j < kWaveBankSize; ++j) {
            uint32_t a = 0;
            // The address bits are gathered from the wires while the data bits above are scattered
            // to them; reversing either would apply the inverse permutation.
            for (int k = 0; k < 20; ++k) a |= ((j >> waveAddressWire(k)) & 1u) << k;
            dump[block + a] = scramble[part[block + j]];
        }
    }
    return dump;
}

}  // namespace gs88::testkit
