#pragma once
// The fast paths' input stage: a recognised program adds every input channel's two sends, with saturation, into
// the accumulator registers 5, 6, 16 and 18, which the program reads part-way through. The chunk path keeps each
// stretch of an accumulator between two reads as a chunk node (a finished sum, or terms still to be added to a
// value only the block variant knows); the per-sample path folds each stretch into a per-sample window.

#include <cstdint>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

// One run of a block on the chunk path: `input` points at its first sample's 32 words.
struct PdspChunk {
    PdspUnit& unit;
    uint32_t count;
    uint32_t live;
    const uint32_t* input;
    uint32_t zero_level;  // 0x20000 for offset-binary input words, else 0
};

// A channel's 18-bit input as a signed value.
constexpr int32_t pdsp_decoded_input(uint32_t word, uint32_t zero_level) {
    return int32_t((word ^ zero_level) << 14) >> 14;
}

// Routes the live channels of `mask` (never 28 or 31) into the chunk nodes, lowest channel first.
void pdsp_chunk_route_inputs(const PdspChunk& chunk, uint32_t mask);

// One chunk node's value per sample: a direct node's sums, or `base` with the deferred terms added one by one.
void pdsp_chunk_eval_node(const PdspChunk& chunk, int node, const int32_t* base, int32_t* out);

// Chunk starts of the three recognised programs: clear the nodes, build the register-4 series and products (with
// `state` set) and channel 31's products (with `ch31` set), and route the inputs around the products, which
// program 0 adds into registers 6 and 5, program 1 into 16 and 18, and program 2 nowhere.
void pdsp_fast0_begin_block(const PdspChunk& chunk, bool state, bool ch31);
void pdsp_fast1_begin_block(const PdspChunk& chunk, bool state, bool ch31);
void pdsp_fast2_begin_block(const PdspChunk& chunk, bool state, bool ch31);

// Per-sample preparations of the three recognised programs for a whole block: the per-sample nodes, channel 28's
// inputs (with `state` set) and channel 31's products (with `ch31` set).
void pdsp_fast0_prepare_steps(const PdspChunk& block, bool state, bool ch31);
void pdsp_fast1_prepare_steps(const PdspChunk& block, bool state, bool ch31);
void pdsp_fast2_prepare_steps(const PdspChunk& block, bool state, bool ch31);
