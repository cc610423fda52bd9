#pragma once
// Test kit for the fast paths: random units that a recognised program's fast path takes, the step writes the
// effect control and the voice routing make between blocks, and an exact comparison of two units.

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

namespace pdsp_kit {

// A unit holding a random program of template `program`: sends into the accumulators with any coefficient and
// shift, address words that often put the left-out writes on the cleared word and bring accesses within a run of
// each other, random registers, pending results, latches and delay memory, either input coding, outputs on or
// off, now and then a state that keeps a block or a sample on the generic runner.
std::unique_ptr<PdspUnit> random_fast_unit(int program, std::mt19937& rng);

// A recognised unit of `program` whose delay accesses lie far apart and whose left-out writes share the cleared
// word, so that its blocks run as chunks of 32; with `reduced` its optional coefficients are zero. Registers,
// pending results and memory are zero, every input channel silent.
std::unique_ptr<PdspUnit> chunk_ready_unit(int program, bool reduced, uint32_t seed = 5);

// Runs `count` samples through pdsp_process, returning the records.
std::vector<PdspOutputRecord> process(PdspUnit& unit, const std::vector<uint32_t>& words, uint32_t mask = ~0u);

// Runs the block through pdsp_process on `unit` and on a copy held on the generic runner.
struct AgainstGeneric {
    std::vector<PdspOutputRecord> out;
    std::vector<PdspOutputRecord> expected;
    std::string difference;  // empty when outputs and units agree
};
AgainstGeneric run_against_generic(PdspUnit& unit, const std::vector<uint32_t>& words, uint32_t mask = ~0u);

// `count` samples with channel c's 18-bit word from word_of(sample, channel).
template <class WordOf>
std::vector<uint32_t> block_words(uint32_t count, WordOf word_of) {
    std::vector<uint32_t> words(size_t(count) * kPdspChannels);
    for (uint32_t i = 0; i < count; ++i) {
        for (int c = 0; c < kPdspChannels; ++c) words[size_t(i) * kPdspChannels + size_t(c)] = word_of(i, c) & 0x3FFFF;
    }
    return words;
}

// One write between blocks: a level, fade or feedback coefficient, a delay time, a send's routing, a register.
void random_block_write(PdspUnit& unit, std::mt19937& rng);

// A block's input words and the caller's live mask for it: any channels, sometimes none, at any amplitude.
struct RandomBlock {
    std::vector<uint32_t> words;
    uint32_t mask;
};
RandomBlock random_block(uint32_t count, std::mt19937& rng);

// Empty when the two units leave the same outputs state: registers, pending results, latches, base, delay
// memory (both halves) and quiet count; else the first difference.
std::string unit_difference(const PdspUnit& a, const PdspUnit& b);

// Routes channel c's two sends (not 28 or 31) with the given registers, coefficients and shifts.
void route_sends(PdspUnit& unit, int channel, const uint8_t (&regs)[2], const int (&coefficients)[2],
                 const bool (&shift4)[2]);

}  // namespace pdsp_kit
