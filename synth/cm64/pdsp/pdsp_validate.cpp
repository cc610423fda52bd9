/*
 * Runs the sample program once with each value replaced by a flag that says whether it may be
 * non-zero, then decides from the flags which shortcuts a unit may take. pdsp_flow::run drives the
 * program and calls MayBeNonZero for its reads, arithmetic and writes. pdsp_validate seeds the
 * assumed zeros, runs one sample and checks that the same zeros hold at its end; one sample is
 * enough because the next then starts from the same assumption. pdsp_validate_states repeats this
 * for several sets, and settles reg4_to_scratch first because the later sets depend on it.
 */
#include "synth/cm64/pdsp/pdsp_validate.hpp"

#include <array>

#include "synth/cm64/pdsp/pdsp_data_flow.hpp"
#include "synth/cm64/pdsp/pdsp_program_templates.hpp"

namespace {

constexpr uint32_t bits(std::initializer_list<int> list) {
    uint32_t mask = 0;
    for (int b : list) mask |= 1u << b;
    return mask;
}

constexpr uint32_t kCarriedZero = bits({0, 1, 2, 3, 17, 19, 20, 21, 22, 23});
constexpr uint32_t kChannel28 = 1u << 28;
constexpr uint32_t kRegister0 = 1u << 0;
constexpr uint32_t kRegister4 = 1u << 4;
constexpr uint32_t kRegisters5And6 = bits({5, 6});

// One sample of the program over "may be non-zero" flags.
struct MayBeNonZero {
    using Value = bool;

    const PdspUnit& unit;
    uint32_t zero_registers;
    uint32_t silent_channels;
    // One flag stands for the whole delay memory, so addresses play no part. Writing a zero never
    // lowers it, since other words may still be non-zero.
    bool memory;
    std::array<bool, kPdspRegisters> registers{};
    bool wrote_memory = false;
    bool carried_latch1 = false;
    std::array<bool, 2> results{};

    bool in_zero(uint8_t reg) const { return zero_registers >> reg & 1; }

    bool read_register(int step) const { return registers[unit.selectors[step]]; }
    bool read_delay(int) const { return memory; }
    bool read_delay_paged() const { return memory; }
    bool read_delay_latched() const { return memory; }
    bool read_input(int channel) const { return !(silent_channels >> channel & 1); }
    // Latch 1 alone is assumed zero at the start; carried_latch1 lets pdsp_validate check that it
    // ends that way.
    static bool read_latch(int n) { return n != 1; }
    bool read_pending(int n) const { return !in_zero(unit.selectors[n]); }

    bool product(int step, bool x) const { return unit.coefficients[step] != 0 && x; }
    bool input_product(int step, int use) const { return product(step, read_input(use % 32)); }
    static bool scale(bool factor, bool x) { return factor && x; }
    bool interpolate(bool, int) const { return memory; }
    // Flags ignore cancellation: x - x still counts as possibly non-zero, which can only make a
    // proof fail, not pass wrongly.
    static bool add(bool a, bool b) { return a || b; }
    static bool subtract(bool a, bool b) { return a || b; }
    static bool absolute(bool x) { return x; }
    static bool negative_absolute(bool x) { return x; }
    static bool select(bool a, bool, bool c) { return a || c; }

    void write_register(int step, bool v) { registers[unit.selectors[step]] = v; }
    void write_pending0(bool v) { registers[unit.selectors[0]] = v; }
    void write_delay(int, bool v) {
        if (!v) return;
        memory = true;
        wrote_memory = true;
    }
    void set_pending(int n, bool v) { results[n] = v; }
    void set_latch(int n, bool v) {
        if (n == 1) carried_latch1 = v;
    }
    static void set_output(int, bool) {}
};

}  // namespace

bool pdsp_validate(const PdspUnit& unit, uint32_t zero_registers, uint32_t silent_channels,
                   bool memory_must_stay_zero) {
    MayBeNonZero run{unit, zero_registers, silent_channels, !memory_must_stay_zero};
    for (int r = 0; r < kPdspRegisters; ++r) run.registers[r] = !(zero_registers >> r & 1);
    pdsp_flow::run(run);
    // Only the value at the end of the sample counts; a register in the set may be non-zero in
    // between.
    for (int r = 0; r < kPdspRegisters; ++r) {
        if (run.in_zero(uint8_t(r)) && run.registers[r]) return false;
    }
    if (run.carried_latch1) return false;
    // This is the condition read_pending assumes for the next sample, so both must use the same
    // selectors.
    for (int n = 0; n < 2; ++n) {
        if (run.results[n] && run.in_zero(unit.selectors[n])) return false;
    }
    return !(memory_must_stay_zero && run.wrote_memory);
}

void pdsp_validate_states(PdspUnit& unit) {
    const uint32_t quiet_channels = unit.unsupported_channels | unit.zero_channels;
    const bool program2 = pdsp_program_templates()[unit.program_index].template_flag != 0;
    // Register 0 is rewritten before any read of a sample, so the proofs may leave it free: program 2's
    // register-4 products pass through it. Program 2 then keeps its fast paths while register 4 carries.
    unit.reg4_to_scratch = program2 && pdsp_validate(unit, kCarriedZero & ~kRegister0, quiet_channels, false);
    const uint32_t carried = unit.reg4_to_scratch ? kCarriedZero & ~kRegister0 : kCarriedZero;
    // Register 4 and channel 28 are assumed zero in state 1 only for program 2 without the scratch
    // route; both state 0 proofs assume them for either program.
    const bool reg4_zero = program2 && !unit.reg4_to_scratch;
    unit.state0_valid = pdsp_validate(unit, carried | kRegister4, quiet_channels | kChannel28, false);
    const uint32_t state1_registers = carried | kRegisters5And6 | (reg4_zero ? kRegister4 : 0);
    const uint32_t state1_channels = quiet_channels | unit.channels_into_5_6 | (reg4_zero ? kChannel28 : 0);
    unit.quiet_ok_state1 = pdsp_validate(unit, state1_registers, state1_channels, true);
    unit.quiet_ok_state0 = pdsp_validate(unit, carried | kRegister4 | kRegisters5And6,
                                         quiet_channels | kChannel28 | unit.channels_into_5_6, true);
}
