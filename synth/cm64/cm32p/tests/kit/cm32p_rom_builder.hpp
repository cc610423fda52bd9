#pragma once
// Test kit of the CM-32P part: a program ROM with the system area, part records, sample headers and DSP program
// the part reads; internal wave ROMs and cards holding tone records and delta-coded waves, scrambled as the
// dumps are; and a seam that makes the card check know given cards.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/cm64/cm32p/roms/cm32p_rom_set.hpp"

namespace cm32p_kit {

std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);

// The wiring of the wave ROMs, written out by hand from the board's line order rather than taken from the code:
// natural address bit k comes from dump address bit kWaveAddressSource[k], natural data bit n from dump data bit
// kWaveDataSource[n].
inline constexpr std::array<uint8_t, 19> kWaveAddressSource = {0, 5, 4,  6,  1,  2,  3,  8,  10, 13,
                                                               9, 7, 11, 12, 16, 14, 15, 17, 18};
inline constexpr std::array<uint8_t, 8> kWaveDataSource = {6, 4, 0, 5, 3, 7, 2, 1};

// A dump as it comes off a wave ROM or card: the inverse of the hand-written line order.
std::vector<uint8_t> scramble_wave_rom(const std::vector<uint8_t>& natural);

// While it lives the card check knows the given card images.
class ScopedCardDigests {
public:
    explicit ScopedCardDigests(const std::vector<std::vector<uint8_t>>& cards);
    ~ScopedCardDigests();
    ScopedCardDigests(const ScopedCardDigests&) = delete;
    ScopedCardDigests& operator=(const ScopedCardDigests&) = delete;
};

// One DSP step word: coefficient, shift by 4, register selector, address nibble.
uint32_t dsp_step(int coefficient, bool shift4, uint8_t selector, uint8_t nibble = 0);

// A DSP program that passes voice 0 of a generator to output 2 (the left ring) and voice 1 to output 0 (the
// right ring), each at unity through one register; every other step reads and writes a register nobody uses.
std::array<uint32_t, 256> pass_through_program();

struct SampleHeader {
    uint32_t start = 0;  // 18-bit sample address
    uint16_t length = 0;
    uint16_t loop_length = 0;
    uint8_t bank = 0;  // 0..15
    bool one_shot = false;
    bool seam_doubling = false;
    int8_t coarse = 0;
    uint8_t root = 60;
    int8_t fine = 0;
};

class ProgramRomBuilder {
public:
    // System area defaults: master tune 64, the six parts on channels 1 to 6; each part record internal tone p,
    // no key shift, full key range, assign 0, bend range 2, volume 100, pan 64.
    ProgramRomBuilder();
    ProgramRomBuilder& system_byte(size_t index, uint8_t value);
    ProgramRomBuilder& part_record(int part, size_t index, uint8_t value);
    ProgramRomBuilder& dsp_program(const std::array<uint32_t, 256>& words);
    ProgramRomBuilder& sample_header(int number, const SampleHeader& header);
    ProgramRomBuilder& byte(size_t offset, uint8_t value);
    std::vector<uint8_t> build() const { return rom_; }

private:
    std::vector<uint8_t> rom_;
};

// The delta a sample byte stands for, worked from the code's definition alone.
int32_t code_delta(int code);

// One period of a zero-mean triangle as delta codes from 0: a quarter rising by `slope` per sample, a half
// falling, a quarter rising, so that the period closes exactly. `slope` must be a delta some code gives exactly
// in both signs (up to 31, or 32, 64, 128 ...).
std::vector<uint8_t> triangle_codes(int period, int slope);

class WaveRomBuilder {
public:
    // Three natural-order internal wave images of erased bytes except tone names: every internal tone is named
    // "TONE nnn  " (not blank).
    WaveRomBuilder();
    // Bytes at an address of the wave space (banks 0, 1, 4, 5, 8, 9 are internal).
    WaveRomBuilder& put(uint32_t bank, uint32_t address, std::span<const uint8_t> bytes);
    WaveRomBuilder& tone(uint8_t number, const std::array<uint8_t, 80>& record);
    WaveRomBuilder& blank_tone(uint8_t number);
    const std::array<std::vector<uint8_t>, 3>& natural() const { return images_; }
    std::array<std::vector<uint8_t>, 3> scrambled() const;

private:
    std::array<std::vector<uint8_t>, 3> images_;
};

// A natural-order card image of `size` bytes with the given tone records named "CARD nnn  ".
std::vector<uint8_t> card_image(size_t size, uint32_t seed);

Cm32pSlotImages slot_images(const std::vector<uint8_t>& program, const std::array<std::vector<uint8_t>, 3>& waves);

}  // namespace cm32p_kit
