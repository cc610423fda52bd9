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

// A DSP program that mixes every voice as the note-on routes it: the first send of each channel into register 18,
// heard on output 2 (the left ring), the second into register 16, heard on output 0 (the right ring), each at
// the mix level the note-on writes into its send's coefficient (scaled by 1/128).
std::array<uint32_t, 256> mixing_program();

// A recognised effect program of template `program` (0, 1 or 2): every send silent until a note-on routes it,
// and a delay network that writes both network inputs (registers 6 and 5, at the fade-in level of steps 50 and
// 57) into delay entry 15 and reads them back kEchoDelay samples later through taps 0 and 5 into both outputs,
// at the output levels of steps 46 and 56. Its optional coefficients are zero; the writes it leaves out land on
// the word step 251 clears. No feedback: one echo.
inline constexpr int kEchoDelay = 8000;
std::array<uint32_t, 256> effect_program(int program);

// The delay offsets of effect_program(), entry j for steps 4j to 4j + 3.
std::array<uint16_t, 64> effect_delay_offsets();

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
    // System area defaults: master tune 64, effect mode, time and level 0, output level index 10, no reserves,
    // the six parts on channels 1 to 6; each part record
    // internal tone p, no key shift, fine tune 64, bend range 2, full key range, assign 0, the outputs-only
    // routing, no velocity sensitivity, attack base 60, volume 100, pan 64. The firmware's tables: a pitch word of
    // 256 per semitone selects the pitch register 16384 * 2^(k / 12) with linear steps between; key k's pitch
    // word 256 k; tuning entries 0; velocity curve 0 gives level 2u + 1; attack level offset i gives target
    // 128 + i; no rate limits or velocity rate offsets; key follow levels 64; the volume curve maps 0-127 to
    // 0-100, and volume and expression levels x attenuate by 127 - 1.27 x each (level 127 less the sum); pan A
    // 255 - 2 pan, pan B 2 pan + 1; programs 0-63 hold internal tone n with the default record
    // bytes; the DSP routing and level steps of every channel of mixing_program(); part-record limits 127, system
    // limits 127 (tune), 3 (effect mode), 7 (time, level), 32 (reserves), 15 (channels) and 10 (output level
    // index), whose output levels run 250 - 25 i (index 10 is full level). The DSP program is
    // pass_through_program().
    ProgramRomBuilder();
    ProgramRomBuilder& system_byte(size_t index, uint8_t value);
    ProgramRomBuilder& part_record(int part, size_t index, uint8_t value);
    ProgramRomBuilder& dsp_program(const std::array<uint32_t, 256>& words);
    // effect_program(program) as the DSP program, with the effect control's tables for effect mode 0 and time 0
    // (the clearing pass and the load keep its delay offsets and gains, output levels at unity), effect level 4,
    // voice 9's sends swapped so that a dry voice 9 sends into register 16 first (the program reads register 18
    // inside its first send's window), and voice 28 left to the register-4 path the templates fix.
    ProgramRomBuilder& effect(int program);
    ProgramRomBuilder& sample_header(int number, const SampleHeader& header);
    ProgramRomBuilder& byte(size_t offset, uint8_t value);
    std::vector<uint8_t> build() const { return rom_; }

private:
    void le16(size_t offset, uint16_t value);
    void firmware_tables();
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

// A tone record: name, structure (bits 0-2; bit 7 key-mapped), cross-fade and switch points, velocity curves,
// and per partial eleven upper keys, twelve sample numbers and the 9-byte envelope record.
struct ToneSpec {
    uint8_t structure = 0;
    uint8_t crossfade = 64;
    uint8_t switch_point = 64;
    std::array<uint8_t, 2> curves{};
    std::array<std::array<uint8_t, 11>, 2> upper_keys{};
    std::array<std::array<uint8_t, 12>, 2> samples{};
    std::array<std::array<uint8_t, 9>, 2> envelopes{};
};
// Every key on split 0 playing `sample` on both partials, an envelope of fast attack to full level that holds.
ToneSpec simple_tone(uint8_t sample);
std::array<uint8_t, 80> tone_record(const char* name, const ToneSpec& spec);

// A natural-order card image of `size` bytes with the given tone records named "CARD nnn  ".
std::vector<uint8_t> card_image(size_t size, uint32_t seed);

Cm32pSlotImages slot_images(const std::vector<uint8_t>& program, const std::array<std::vector<uint8_t>, 3>& waves);

}  // namespace cm32p_kit
