/*
 * Builds the register writes that take an effect DSP from reset to a running program, and keeps a
 * shadow of its 256 step words so that later edits can change a few bits of a word without reading
 * the unit. Start-up mutes first and unmutes last; in between it loads the program and only then
 * patches single steps, because the load overwrites every step.
 */
#include "synth/cm64/cm32p/controller/cm32p_dsp_control.hpp"

#include "synth/cm64/cm32p/roms/cm32p_rom_set.hpp"

namespace {

constexpr uint32_t kStepBits = 0x3FFFF;
constexpr uint32_t kAddressBits = 0x3C000;
constexpr std::array<int32_t, 3> kMemoryPatterns = {0xAAAAAA, 0x555555, 0xFFFFFF};

void add(Cm32pWriteList& list, uint8_t kind, int index, int32_t value) {
    cm32p_write_list_add(list, kind, uint8_t(index), value);
}

// Shadow and list change together, since later masked edits start from the shadow word.
void add_step(Cm32pWriteList& list, Cm32pDspControl& control, int step, uint32_t word) {
    control.shadow[size_t(step)] = word;
    add(list, kCm32pWriteStep, step, int32_t(word));
}

// Every step word set to a pattern, each followed by a pass that lets the unit store it through the delay memory.
void test_memory(Cm32pWriteList& list) {
    add(list, kCm32pWriteFlags, kCm32pFlagControl, 0);
    add(list, kCm32pWriteFlags, kCm32pFlagMode, kCm32pModeInputsTwosComplement);
    const auto pass = [&](auto word_of) {
        for (int s = 0; s < 256; ++s) add(list, kCm32pWriteStep, s, word_of(s));
        for (int s = 0; s < 256; ++s) add(list, kCm32pWriteMemoryTest, s, 0);
    };
    // The step number fills all three bytes: step 0x12 gets 0x121212.
    pass([](int s) { return s * 0x010101; });
    for (int32_t pattern : kMemoryPatterns) pass([pattern](int) { return pattern; });
    pass([](int) { return 0; });
}

}  // namespace

uint32_t cm32p_dsp_control_start(Cm32pDspControl& control, Cm32pWriteList& list, bool clear_memory) {
    // The reset on the next line would wipe the ROM span, so it is kept aside and put back.
    const std::span<const uint8_t> rom = control.program_rom;
    control = Cm32pDspControl{};
    control.program_rom = rom;
    const uint32_t first = list.count;
    add(list, kCm32pWriteOutputLevel, 0, kCm32pOutputMuted);
    if (clear_memory) {
        test_memory(list);
    } else {
        add(list, kCm32pWriteFlags, kCm32pFlagControl, 0);
    }
    add(list, kCm32pWriteFlags, kCm32pFlagMode, kCm32pModeInputsTwosComplement);
    if (clear_memory) {
        for (int s = 0; s < 256; ++s) add(list, kCm32pWriteStep, s, 0);
    }
    for (int r = 0; r < 32; ++r) add(list, kCm32pWriteRegister, r, 0);
    for (int s = 0; s < 256; ++s)
        add_step(list, control, s, cm32p_rom_be24(rom, kCm32pDspProgramOffset + 3 * size_t(s)));
    add(list, kCm32pWriteFlags, kCm32pFlagMode, kCm32pModeOutputsOn);
    for (size_t k = 0; k < control.system_copy.size(); ++k) {
        control.system_copy[k] = cm32p_rom_byte(rom, kCm32pSystemDefaultsOffset + k);
    }
    control.level_index = cm32p_rom_byte(rom, kCm32pSystemDefaultsOffset + 16);
    // State 1 sends the sequencer through a whole effect change after start-up. As out_level is
    // set to 256 below, the value fade_out takes for silence, its first pass goes straight on to
    // clearing.
    control.seq_state = 1;
    control.seq_flags = 0xFF;
    control.mode_seen = control.system_copy[1];
    control.time_seen = control.system_copy[2];
    add_step(list, control, kCm32pOutputStepRight, kCm32pOutputStepRightWord);
    add_step(list, control, kCm32pOutputStepLeft, kCm32pOutputStepLeftWord);
    cm32p_dsp_coefficient_writes(list, control, kCm32pStartAddressStep, kCm32pStartAddress);
    add(list, kCm32pWriteFlags, kCm32pFlagMode, kCm32pModeOutputsOn);
    control.out_level = kCm32pFullOutputLevel;
    add(list, kCm32pWriteOutputLevel, 0, 0);
    return list.count - first;
}

void cm32p_dsp_coefficient_writes(Cm32pWriteList& list, Cm32pDspControl& control, uint8_t step, uint16_t code) {
    const uint16_t y = code >= 0x4000 ? uint16_t(code - 0x4000) : code;
    for (int k = 0; k < 4; ++k) {
        // Step numbers wrap: a group at 254 covers 254, 255, 0 and 1.
        const size_t s = (size_t(step) + size_t(k)) & 255;
        // Code 0x4123 becomes 0x0123 and gives 0, 1, 2, 3; code 5 gives 0, 0, 0, 5, so only the
        // fourth word gets a nonzero field, 0x14000.
        const uint32_t nibble = uint32_t(y) >> (12 - 4 * k) & 0xF;
        const uint32_t word = (control.shadow[s] & ~kAddressBits & kStepBits) | nibble << 14;
        control.shadow[s] = word;
        if (list.count < list.records.size()) {
            add(list, kCm32pWriteStep, int(s), int32_t(word));
        } else {
            ++control.write_overflow;
        }
    }
}
