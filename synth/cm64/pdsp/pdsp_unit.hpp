#pragma once
// One CM-32P effect DSP: a fixed pipeline of 256 steps run once per sample over 32 input channels, whose
// coefficients, shifts, register selectors and delay offsets come from 256 host-written 18-bit step words.

#include <array>
#include <cstdint>
#include <vector>

inline constexpr int kPdspSteps = 256;
inline constexpr int kPdspRegisters = 32;
inline constexpr int kPdspChannels = 32;
inline constexpr int kPdspOutputs = 8;
inline constexpr int kPdspMaxRun = 32;
inline constexpr uint32_t kPdspDelayWords = 0x4000;
inline constexpr uint32_t kPdspDelayMask = 0x3FFF;
inline constexpr uint16_t kPdspResetBase = 0xBBBB;
inline constexpr uint32_t kPdspQuietLimit = 0x8000;
inline constexpr uint32_t kPdspAllChannels = 0xFFFFFFFF;

// Mode bits.
inline constexpr uint8_t kPdspModeHalted = 0x01;
inline constexpr uint8_t kPdspModeTwosComplement = 0x04;
inline constexpr uint8_t kPdspModeOutputsOn = 0x40;

// Why samples went to the generic runner instead of a recognised program's renderer.
enum PdspFallback : int {
    kPdspFallbackUnrecognised = 0,
    kPdspFallbackIrregularRouting = 1,
    kPdspFallbackUnsupportedChannel = 2,
    kPdspFallbackCarriedState = 3,
};

// A unit's output for one sample.
using PdspOutputRecord = std::array<int16_t, kPdspOutputs>;

struct PdspUnit {
    std::array<int32_t, kPdspRegisters> registers{};  // 24-bit values, sign-extended
    std::array<uint32_t, kPdspSteps> step_words{};
    std::array<int32_t, kPdspSteps> coefficients{};  // -128..127
    std::array<int32_t, kPdspSteps> shifts{};        // 0 or 4
    std::array<uint8_t, kPdspSteps> selectors{};     // 0..31
    std::array<uint16_t, kPdspSteps / 4> address_words{};
    // 0x8000 words: every write also lands at index + 0x4000, so a run of reads from one address needs no wrap.
    std::vector<int32_t> delay_memory;
    uint16_t base = 0;
    int32_t pending0 = 0;  // results of steps 254 and 255, landing at the next sample's steps 0 and 1
    int32_t pending1 = 0;
    int32_t latch1 = 0;
    int32_t latch0 = 0;
    int32_t latch2 = 0;
    int32_t latch3 = 0;
    uint8_t latched_r0 = 0;
    uint16_t latched_h0 = 0;
    uint16_t latched_a0 = 0;
    uint8_t running = 0;
    uint8_t mode = 0;
    uint8_t auto_clear = 0;
    uint32_t quiet_count = 0;
    uint8_t memory_silent = 0;
    uint32_t scan_position = 0;
    uint64_t samples_run = 0;
    std::array<uint64_t, 4> fallback_samples{};  // indexed by PdspFallback

    // Program analysis.
    uint8_t program_changed = 0;
    uint8_t recheck_on_change = 0;
    uint32_t changed_channels = 0;
    int32_t program_index = -1;
    uint32_t irregular_channels = 0;
    uint32_t unsupported_channels = 0;
    uint32_t zero_channels = 0;
    uint32_t channels_into_5_6 = 0;
    uint8_t state0_valid = 0;
    uint8_t quiet_ok_state0 = 0;
    uint8_t quiet_ok_state1 = 0;
    // Per channel and send: the fast path's per-sample bus and block bus (255 = none); per channel the group
    // (bit 0: a send into register 5 or 6, bit 1: into 16 or 18).
    std::array<std::array<uint8_t, 2>, kPdspChannels> channel_bus{};
    std::array<std::array<uint8_t, 2>, kPdspChannels> channel_block_bus{};
    std::array<uint8_t, kPdspChannels> channel_group{};
    uint8_t address_changed = 0;
    uint8_t reduced = 0;

    // The current block.
    std::array<uint32_t, kPdspMaxRun> input_or{};
    std::array<std::array<uint32_t, kPdspChannels>, kPdspMaxRun> input_copy{};
};

void pdsp_unit_init(PdspUnit& unit);
