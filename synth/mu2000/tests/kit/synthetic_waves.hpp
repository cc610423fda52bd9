#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace smu2000::testing {

// The tone generator's wave memory as the tests fill it: the 32 MiB base region of interleaved wave-ROM words and
// the 4 MiB extra region at word 0x1000000, with writers for every sample format.
class synthetic_wave_memory {
public:
    static constexpr uint32_t base_words = 0x800000;
    static constexpr uint32_t extra_words = 0x100000;

    synthetic_wave_memory();

    std::span<const uint8_t> base() const { return base_; }
    std::span<const uint8_t> extra() const { return extra_; }

    // A word by its wave-memory address (0x1000000 and up: the extra region).
    void put_word(uint32_t word, uint32_t value);
    uint32_t word(uint32_t word) const;
    void put_byte(uint32_t word, uint32_t byte, uint8_t value);

    // Samples from word address `word` on: 16-bit (format 0), 12-bit packed (format 1, the top 12 bits of each
    // sample), 8-bit (format 2: the top byte) and raw code bytes (format 3).
    void put_16bit(uint32_t word, std::span<const int16_t> samples);
    void put_12bit(uint32_t word, std::span<const int16_t> samples);
    void put_8bit(uint32_t word, std::span<const int16_t> samples);
    void put_codes(uint32_t word, std::span<const uint8_t> codes);

    // The four wave ROM images (ic49, ic50, ic53, ic54) whose interleaving gives the base region.
    std::array<std::vector<uint8_t>, 4> wave_roms() const;

private:
    uint8_t* byte_at(uint32_t word, uint32_t byte);

    std::vector<uint8_t> base_;
    std::vector<uint8_t> extra_;
};

// One cycle of a sine of n samples at the amplitude (full scale 32767).
std::vector<int16_t> sine_cycle(int32_t n, double amplitude);

}  // namespace smu2000::testing
