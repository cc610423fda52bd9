#pragma once
// Synthetic reverb ROMs for the LA reverb, and a per-sample interpreter of their microprograms in double
// precision that the compiled block programs are checked against.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "synth/cm64/la/la_reverb.hpp"

namespace la_kit {

// Per coefficient set (bit s = set s) gate enables and the accumulator controls of one step.
struct ReverbGates {
    uint8_t gate1 = 0;
    uint8_t gate2 = 0;
    bool keep1 = false;
    bool keep2 = false;
    bool negate1 = false;
    bool negate2 = false;
};

// Writes one 64-step program; every step starts as a no-access step with its gates closed.
class ReverbProgramWriter {
public:
    ReverbProgramWriter();

    int cursor() const { return cursor_; }
    void seek(int step) { cursor_ = step; }

    void read(uint16_t address, const ReverbGates& gates = {});
    void nop(const ReverbGates& gates = {});
    // A write of the accumulator; `load` also puts the written value into the multiplier register.
    void write_acc(uint16_t address, bool load = false, const ReverbGates& gates = {});
    void write_input(uint16_t address, const ReverbGates& gates = {});
    void raw(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);

    // Three steps adding coefficient x the word at `address`, the coefficient given per coefficient set in
    // sixteenths (0..31). `first` clears the accumulator first.
    void term(uint16_t address, const std::array<uint8_t, 4>& sixteenths, bool first);

    const std::array<uint8_t, 256>& bytes() const { return bytes_; }

private:
    void put(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3);
    std::array<uint8_t, 256> bytes_{};
    int cursor_ = 0;
};

class ReverbRomBuilder {
public:
    ReverbRomBuilder();
    // The program of mode, level and time bit 2 (the half).
    void set_program(uint32_t mode, uint32_t level, uint32_t half, const ReverbProgramWriter& program);
    std::vector<uint8_t> build() const { return image_; }

private:
    std::vector<uint8_t> image_;
};

// A ROM whose 64 programs are a reverb of two damped combs and a two-write feedback pair, with delays and
// feedback depending on mode, level and time: taps long and short, one-stage and pair loops, both outputs.
std::vector<uint8_t> make_reverb_rom(uint32_t variation = 0);

// The per-sample meaning of a program: memory, accumulator and multiplier register stepped as the
// microprogram says, with written words saturated to 16 bits.
class ReverbInterpreter {
public:
    explicit ReverbInterpreter(std::span<const uint8_t> rom);
    void set_setting(uint32_t setting) { setting_ = setting; }
    void run_sample(int16_t in0, int16_t in1, double& out1, double& out2);

private:
    std::vector<uint8_t> rom_;
    std::vector<double> memory_;
    uint32_t position_ = 0;
    uint32_t setting_ = uint32_t(kLaReverbDefaultSetting);
};

}  // namespace la_kit
