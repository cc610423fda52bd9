/*
 * Takes samples through a unit by cutting them into short runs and choosing, run by run, between
 * skipping, the program's fast driver and the generic runner. pdsp_process makes the runs and
 * clears a unit that has been quiet long enough; run_block_stretches gathers the input words,
 * tests for idleness, prepares the unit and asks needs_generic. A non-zero carried register costs
 * one generic sample, after which the rest is gathered and judged again; other obstacles send the
 * whole rest to the generic runner.
 */
#include "synth/cm64/pdsp/pdsp_block_run.hpp"

#include <algorithm>

#include "synth/cm64/pdsp/pdsp_fast_dispatch.hpp"
#include "synth/cm64/pdsp/pdsp_generic_runner.hpp"
#include "synth/cm64/pdsp/pdsp_input_lanes.hpp"
#include "synth/cm64/pdsp/pdsp_program_templates.hpp"
#include "synth/cm64/pdsp/pdsp_recognition.hpp"

namespace {

constexpr uint32_t kChannel28 = 1u << 28;
// Registers that must count as zero where a fast run starts. While one of them doesn't,
// needs_generic asks for a single generic sample and the loop looks again.
constexpr uint8_t kCarriedZeroRegisters[] = {0, 1, 2, 3, 17, 19, 20, 21, 22, 23};

bool twos_complement(const PdspUnit& unit) {
    return unit.mode & kPdspModeTwosComplement;
}

// Judges effective values, so a register still holding data passes if a pending zero is about to
// overwrite it. Register 0 is exempt while reg4_to_scratch is set.
bool carried_registers_zero(const PdspUnit& unit) {
    return std::all_of(std::begin(kCarriedZeroRegisters), std::end(kCarriedZeroRegisters), [&](uint8_t k) {
        return (k == 0 && unit.reg4_to_scratch) || pdsp_effective_register(unit, k) == 0;
    });
}

void skip_idle_run(PdspUnit& unit, uint32_t count, std::span<PdspOutputRecord> outputs) {
    pdsp_latch_idle_run(unit, count);
    std::fill_n(outputs.begin(), count, PdspOutputRecord{});
    unit.quiet_count = 0;
    unit.samples_run += count;
}

void clear_unit(PdspUnit& unit) {
    std::fill(unit.delay_memory.begin(), unit.delay_memory.end(), 0);
    unit.memory_silent = 1;
    unit.registers.fill(0);
    unit.pending0 = unit.pending1 = 0;
    unit.latch0 = unit.latch1 = unit.latch2 = unit.latch3 = 0;
    unit.quiet_count = 0;
}

// How many of the run's samples must go to the generic runner, and why; `all` for the whole run.
struct Choice {
    bool all;
    PdspFallback reason;
};

// `carrying` goes in as the channels with input and, once the first two tests pass, comes out
// without those whose coefficients are zero; the fast driver gets that narrowed set. The program
// test comes first because a negative program_index can't index the templates below.
bool needs_generic(const PdspUnit& unit, uint32_t& carrying, Choice& choice) {
    if (unit.program_index < 0) {
        choice = {true, kPdspFallbackUnrecognised};
        return true;
    }
    if (unit.irregular_channels) {
        choice = {true, kPdspFallbackIrregularRouting};
        return true;
    }
    carrying &= ~unit.zero_channels;
    // A template with the flag set needs register 4 to count as zero and channel 28, which enters
    // through it, to be silent, unless reg4_to_scratch is set.
    const bool flag = pdsp_program_templates()[unit.program_index].template_flag != 0;
    if ((carrying & unit.unsupported_channels) ||
        (flag && !unit.reg4_to_scratch && ((carrying & kChannel28) || pdsp_effective_register(unit, 4) != 0))) {
        choice = {true, kPdspFallbackUnsupportedChannel};
        return true;
    }
    if (unit.latch1 != 0) {
        choice = {true, kPdspFallbackCarriedState};
        return true;
    }
    if (carried_registers_zero(unit)) return false;
    choice = {false, kPdspFallbackCarriedState};
    return true;
}

// A recognised program in a state its fast path takes; the generic runner gives what the fast path must match.
void run_recognised(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                    std::span<PdspOutputRecord> outputs, uint32_t live_mask, uint32_t live) {
    if (unit.runner_switch != PdspRunnerSwitch::generic) {
        pdsp_fast_driver(unit.program_index)(unit, count, inputs, outputs, live);
    } else {
        pdsp_run_generic(unit, count, inputs, outputs, live_mask);
    }
}

// The block entry decodes every channel with its activity test, for the fast path to take, while the last
// stretch carried signal in at least three of the four groups of eight channels; with fewer the fast path's own
// decoding of the sending channels costs less.
constexpr int kDecodeAtEntryGroups = 3;

bool decodes_at_entry(const PdspUnit& unit) {
    return unit.decode_at_entry && unit.runner_switch != PdspRunnerSwitch::generic;
}

void note_carrying(PdspUnit& unit, uint32_t carrying) {
    int groups = 0;
    for (int g = 0; g < kPdspChannels / 8; ++g) {
        const uint32_t group = carrying >> (8 * g) & 0xFF;
        // A group counts when at least two of its channels carry: clearing the lowest set bit must
        // leave something. 0x10 & 0x0F is 0 and doesn't count, while 0x11 & 0x10 is 0x10 and does.
        groups += int((group & (group - 1)) != 0);
    }
    unit.decode_at_entry = uint8_t(groups >= kDecodeAtEntryGroups);
}

uint32_t gather_block_inputs(PdspUnit& unit, std::span<const uint32_t> in, uint32_t count, uint32_t zero_level,
                             uint32_t live_mask) {
    if (!decodes_at_entry(unit)) {
        unit.decoded_count = 0;
        return pdsp_gather_inputs(in, count, zero_level, unit.input_or, live_mask);
    }
    unit.decoded_input = in.data();
    unit.decoded_count = count;
    return pdsp_lanes_decode_all(in.data(), count, zero_level, unit.input_or.data(), live_mask, unit.chan_values,
                                 unit.decoded_peaks);
}

void run_block_stretches(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                         std::span<PdspOutputRecord> outputs, uint32_t live_mask) {
    // XORed with this, the 18 bits of a silent word become 0 in either coding, so activity shows
    // as set bits.
    const uint32_t zero_level = twos_complement(unit) ? 0 : 0x20000;
    uint32_t done = 0;
    // With 32 samples and register 17 non-zero at the start, the first pass runs one generic
    // sample; if nothing stands in the way after that, the second gives the other 31 to the fast
    // driver.
    while (done < count) {
        const uint32_t rest = count - done;
        const auto in = inputs.subspan(size_t(done) * kPdspChannels);
        const auto out = outputs.subspan(done);
        const uint32_t carrying = gather_block_inputs(unit, in, rest, zero_level, live_mask);
        if (unit.runner_switch != PdspRunnerSwitch::generic) note_carrying(unit, carrying);
        // The test for input comes first, so the delay memory is scanned only for a stretch
        // without any.
        if (carrying == 0 && pdsp_is_idle(unit)) {
            skip_idle_run(unit, rest, out);
            return;
        }
        pdsp_prepare(unit);
        Choice choice{};
        uint32_t live = carrying;
        if (!needs_generic(unit, live, choice)) {
            run_recognised(unit, rest, in, out, live_mask, live);
            return;
        }
        const uint32_t n = choice.all ? rest : 1;
        unit.fallback_samples[choice.reason] += n;
        pdsp_run_generic(unit, n, in, out, live_mask);
        done += n;
    }
}


}  // namespace

