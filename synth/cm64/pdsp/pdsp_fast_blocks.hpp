#pragma once
// The chunk variants of the recognised programs: one run of 1 to 32 samples evaluated stage by stage over the
// whole run instead of step by step per sample, leaving what the generic runner leaves. Silent: the delay memory
// is all zero and nothing feeds the delay network, so only the direct paths to the outputs are evaluated.
// Reduced: the optional coefficients are zero and their sections are left out. Full: the whole network. The
// three programs share them; where register 4's products go is in the chunk nodes.

#include <cstdint>

#include "synth/cm64/pdsp/pdsp_chunk_nodes.hpp"

// `activity` is the run's slice of `input_or`; `state` and `ch31` are bits 0 and 1 of the handler index.
using PdspChunkBlock = void (*)(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state,
                                bool ch31);

void pdsp_fast_block_silent(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state,
                            bool ch31);
void pdsp_fast_block_reduced(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state,
                             bool ch31);
void pdsp_fast_block_full(const PdspChunk& chunk, PdspOutputRecord* out, const uint32_t* activity, bool state,
                          bool ch31);
