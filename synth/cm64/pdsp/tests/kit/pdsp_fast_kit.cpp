/*
 * Builds random units and blocks, runs them through pdsp_process and compares the result with a
 * copy held on the generic runner. random_fast_unit starts from a recognised program and varies
 * its coefficients, addresses, routing, state and memory through the step writer or directly,
 * mostly within what the templates allow. random_block and random_block_write supply the input and
 * the changes between blocks, and run_against_generic reports the first mismatch. All randomness
 * comes from the caller's generator, so a seed repeats a run only while the number and order of
 * draws stay the same.
 */
#include "synth/cm64/pdsp/tests/kit/pdsp_fast_kit.hpp"

#include <algorithm>
#include <array>

#include "synth/cm64/pdsp/pdsp_block_run.hpp"
#include "synth/cm64/pdsp/pdsp_channel_loaders.hpp"
#include "synth/cm64/pdsp/pdsp_recognition.hpp"
#include "synth/cm64/pdsp/pdsp_step_write.hpp"
#include "synth/cm64/pdsp/tests/kit/pdsp_program_kit.hpp"

namespace pdsp_kit {

namespace {

// The order matters: random_send_register picks from index 2 onwards to get 16 or 18 alone.
constexpr uint8_t kAccumulators[] = {5, 6, 16, 18};
constexpr int kOptionalSteps[] = {11, 15, 20, 26, 31, 35, 40, 44, 79, 82, 84, 93, 95, 98, 107, 123, 138, 141, 148, 152};
// Entries the chunk variants leave out: they must share the word that step 251 clears every sample.
constexpr int kLeftOutFull[] = {13, 28, 43, 44};
constexpr int kLeftOutReduced[] = {20, 21, 24, 31, 36, 37, 38, 39};

// True about once in `one_in` calls, and always for 1; `one_in` must not be 0, which would divide
// by zero.
bool chance(std::mt19937& rng, int one_in) {
    return rng() % uint32_t(one_in) == 0;
}

// Covers the signed 24-bit range, -0x800000 to 0x7FFFFF. Four of the six cases favour zero, the
// two extremes and small values from -512 to 511, which an even draw would seldom hit.
int32_t random_24(std::mt19937& rng) {
    switch (rng() % 6) {
        case 0:
            return 0;
        case 1:
            return 0x7FFFFF;
        case 2:
            return -0x800000;
        case 3:
            return int32_t(rng() % 1024) - 512;
        default:
            return int32_t(rng() & 0xFFFFFF) - 0x800000;
    }
}

// The default case spans -127 to 127, so -128 comes only from its own case.
int random_coefficient(std::mt19937& rng) {
    switch (rng() % 8) {
        case 0:
            return -128;
        case 1:
            return 127;
        case 2:
            return 0;
        default:
            return int(rng() % 255) - 127;
    }
}

uint8_t random_accumulator(std::mt19937& rng) {
    return kAccumulators[rng() % 4];
}

void randomise_coefficients(PdspUnit& unit, std::mt19937& rng, bool reduced) {
    const PdspProgramTemplate& t = pdsp_program_templates()[size_t(unit.program_index < 0 ? 0 : unit.program_index)];
    for (int k = 0; k < kPdspSteps; ++k) {
        // Steps whose coefficient the template fixes are left alone, or the program would stop
        // matching it; about a third of the others get a new value. The shift is free only where
        // the template allows either.
        if (t.must_be_zero[size_t(k)] || t.coefficient_class[size_t(k)] != 0 || !chance(rng, 3)) continue;
        const bool shift4 = t.shift[size_t(k)] == kPdspAnyShift ? (rng() & 1) != 0 : t.shift[size_t(k)] == 4;
        set_coefficient(unit, k, random_coefficient(rng), shift4);
    }
    if (!reduced) return;
    // Done last so that the zeros override what the loop above drew; each step keeps its shift.
    for (int k : kOptionalSteps) set_coefficient(unit, k, 0, unit.shifts[size_t(k)] != 0);
}

void randomise_addresses(PdspUnit& unit, std::mt19937& rng, bool reduced) {
    // Spread apart, so that runs of 32 are safe; or anywhere; or with one access a few samples from another.
    const uint16_t cleared = uint16_t(rng());
    const uint32_t mode = rng() % 3;
    for (int g = 0; g < kPdspSteps / 4; ++g) {
        // Each group has its own 256-word slot and an offset below 128, so neighbouring slots stay
        // at least 129 words apart: group 1 ends at 383 and group 2 starts at 512. The largest
        // sum, 63 * 256 + 127 = 0x3F7F, does not carry into the two random top bits.
        const uint16_t spread = uint16_t(g * 256 + rng() % 128 + (rng() & 0xC000));
        set_address(unit, g, mode == 1 ? uint16_t(rng()) : spread);
    }
    if (mode == 2) {
        const int g = int(rng() % 40);
        const int near = int(rng() % 40);
        // The offset runs from -31 to 31, so the two accesses fall within one run of 32 samples.
        set_address(unit, g, uint16_t(unit.address_words[size_t(near)] + int(rng() % 63) - 31));
    }
    // Written after the modes above, so group 53 holds `cleared` whatever they gave it.
    set_address(unit, 53, cleared);
    const bool aligned = !chance(rng, 6);
    for (int g : kLeftOutFull) {
        // The exclusive or touches only the two top bits, so the low 14 still agree: 0x1234 may
        // become 0x5234, 0x9234 or 0xD234. One unit in six skips this and leaves the writes on
        // words of their own.
        if (aligned) set_address(unit, g, uint16_t(cleared ^ (rng() & 0xC000)));
    }
    for (int g : kLeftOutReduced) {
        if (aligned && reduced) set_address(unit, g, uint16_t(cleared ^ (rng() & 0xC000)));
    }
}

// `into_network` false: sends only into the output registers 16 and 18, which leaves the network silent.
uint8_t random_send_register(std::mt19937& rng, bool into_network) {
    return into_network ? random_accumulator(rng) : kAccumulators[2 + rng() % 2];
}

void randomise_sends(PdspUnit& unit, std::mt19937& rng, bool into_network) {
    // Combining two draws sets each bit with probability 3/4, so about a quarter of the channels
    // are silenced.
    const uint32_t routed = rng() | rng();
    for (int c = 0; c < 31; ++c) {
        if (c == 28) continue;
        if (!(routed >> c & 1)) {
            const uint8_t quiet[2] = {kQuiet, kQuiet};
            route_sends(unit, c, quiet, {0, 0}, {false, false});
            continue;
        }
        // Both sends into one register keep a channel on the generic runner where their step windows overlap.
        uint8_t first = random_send_register(rng, into_network);
        if (c == 9 && first == 18 && !chance(rng, 4)) first = 16;  // the program reads 18 inside its window
        uint8_t second = random_send_register(rng, into_network);
        // Equal registers survive one time in eight; otherwise the second send moves to 16, or to
        // 18 if the first already uses 16. Sends 5 and 5 thus become 5 and 16.
        if (second == first && !chance(rng, 8)) second = first == 16 ? 18 : 16;
        const uint8_t regs[2] = {first, second};
        const int coefficients[2] = {chance(rng, 5) ? 0 : random_coefficient(rng), random_coefficient(rng)};
        const bool shifts[2] = {(rng() & 1) != 0, (rng() & 1) != 0};
        route_sends(unit, c, regs, coefficients, shifts);
    }
    if (chance(rng, 12)) {
        // A send into a register the fast paths do not model keeps its channel on the generic runner.
        const uint8_t regs[2] = {harmless_registers()[rng() % 8], random_accumulator(rng)};
        // Setting the lowest bit keeps the coefficient from being zero, so the unusual send really
        // has an effect: 0 becomes 1 and -128 becomes -127.
        const int coefficients[2] = {random_coefficient(rng) | 1, random_coefficient(rng)};
        const bool shifts[2] = {true, false};
        route_sends(unit, int(rng() % 28), regs, coefficients, shifts);
    }
}

void randomise_channel_31(PdspUnit& unit, std::mt19937& rng, bool into_network) {
    uint8_t a = random_send_register(rng, into_network);
    uint8_t b = random_send_register(rng, into_network);
    if (a == b && !chance(rng, 8)) b = a == 16 ? 18 : 16;
    if (chance(rng, 8)) {
        a = 24;
        b = 25;
    }
    // Without channel 31's products, step 254 may pass on register 0, where program 2 leaves register 4's.
    const bool scratch = chance(rng, 10);
    if (scratch) a = 0;
    // Steps 0 and 254 must select the same register, and so must 1 and 255, because channel 31's
    // sends are picked up by the first two steps.
    set_selector(unit, 0, a);
    set_selector(unit, 254, a);
    set_selector(unit, 1, b);
    set_selector(unit, 255, b);
    // The scratch route is only meant for a channel 31 without products, so it forces both
    // coefficients to zero.
    const bool zero = scratch || chance(rng, 3);
    set_coefficient(unit, 254, zero ? 0 : random_coefficient(rng), (rng() & 1) != 0);
    set_coefficient(unit, 255, zero ? 0 : random_coefficient(rng), (rng() & 1) != 0);
}

// The delay memory holds each word twice, kPdspDelayWords apart, and both copies must be written
// together. Masking makes any `at` valid.
void store_word(PdspUnit& unit, uint32_t at, int32_t v) {
    unit.delay_memory[at & kPdspDelayMask] = v;
    unit.delay_memory[(at & kPdspDelayMask) + kPdspDelayWords] = v;
}

// A quarter of the units keep the memory they came with, a quarter get one non-zero word, and half
// are filled throughout with about a third zeros or more. memory_silent may be set only in the
// first case, where nothing has been stored.
void randomise_memory(PdspUnit& unit, std::mt19937& rng) {
    switch (rng() % 4) {
        case 0:
            unit.memory_silent = uint8_t(rng() & 1);
            break;
        case 1:
            unit.memory_silent = 0;
            store_word(unit, rng(), random_24(rng) | 1);
            unit.scan_position = rng() & kPdspDelayMask;
            break;
        default:
            unit.memory_silent = 0;
            for (uint32_t k = 0; k < kPdspDelayWords; ++k) store_word(unit, k, chance(rng, 3) ? 0 : random_24(rng));
            break;
    }
}

void randomise_state(PdspUnit& unit, std::mt19937& rng) {
    for (int r : {4, 5, 6, 16, 18}) unit.registers[size_t(r)] = chance(rng, 3) ? 0 : random_24(rng);
    for (uint8_t r : harmless_registers()) unit.registers[r] = random_24(rng);
    // One unit in ten breaks an assumption of the renderers: these are the registers
    // pdsp_validate.cpp lists in kCarriedZero. The non-zero latch 1 below does the same.
    if (chance(rng, 10)) unit.registers[size_t(std::array{0, 1, 2, 3, 17, 19, 20, 21, 22, 23}[rng() % 10])] = 1;
    unit.pending0 = random_24(rng);
    unit.pending1 = random_24(rng);
    unit.latch0 = random_24(rng);
    unit.latch1 = chance(rng, 12) ? 5 : 0;
    unit.latch2 = random_24(rng);
    unit.latch3 = random_24(rng);
    unit.base = uint16_t(rng());
    unit.quiet_count = chance(rng, 2) ? 0 : rng() % 0x8000;
    unit.mode = uint8_t((chance(rng, 4) ? 0 : kPdspModeTwosComplement) | (chance(rng, 5) ? 0 : kPdspModeOutputsOn));
}

}  // namespace

// Gives the read and the write step of a send the same register, so that the product is added to
// what that register held. A channel that pdsp_channel_sends refuses leaves the unit untouched.
void route_sends(PdspUnit& unit, int channel, const uint8_t (&regs)[2], const int (&coefficients)[2],
                 const bool (&shift4)[2]) {
    PdspChannelSend sends[2];
    if (!pdsp_channel_sends(channel, sends)) return;
    for (int s = 0; s < 2; ++s) {
        set_selector(unit, sends[s].read_step, regs[s]);
        set_selector(unit, sends[s].write_step, regs[s]);
        set_coefficient(unit, sends[s].coefficient_step, coefficients[s], shift4[s]);
    }
}

// The program is varied before the state because latched_r0 and latched_h0 are taken from the
// finished selectors and address words.
std::unique_ptr<PdspUnit> random_fast_unit(int program, std::mt19937& rng) {
    auto unit = recognised_unit(program, rng());
    const bool reduced = chance(rng, 3);
    randomise_coefficients(*unit, rng, reduced);
    randomise_addresses(*unit, rng, reduced);
    // A quiet network: nothing into registers 5 and 6, which hold zero, and a delay memory of zeros.
    const bool quiet = chance(rng, 3);
    randomise_sends(*unit, rng, !quiet);
    randomise_channel_31(*unit, rng, !quiet);
    if (quiet && chance(rng, 2)) {
        set_coefficient(*unit, 200, 0, true);
        set_coefficient(*unit, 212, 0, true);
    }
    unit->running = 1;
    randomise_state(*unit, rng);
    unit->latched_r0 = chance(rng, 10) ? uint8_t(rng() % 32) : unit->selectors[0];
    unit->latched_h0 = chance(rng, 4) ? uint16_t(rng() & 0xF000) : uint16_t(unit->address_words[0] & 0xF000);
    randomise_memory(*unit, rng);
    // Must come after randomise_state and randomise_memory, which would fill these again. A
    // pending result is cleared only if it is due to land in register 5 or 6, where it would end
    // the silence one sample later.
    if (quiet) {
        unit->registers[5] = unit->registers[6] = 0;
        if (unit->latched_r0 == 5 || unit->latched_r0 == 6) unit->pending0 = 0;
        if (unit->selectors[1] == 5 || unit->selectors[1] == 6) unit->pending1 = 0;
        std::fill(unit->delay_memory.begin(), unit->delay_memory.end(), 0);
    }
    return unit;
}

std::unique_ptr<PdspUnit> chunk_ready_unit(int program, bool reduced, uint32_t seed) {
    auto unit = recognised_unit(program, seed);
    if (reduced) {
        for (int k : kOptionalSteps) set_coefficient(*unit, k, 0, unit->shifts[size_t(k)] != 0);
    }
    // Accesses lie 256 words apart, far more than a run of 32. Group 0 gets address 0, which is
    // why latched_h0 is set to 0 below, and pdsp_prepare comes last to see the final program.
    for (int g = 0; g < kPdspSteps / 4; ++g) set_address(*unit, g, uint16_t(g * 256));
    for (int g : kLeftOutFull) set_address(*unit, g, 53 * 256);
    for (int g : kLeftOutReduced) {
        if (reduced) set_address(*unit, g, 53 * 256);
    }
    unit->latched_h0 = 0;
    pdsp_prepare(*unit);
    return unit;
}

std::vector<PdspOutputRecord> process(PdspUnit& unit, const std::vector<uint32_t>& words, uint32_t mask) {
    // The sample count follows from the word count; a trailing incomplete sample is dropped.
    const uint32_t count = uint32_t(words.size() / kPdspChannels);
    std::vector<PdspOutputRecord> out(count);
    pdsp_process(unit, count, words, out, mask);
    return out;
}

// The copy is taken before either unit runs, so both start from the same state. `unit` itself
// advances by the block, which lets a caller chain blocks. In the difference text the generic
// runner's value stands first.
AgainstGeneric run_against_generic(PdspUnit& unit, const std::vector<uint32_t>& words, uint32_t mask) {
    auto reference = std::make_unique<PdspUnit>(unit);
    reference->runner_switch = PdspRunnerSwitch::generic;
    AgainstGeneric r{process(unit, words, mask), process(*reference, words, mask), {}};
    r.difference = unit_difference(*reference, unit);
    if (r.out != r.expected) r.difference = "outputs " + r.difference;
    return r;
}

// Two of the eight cases change a level, two reroute a channel, one moves a delay time and one
// sets a register. The other two mostly do nothing, so nearly a quarter of the calls leave the
// unit as it was.
void random_block_write(PdspUnit& unit, std::mt19937& rng) {
    constexpr int kLevelSteps[] = {46, 56, 50, 57, 112, 200, 212};
    switch (rng() % 8) {
        case 0:
        case 1: {
            const int k = kLevelSteps[rng() % std::size(kLevelSteps)];
            set_coefficient(unit, k, random_coefficient(rng), unit.shifts[size_t(k)] != 0);
            break;
        }
        case 2: {
            constexpr int kTimes[] = {0, 5, 26, 17, 22};
            set_address(unit, kTimes[rng() % std::size(kTimes)], uint16_t(rng()));
            break;
        }
        case 3:
        case 4: {
            const int c = int(rng() % 31);
            const uint8_t reg = random_accumulator(rng);
            const uint8_t regs[2] = {reg, chance(rng, 2) ? reg : random_accumulator(rng)};
            const int coefficients[2] = {random_coefficient(rng), random_coefficient(rng)};
            const bool shifts[2] = {(rng() & 1) != 0, (rng() & 1) != 0};
            route_sends(unit, c, regs, coefficients, shifts);
            break;
        }
        case 5:
            unit.registers[size_t(std::array{5, 6, 16, 18}[rng() % 4])] = random_24(rng);
            // The register was changed directly and not through the step writer, so a quiet count
            // gathered before no longer describes the unit.
            unit.quiet_count = 0;
            break;
        case 6:
            // Now and then a write the templates do not allow: the program is no longer recognised.
            if (chance(rng, 16)) set_coefficient(unit, 16, 3, false);
            break;
        default:
            break;
    }
}

RandomBlock random_block(uint32_t count, std::mt19937& rng) {
    // Combining two draws with "and" leaves each channel live with probability 1/4. Channels 28
    // and 31 are then added separately, each half the time, even to a block that had none.
    uint32_t mask = chance(rng, 6) ? 0 : rng() & rng();
    // One channel alone: its own routing then decides the handler index's group bits.
    if (chance(rng, 5)) mask = 1u << (rng() % 28);
    if (chance(rng, 2)) mask |= 1u << 28;
    if (chance(rng, 2)) mask |= 1u << 31;
    const int32_t amplitude = std::array{0x20000, 0x800, 0x10, 0x20000}[rng() % 4];
    // The caller's mask may name channels that are silent but must include every live one, since
    // random_inputs fills exactly those in `mask`.
    const uint32_t caller_mask = chance(rng, 3) ? ~0u : mask | uint32_t(rng() & rng());
    RandomBlock block{random_inputs(count, mask, rng, amplitude), caller_mask};
    return block;
}

// Compares registers, then the carried fields, then memory, and stops at the first mismatch. Step
// words, mode and memory_silent are not compared.
std::string unit_difference(const PdspUnit& a, const PdspUnit& b) {
    for (int r = 0; r < kPdspRegisters; ++r) {
        if (a.registers[size_t(r)] != b.registers[size_t(r)]) return "register " + std::to_string(r);
    }
    struct Field {
        const char* name;
        int64_t x, y;
    };
    const Field fields[] = {
        {"pending0", a.pending0, b.pending0},
        {"pending1", a.pending1, b.pending1},
        {"latch0", a.latch0, b.latch0},
        {"latch1", a.latch1, b.latch1},
        {"latch2", a.latch2, b.latch2},
        {"latch3", a.latch3, b.latch3},
        {"base", a.base, b.base},
        {"latched_r0", a.latched_r0, b.latched_r0},
        {"latched_h0", a.latched_h0, b.latched_h0},
        {"latched_a0", a.latched_a0, b.latched_a0},
        {"running", a.running, b.running},
        {"quiet_count", a.quiet_count, b.quiet_count},
    };
    for (const Field& f : fields) {
        if (f.x != f.y) return std::string(f.name) + " " + std::to_string(f.x) + " vs " + std::to_string(f.y);
    }
    // Walks both copies of the delay memory, so a write that reached only one of them shows up.
    for (size_t k = 0; k < a.delay_memory.size(); ++k) {
        if (a.delay_memory[k] != b.delay_memory[k]) return "delay word " + std::to_string(k);
    }
    return {};
}

}  // namespace pdsp_kit
