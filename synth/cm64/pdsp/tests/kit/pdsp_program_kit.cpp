/*
 * Assembles step words and loads them through cm32p_dsp_write_step, so that tests can build
 * programs by hand or from a recognition template. The small setters read the word a step already
 * has, replace some of its fields and write it back. recognised_unit puts the pieces together:
 * quiet unit, template program, silent routing, then one pdsp_prepare.
 */
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

#include "synth/cm64/pdsp/pdsp_channel_loaders.hpp"
#include "synth/cm64/pdsp/pdsp_recognition.hpp"
#include "synth/cm64/pdsp/pdsp_step_write.hpp"

namespace pdsp_kit {

// Bits 0 to 7 hold the coefficient, bit 8 the shift, bits 9 to 13 the selector and bits 14 to 17
// the address nibble. For example, -128 with the shift, selector 5 and nibble 3 gives 0xCB80.
uint32_t step_word(int coefficient, bool shift4, uint8_t selector, uint8_t nibble) {
    return uint32_t(uint8_t(int8_t(coefficient))) | (shift4 ? 0x100u : 0u) | uint32_t(selector & 31) << 9 |
           uint32_t(nibble & 15) << 14;
}

void init_quiet_unit(PdspUnit& unit) {
    pdsp_unit_init(unit);
    unit.mode = kPdspModeTwosComplement | kPdspModeOutputsOn;
    for (int s = 0; s < kPdspSteps; ++s) cm32p_dsp_write_step(unit, s, step_word(0, false, kQuiet));
}

void set_step(PdspUnit& unit, int step, int coefficient, bool shift4, uint8_t selector) {
    const uint8_t nibble = uint8_t(unit.step_words[step] >> 14 & 15);
    cm32p_dsp_write_step(unit, step, step_word(coefficient, shift4, selector, nibble));
}

void set_coefficient(PdspUnit& unit, int step, int coefficient, bool shift4) {
    // The mask keeps bits 9 to 17, the selector and the address nibble.
    const uint32_t kept = unit.step_words[step] & 0x3FE00;
    cm32p_dsp_write_step(unit, step, kept | (shift4 ? 0x100u : 0u) | uint8_t(int8_t(coefficient)));
}

void set_selector(PdspUnit& unit, int step, uint8_t selector) {
    cm32p_dsp_write_step(unit, step, (unit.step_words[step] & ~0x3E00u) | uint32_t(selector & 31) << 9);
}

void route_channel(PdspUnit& unit, int channel, uint8_t reg1, int coefficient1, uint8_t reg2, int coefficient2) {
    PdspChannelSend sends[2];
    if (!pdsp_channel_sends(channel, sends)) return;
    const int coefficients[2] = {coefficient1, coefficient2};
    const uint8_t regs[2] = {reg1, reg2};
    for (int s = 0; s < 2; ++s) {
        set_selector(unit, sends[s].read_step, regs[s]);
        set_selector(unit, sends[s].write_step, regs[s]);
        set_coefficient(unit, sends[s].coefficient_step, coefficients[s], false);
    }
}

// The order matters: routing replaces selectors and coefficients the template program put on the
// send steps, and pdsp_prepare must see the result.
std::unique_ptr<PdspUnit> recognised_unit(int program, uint32_t seed) {
    auto unit = std::make_unique<PdspUnit>();
    init_quiet_unit(*unit);
    std::mt19937 rng(seed);
    load_program(*unit, template_program(program, rng, harmless_registers()));
    for (int c = 0; c < 31; ++c) {
        const uint8_t reg = harmless_registers()[size_t(c) % 8];
        route_channel(*unit, c, reg, 0, reg, 0);
    }
    // Channel 31's sends land where steps 0 and 1 pick them up.
    set_selector(*unit, 0, 24);
    set_selector(*unit, 254, 24);
    set_selector(*unit, 1, 25);
    set_selector(*unit, 255, 25);
    set_coefficient(*unit, 254, 0, false);
    set_coefficient(*unit, 255, 0, false);
    pdsp_prepare(*unit);
    return unit;
}

// The address is spread over the group's four steps, highest nibble first: 0x1234 in group 2 puts
// 1, 2, 3 and 4 into steps 8 to 11.
void set_address(PdspUnit& unit, int group, uint16_t address) {
    for (int k = 0; k < 4; ++k) {
        const int step = 4 * group + k;
        const uint8_t nibble = uint8_t(address >> (12 - 4 * k) & 15);
        cm32p_dsp_write_step(unit, step, (unit.step_words[step] & 0x3FFF) | uint32_t(nibble) << 14);
    }
}

std::vector<uint32_t> template_program(int program, std::mt19937& rng, const std::vector<uint8_t>& free_selectors) {
    const PdspProgramTemplate& t = pdsp_program_templates()[program];
    std::vector<uint32_t> words(kPdspSteps);
    for (int k = 0; k < kPdspSteps; ++k) {
        const uint8_t selector =
            t.selector[k] != kPdspAnySelector ? t.selector[k] : free_selectors[rng() % free_selectors.size()];
        int coefficient = int(rng() % 255) - 127;
        // Zero is replaced by 1, so a zero appears only where the template demands it.
        if (coefficient == 0) coefficient = 1;
        bool shift4 = t.shift[k] == kPdspAnyShift ? (rng() & 1) != 0 : t.shift[k] == 4;
        if (t.coefficient_class[k] == kPdspClassNegate) {
            coefficient = -128;
            shift4 = true;
        } else if (t.coefficient_class[k] == kPdspClassPass) {
            coefficient = 8;
            shift4 = false;
        }
        // Checked last, so a required zero wins over the class.
        if (t.must_be_zero[k]) coefficient = 0;
        words[k] = step_word(coefficient, shift4, selector, uint8_t(rng() & 15));
    }
    return words;
}

void load_program(PdspUnit& unit, const std::vector<uint32_t>& words) {
    for (int s = 0; s < kPdspSteps; ++s) cm32p_dsp_write_step(unit, s, words[s]);
}

// These are the registers left after the accumulators, register 4 and those in kCarriedZero.
// Callers index the first eight, 7 to 14, so keep at least that many.
std::vector<uint8_t> harmless_registers() {
    return {7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31};
}

std::vector<uint32_t> random_inputs(uint32_t count, uint32_t mask, std::mt19937& rng, int32_t amplitude) {
    std::vector<uint32_t> words(size_t(count) * kPdspChannels);
    for (uint32_t i = 0; i < count; ++i) {
        for (int c = 0; c < kPdspChannels; ++c) {
            // A value is drawn even for channels outside the mask, so the mask does not shift
            // later draws. With amplitude 0x10 values run from -16 to 15, and -1 is stored as
            // 0x3FFFF; the amplitude must be positive.
            const int32_t v = int32_t(rng() % uint32_t(2 * amplitude)) - amplitude;
            if (mask >> c & 1) words[size_t(i) * kPdspChannels + c] = uint32_t(v) & 0x3FFFF;
        }
    }
    return words;
}

}  // namespace pdsp_kit
