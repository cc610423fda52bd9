/*
 * Fixes the memory layout of one tagged command, eight payload bytes plus the tag that selects how
 * they are read, and names the eleven tag values.
 */
#pragma once
// The 10-byte command through which the controller drives the sound generator.

#include <cstddef>
#include <cstdint>

struct LaSynthCommand {
    uint8_t payload[8];
    uint8_t alternative;  // 0..10
    uint8_t spare;
};
static_assert(sizeof(LaSynthCommand) == 10);
static_assert(offsetof(LaSynthCommand, alternative) == 8);

enum LaCommandKind : uint8_t {
    kLaCommandRamp0 = 0,
    kLaCommandRamp1 = 1,
    kLaCommandLevels = 2,
    kLaCommandPcmLevels = 3,
    kLaCommandPitch = 4,
    kLaCommandStartSynth = 5,
    kLaCommandStartPcm = 6,
    kLaCommandGroupWrite = 7,
    kLaCommandControlWrite = 8,
    kLaCommandReverbSetting = 9,
    kLaCommandMasterGain = 10,
};
// One more than the highest kind, so it must grow with the enum.
inline constexpr uint8_t kLaCommandCount = 11;
