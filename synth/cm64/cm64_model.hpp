#pragma once
// The models the module can be built as, and the ten ROM slots the user's dumps are collected into.

#include <array>
#include <cstdint>
#include <vector>

enum class Cm64Model : uint32_t { None = 0, Cm64 = 1, Cm32l = 2, Mt32 = 3 };

enum Cm64RomSlot : int32_t {
    kCm64SlotCm32lControl = 0,
    kCm64SlotCm32lPcm = 1,
    kCm64SlotCm32lReverb = 2,
    kCm64SlotCm32pProgram = 3,
    kCm64SlotCm32pWaveIc18 = 4,
    kCm64SlotCm32pWaveIc19 = 5,
    kCm64SlotCm32pWaveIc20 = 6,
    kCm64SlotMt32Control = 7,
    kCm64SlotMt32Pcm = 8,
    kCm64SlotMt32Reverb = 9,
};

inline constexpr int kCm64SlotCount = 10;

using Cm64SlotImages = std::array<std::vector<uint8_t>, kCm64SlotCount>;