// pending0 goes to the register latched when the last sample ended, pending1 to the one step 1
// selects now. Where both name the same register pending1 wins, since it lands second.
int32_t pdsp_effective_register(const PdspUnit& unit, int k) {
    if (k == unit.selectors[1]) return unit.pending1;
    if (k == unit.latched_r0) return unit.pending0;
    return unit.registers[size_t(k)];
}

bool pdsp_memory_is_silent(PdspUnit& unit) {
    if (unit.memory_silent) return true;
    const int32_t* memory = unit.delay_memory.data();
    if (memory[unit.scan_position & kPdspDelayMask] != 0) return false;
    for (uint32_t i = 1; i < kPdspDelayWords; ++i) {
        const uint32_t at = (unit.scan_position + i) & kPdspDelayMask;
        if (memory[at] != 0) {
            unit.scan_position = at;
            return false;
        }
    }
    unit.memory_silent = 1;
    return true;
}

void pdsp_latch_idle_run(PdspUnit& unit, uint32_t count) {
    if (unit.mode & kPdspModeHalted) return;
    // The base falls by one per sample and wraps at 16 bits: 5 less 32 gives 0xFFE5. latched_a0
    // below is taken from the moved base, so this has to come first.
    unit.base = uint16_t(unit.base - count);
    unit.latch2 = 0;
    unit.latch3 = 0;
    unit.latched_r0 = unit.selectors[0];
    unit.latched_h0 = unit.address_words[0] & 0xF000;
    unit.latched_a0 = uint16_t(unit.base + unit.address_words[63]);
    unit.running = 1;
}

