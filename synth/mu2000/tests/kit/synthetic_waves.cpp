/*
 * Holds wave memory as two byte buffers and writes samples into it in 16-bit, 12-bit, 8-bit or raw
 * form. Each writer finds its bytes through byte_at, so a run may cross words, and words are
 * little-endian. wave_roms splits the base buffer into four ROM images and leaves the extra one
 * out.
 */
#include "synth/mu2000/tests/kit/synthetic_waves.hpp"

#include <cmath>
#include <numbers>

namespace smu2000::testing {

synthetic_wave_memory::synthetic_wave_memory() : base_(size_t(base_words) * 4, 0), extra_(size_t(extra_words) * 4, 0) {}

uint8_t* synthetic_wave_memory::byte_at(uint32_t word, uint32_t byte) {
    // Addresses from 0x1000000 reach extra_ as long as it lasts; others wrap modulo base_words.
    if (word >= 0x1000000 && word - 0x1000000 < extra_words) return &extra_.at(size_t(word - 0x1000000) * 4 + byte);
    return &base_.at(size_t(word % base_words) * 4 + byte);
}

void synthetic_wave_memory::put_word(uint32_t word, uint32_t value) {
    for (uint32_t b = 0; b < 4; ++b) *byte_at(word, b) = static_cast<uint8_t>(value >> (8 * b));
}

uint32_t synthetic_wave_memory::word(uint32_t w) const {
    // Repeats the choice made in byte_at, so both must change together.
    const bool in_extra = w >= 0x1000000 && w - 0x1000000 < extra_words;
    const uint8_t* p = in_extra ? &extra_.at(size_t(w - 0x1000000) * 4) : &base_.at(size_t(w % base_words) * 4);
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void synthetic_wave_memory::put_byte(uint32_t word, uint32_t byte, uint8_t value) {
    *byte_at(word + byte / 4, byte % 4) = value;
}

void synthetic_wave_memory::put_16bit(uint32_t word, std::span<const int16_t> samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        const auto s = static_cast<uint16_t>(samples[i]);
        put_byte(word, uint32_t(2 * i), static_cast<uint8_t>(s));
        put_byte(word, uint32_t(2 * i + 1), static_cast<uint8_t>(s >> 8));
    }
}

void synthetic_wave_memory::put_12bit(uint32_t word, std::span<const int16_t> samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        // Drops the low 4 bits and packs the rest without gaps, lowest bit first. Sample 2 takes
        // bits 24-35: the top byte of the first word and 4 bits of the next. Bits are set one at a
        // time, so a shared byte keeps its other half.
        const uint32_t code = (static_cast<uint16_t>(samples[i]) >> 4) & 0xFFF;
        for (uint32_t bit = 0; bit < 12; ++bit) {
            const uint32_t at = uint32_t(12 * i) + bit;
            uint8_t* b = byte_at(word + at / 32, (at % 32) / 8);
            const auto mask = static_cast<uint8_t>(1u << (at % 8));
            *b = static_cast<uint8_t>((code >> bit) & 1 ? *b | mask : *b & ~mask);
        }
    }
}

void synthetic_wave_memory::put_8bit(uint32_t word, std::span<const int16_t> samples) {
    for (size_t i = 0; i < samples.size(); ++i) {
        put_byte(word, uint32_t(i), static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8));
    }
}

void synthetic_wave_memory::put_codes(uint32_t word, std::span<const uint8_t> codes) {
    for (size_t i = 0; i < codes.size(); ++i) put_byte(word, uint32_t(i), codes[i]);
}

std::array<std::vector<uint8_t>, 4> synthetic_wave_memory::wave_roms() const {
    std::array<std::vector<uint8_t>, 4> roms;
    for (auto& rom : roms) rom.assign(0x800000, 0);
    for (uint32_t w = 0; w < base_words; ++w) {
        // Each word is split over a pair of ROMs, two bytes each: word 0x400001 goes to bytes 2-3
        // of roms[2] and roms[3].
        const uint32_t half = w / 0x400000, k = w % 0x400000;
        for (uint32_t b = 0; b < 2; ++b) {
            roms[2 * half][2 * k + b] = base_[4 * size_t(w) + b];
            roms[2 * half + 1][2 * k + b] = base_[4 * size_t(w) + 2 + b];
        }
    }
    return roms;
}

std::vector<int16_t> sine_cycle(int32_t n, double amplitude) {
    std::vector<int16_t> cycle(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        // Sample n would be 0 again, so the cycle loops without a seam; 4 samples at amplitude
        // 1000 are 0, 1000, 0, -1000.
        cycle[size_t(i)] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * std::numbers::pi * i / n)));
    }
    return cycle;
}

}  // namespace smu2000::testing
