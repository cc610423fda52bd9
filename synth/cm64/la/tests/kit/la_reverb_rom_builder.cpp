/*
 * Encodes 64-step reverb microprograms, places them in a ROM image and interprets them one sample
 * at a time. ReverbProgramWriter turns each step into four bytes, ReverbRomBuilder files the
 * finished program under its mode, level and half, and ReverbInterpreter picks one by its setting
 * and decodes the same bits. Writer and interpreter must agree on that layout. Within a step the
 * interpreter does the memory access first, then the first gate with the old multiplier register,
 * then the second gate with the new one.
 */
#include "synth/cm64/la/tests/kit/la_reverb_rom_builder.hpp"

#include <algorithm>
#include <cstring>

namespace la_kit {
namespace {

constexpr uint8_t kNoAccess = 0x06;  // read, no memory access

// Each four-bit gate mask is split: set 0 goes to the top bits of byte 2, sets 1 to 3 to the top
// bits of byte 1 or 3. A gate1 of 0xF becomes 0x80 in byte 2 and 0xE0 in byte 1.
uint8_t gate1Set0(const ReverbGates& g) {
    return (g.gate1 & 1) ? 0x80 : 0;
}
uint8_t gate2Set0(const ReverbGates& g) {
    return (g.gate2 & 1) ? 0x40 : 0;
}

uint8_t controlByte1(const ReverbGates& g) {
    return uint8_t((g.negate1 ? 0x08 : 0) | (g.keep1 ? 0x10 : 0) | ((g.gate1 >> 1) & 7) << 5);
}

uint8_t controlByte3(const ReverbGates& g) {
    return uint8_t((g.negate2 ? 0x08 : 0) | (g.keep2 ? 0x10 : 0) | ((g.gate2 >> 1) & 7) << 5);
}

// Turns four coefficients into the mask of sets that have the given bit: {8, 9, 10, 11} gives 0xF
// for bit 3, 0xC for bit 1 and 0xA for bit 0.
uint8_t setsWithBit(const std::array<uint8_t, 4>& sixteenths, int bit) {
    uint8_t mask = 0;
    for (int s = 0; s < 4; ++s) mask |= uint8_t(((sixteenths[s] >> bit) & 1) << s);
    return mask;
}

double sat(double x) {
    return std::clamp(x, -32768.0, 32767.0);
}

}  // namespace

ReverbProgramWriter::ReverbProgramWriter() {
    // An all-zero step would write the accumulator to memory, so unused steps need this access
    // code.
    for (int n = 0; n < 64; ++n) bytes_[4 * n + 1] = kNoAccess;
}

void ReverbProgramWriter::put(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    // Steps past the 64th are dropped silently.
    if (cursor_ >= 64) return;
    uint8_t* step = &bytes_[4 * cursor_++];
    step[0] = b0;
    step[1] = b1;
    step[2] = b2;
    step[3] = b3;
}

void ReverbProgramWriter::raw(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    put(b0, b1, b2, b3);
}

void ReverbProgramWriter::read(uint16_t address, const ReverbGates& g) {
    put(uint8_t(address & 0xFF), uint8_t(0x02 | controlByte1(g)),
        uint8_t(((address >> 8) & 0x3F) | gate1Set0(g) | gate2Set0(g)), controlByte3(g));
}

void ReverbProgramWriter::nop(const ReverbGates& g) {
    put(0, uint8_t(kNoAccess | controlByte1(g)), uint8_t(gate1Set0(g) | gate2Set0(g)), controlByte3(g));
}

// The word written is the accumulator as it stood before this step's gates. With the default
// gates, which keep nothing, the step then clears it.
void ReverbProgramWriter::write_acc(uint16_t address, bool load, const ReverbGates& g) {
    put(uint8_t(address & 0xFF), uint8_t((load ? 0 : 0x04) | controlByte1(g)),
        uint8_t(((address >> 8) & 0x3F) | gate1Set0(g) | gate2Set0(g)), controlByte3(g));
}

void ReverbProgramWriter::write_input(uint16_t address, const ReverbGates& g) {
    put(uint8_t(address & 0xFF), uint8_t(0x05 | controlByte1(g)),
        uint8_t(((address >> 8) & 0x3F) | gate1Set0(g) | gate2Set0(g)), controlByte3(g));
}

void ReverbProgramWriter::term(uint16_t address, const std::array<uint8_t, 4>& c, bool first) {
    // The register enters with weight 1 at the read's second gate, then halves at every further gate.
    read(address, {0, setsWithBit(c, 4), !first, true});
    // The five coefficient bits meet the weights 1, 1/2, 1/4, 1/8 and 1/16 in turn: 9 is 01001, so
    // its sets add 1/2 + 1/16 = 9/16 of the word.
    nop({setsWithBit(c, 3), setsWithBit(c, 2), true, true});
    nop({setsWithBit(c, 1), setsWithBit(c, 0), true, true});
}

ReverbRomBuilder::ReverbRomBuilder() : image_(kLaReverbRomSize, 0) {
    const ReverbProgramWriter empty;
    for (uint32_t program = 0; program < 64; ++program) {
        std::memcpy(image_.data() + 0x4000 + program * 256, empty.bytes().data(), 256);
    }
}

void ReverbRomBuilder::set_program(uint32_t mode, uint32_t level, uint32_t half, const ReverbProgramWriter& program) {
    // Mode 3, level 7, half 1 lands at 0x4000 + 0x3000 + 0xE00 + 0x100 = 0x7F00. The indices are
    // not checked.
    const size_t at = 0x4000 + mode * 0x1000 + level * 0x200 + half * 0x100;
    std::memcpy(image_.data() + at, program.bytes().data(), 256);
}

std::vector<uint8_t> make_reverb_rom(uint32_t variation) {
    constexpr uint16_t in = 0x0200, in2 = 0x0600, c1 = 0x1000, c2 = 0x1800, x = 0x2000, y = 0x2800;
    ReverbRomBuilder rom;
    for (uint32_t mode = 0; mode < 4; ++mode) {
        for (uint32_t level = 0; level < 8; ++level) {
            for (uint32_t half = 0; half < 2; ++half) {
                // Addresses move up one word per sample, so reading at in - l1 gives the input l1
                // samples late. Mode 3, level 7, half 1 without variation makes l1 = 1662, and 512
                // - 1662 wraps to 15234.
                const uint16_t l1 = uint16_t(300 + 97 * level + 211 * mode + 50 * half + variation);
                const uint16_t l2 = uint16_t(700 + 61 * level + 123 * mode + 30 * half + variation);
                const std::array<uint8_t, 4> one = {16, 16, 16, 16};
                const std::array<uint8_t, 4> half1 = {8, 8, 8, 8};
                const std::array<uint8_t, 4> feedback1 = {8, 9, 10, 11};
                const std::array<uint8_t, 4> feedback2 = {6, 7, 8, uint8_t(9 + half)};
                ReverbProgramWriter p;
                p.write_input(in);
                p.term(uint16_t((in - l1) & 0x3FFF), one, true);
                p.term(c1 - 1, feedback1, false);  // a damped comb: its own delay-1 tap
                p.write_acc(c1);
                p.term(uint16_t((in2 - l2) & 0x3FFF), one, true);
                p.term(c2 - 1, feedback2, false);
                p.write_acc(c2);
                p.term(y - 1, half1, true);  // the pair: x reads y one sample back, y reads x at once
                p.term(c2 + 0x100, half1, false);
                p.write_acc(x, true, {0, 0, false, true});
                p.nop({0xF, 0xF, true, true});  // x enters y with 3/4
                p.nop({0, 0, true, true});
                p.term(c1 + 0x300, {4, 4, 4, 4}, false);
                p.write_acc(y);
                // The skipped steps stay no-access steps with no keep bits, so they clear the
                // accumulator. Starting at 41 puts the two output sums right before steps 47 and
                // 56.
                p.seek(41);
                p.term(c1, half1, true);
                p.term(y, {6, 7, 8, 9}, false);
                p.term(c2, half1, true);  // step 47 takes output 2 before this term
                p.term(x, {5, 5, 5, 5}, false);
                // Negates the sum for output 1; the next two steps only hold it until step 56.
                p.nop({0, 0, true, true, false, true});
                p.nop({0, 0, true, true});
                p.nop({0, 0, true, true});
                p.write_input(in2);  // step 56 takes output 1 first; the second half of the period reads input 0
                rom.set_program(mode, level, half, p);
            }
        }
    }
    return rom.build();
}

ReverbInterpreter::ReverbInterpreter(std::span<const uint8_t> rom)
    : rom_(rom.begin(), rom.end()), memory_(kLaReverbMemoryWords, 0.0) {}

// Only memory and position carry over between samples; accumulator and register start at zero.
// Setting 29 is mode 0, level 3, time 5, which selects the program at 0x4700 and coefficient set
// 1.
void ReverbInterpreter::run_sample(int16_t in0, int16_t in1, double& out1, double& out2) {
    const uint32_t mode = setting_ >> 6, level = (setting_ >> 3) & 7, time = setting_ & 7;
    const size_t start = 0x4000 + mode * 0x1000 + level * 0x200 + (time & 4) * 0x40;
    const double input0 = double(in0 >> 1), input1 = double(in1 >> 1);
    double acc = 0.0, reg = 0.0;
    const uint32_t set = 1u << (time & 3);
    for (int n = 0; n < 64; ++n) {
        const uint8_t* s = &rom_[start + 4 * size_t(n)];
        const uint32_t word = (position_ + (uint32_t(s[2] & 0x3F) << 8 | s[0])) & kLaReverbAddressMask;
        // Both outputs are taken before their step acts, so that step's own gates do not count.
        if (n == 56) out1 = acc;
        if (n == 47) out2 = acc;
        double cur = reg * 0.5;
        if (s[1] & 0x02) {
            if (!(s[1] & 0x04)) cur = memory_[word];
        } else {
            // Saturation applies to written words and the final outputs; the accumulator itself is
            // not limited between steps.
            const double value = sat((s[1] & 0x01) ? (n < 32 ? input1 : input0) : acc);
            memory_[word] = value;
            if (!(s[1] & 0x04)) cur = value;
        }
        const bool gate1 = ((uint32_t(s[1] >> 5) * 2 + (s[2] >> 7)) & set) != 0;
        const bool gate2 = ((uint32_t(s[3] >> 5) * 2 + ((s[2] >> 6) & 1)) & set) != 0;
        if (!(s[1] & 0x10)) acc = 0.0;
        if (gate1) acc += reg;
        if (s[1] & 0x08) acc = -acc;
        reg = cur;
        if (!(s[3] & 0x10)) acc = 0.0;
        if (gate2) acc += reg;
        if (s[3] & 0x08) acc = -acc;
        reg *= 0.5;
    }
    out1 = sat(out1);
    out2 = sat(out2);
    // Moving the base by one word ages every stored word by one sample.
    position_ = (position_ + 1) & kLaReverbAddressMask;
}

}  // namespace la_kit