bool pdsp_is_idle(PdspUnit& unit) {
    if (!twos_complement(unit)) return false;
    if (std::any_of(unit.registers.begin(), unit.registers.end(), [](int32_t r) { return r != 0; })) return false;
    if (unit.pending0 || unit.pending1 || unit.latch1 || unit.latch0) return false;
    return pdsp_memory_is_silent(unit);
}

void pdsp_run_block(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                    std::span<PdspOutputRecord> outputs, uint32_t live_mask) {
    run_block_stretches(unit, count, inputs, outputs, live_mask);
    // The decoded values belong to this run's input words and mustn't be taken for those of a
    // later run.
    unit.decoded_count = 0;
}

uint32_t pdsp_gather_inputs(std::span<const uint32_t> inputs, uint32_t count, uint32_t zero_level,
                            std::span<uint32_t> input_or, uint32_t live_mask) {
    return pdsp_lanes_activity(inputs.data(), count, zero_level, input_or.data(), live_mask);
}

uint32_t pdsp_process(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                      std::span<PdspOutputRecord> outputs, uint32_t live_mask) {
    if (unit.mode & kPdspModeHalted) return 0;
    count = std::min({count, uint32_t(inputs.size() / kPdspChannels), uint32_t(outputs.size())});
    uint32_t done = 0;
    while (done < count) {
        uint32_t chunk = std::min<uint32_t>(kPdspMaxRun, count - done);
        // Cuts the run so that it can't go past the quiet limit before the clear below is tested:
        // 5 short of the limit, it is at most 5 samples. A count already at the limit skips the
        // cut, as the unsigned difference would be 0 or wrap.
        if (unit.auto_clear && unit.quiet_count < kPdspQuietLimit) {
            chunk = std::min(chunk, kPdspQuietLimit - unit.quiet_count);
        }
        const auto in = inputs.subspan(size_t(done) * kPdspChannels, size_t(chunk) * kPdspChannels);
        const auto out = outputs.subspan(done, chunk);
        if (twos_complement(unit)) {
            pdsp_run_block(unit, chunk, in, out, live_mask);
        } else {
            // Offset binary: channels outside the mask feed word 0 (full negative in this coding) and every
            // channel takes part in the run.
            for (uint32_t i = 0; i < chunk; ++i) {
                for (int c = 0; c < kPdspChannels; ++c) {
                    unit.input_copy[i][c] = live_mask >> c & 1 ? in[size_t(i) * kPdspChannels + c] : 0;
                }
            }
            pdsp_run_block(unit, chunk, std::span<const uint32_t>(unit.input_copy[0].data(), chunk * kPdspChannels),
                           out, kPdspAllChannels);
        }
        done += chunk;
        if (unit.auto_clear && unit.quiet_count >= kPdspQuietLimit) clear_unit(unit);
    }
    return count;
}
