#pragma once
// The controller's record of one effect DSP: the step words it last wrote, the system bytes its effect came
// from and the state of its effect-change sequencer; and the register writes that set a unit up after a reset.

#include <array>
#include <cstdint>
#include <span>

#include "synth/cm64/cm32p/voices/cm32p_sound.hpp"

inline constexpr size_t kCm32pDspProgramOffset = 0x9644;  // 256 steps of three bytes, most significant first
inline constexpr size_t kCm32pSystemDefaultsOffset = 0x4802;
inline constexpr uint8_t kCm32pFlagControl = 12;
inline constexpr uint8_t kCm32pModeInputsTwosComplement = 0x0C;  // outputs still off
inline constexpr uint8_t kCm32pModeOutputsOn = 0x4C;
inline constexpr int32_t kCm32pOutputMuted = 255;
inline constexpr uint16_t kCm32pFullOutputLevel = 256;

// Steps the set-up replaces after loading the program, and the group whose delay address it sets.
inline constexpr uint8_t kCm32pOutputStepRight = 28;
inline constexpr uint8_t kCm32pOutputStepLeft = 92;
inline constexpr uint32_t kCm32pOutputStepRightWord = 0xC408;
inline constexpr uint32_t kCm32pOutputStepLeftWord = 0x408;
inline constexpr uint8_t kCm32pStartAddressStep = 68;
inline constexpr uint16_t kCm32pStartAddress = 5;

struct Cm32pDspControl {
    std::span<const uint8_t> program_rom;
    std::array<uint32_t, 256> shadow{};
    std::array<uint8_t, 16> system_copy{};
    uint8_t level_index = 0;
    uint8_t seq_state = 0;  // 0 idle, 1 to 5 an effect change in progress
    uint8_t seq_flags = 0;  // bit 0 feedback ramp pending, bit 1 output level ramp pending
    uint8_t mode_seen = 0;
    uint8_t time_seen = 0;
    uint8_t level_seen = 0;
    uint16_t out_level = 0;
    uint16_t fade_in = 0;
    uint16_t feedback = 0;
    uint8_t tick_count = 0;
    int32_t write_overflow = 0;
};

// Clears the control and lists the writes that load the program ROM's DSP program and switch the outputs on;
// with `clear_memory` the delay memory is first walked with test patterns. Returns the records listed.
uint32_t cm32p_dsp_control_start(Cm32pDspControl& control, Cm32pWriteList& list, bool clear_memory);

// Sets the delay address of the step group that starts at `step`: the four nibbles of `code` (0x4000 less when
// it is 0x4000 or more), most significant first, into bits 14-17 of the four step words.
void cm32p_dsp_coefficient_writes(Cm32pWriteList& list, Cm32pDspControl& control, uint8_t step, uint16_t code);
