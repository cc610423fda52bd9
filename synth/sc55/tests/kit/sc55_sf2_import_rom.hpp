#pragma once
// The ROM side of a SoundFont import: a version 15 SC55MD blob over a small sample bank whose samples are
// sines in synthetic wave images, a melodic preset table, a rhythm block and level curves with known slopes.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/sc55/sound_data/sc55_sample_bank.hpp"

namespace sc55test {

// Group 3: keys up to 59 play sample 0 (a looped sine of amplitude 100,000, level 100), the rest sample 1
// (a looped sine of amplitude 25,000, level 100). Group 9: every key plays sample 2 (a one-shot sine of
// amplitude 50,000, level 90). Group 40: every key silent.
inline constexpr uint16_t kMelodicGroup = 3;
inline constexpr uint16_t kDrumGroup = 9;
inline constexpr uint16_t kSilentGroup = 40;
inline constexpr uint32_t kSineAmplitude = 100000;

// Instruments: 0..223 and the extra 224..385 play group 3 on their first partial; 200..210 play group 9;
// instrument 5 also plays group 40 on its second partial. Bank 0 program p plays instrument p; bank 8 program
// 4 plays 150. Program 0 selects rhythm set 0 (keys 35..44 play instruments 200..209 at their own key) and
// program 25 set 1 (key 36 plays instrument 210 at play key 38).
struct ImportRom {
    std::vector<uint8_t> blob;
    std::vector<uint16_t> presets;  // 128 x 128
    std::vector<uint8_t> rhythm;    // 16,552 bytes
    std::array<std::vector<uint8_t>, 3> waves;
    std::array<std::span<const uint8_t>, 3> wave_spans() const { return {waves[0], waves[1], waves[2]}; }
};

// The attenuation curve is 2 x (127 - k); the amplitude curve rises 6 dB per 16 steps.
ImportRom import_rom(const Sc55SampleBank& bank);
Sc55SampleBank import_rom_bank();

// The instruments a GS program reaches: 0..127, 150 and 200..210.
inline constexpr uint32_t kUsedInstruments = 128 + 1 + 11;

}  // namespace sc55test
