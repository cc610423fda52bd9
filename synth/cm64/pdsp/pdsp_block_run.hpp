#pragma once
// A unit's block entry: splits the caller's samples into runs of at most 32, skips idle runs, clears a unit
// that has been near-silent for long, and sends each run to the renderer the program and the unit's state allow.

#include <cstdint>
#include <span>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

// `inputs` holds 32 words per sample (channel c of sample i at 32i + c; bits 0-17 count). Returns the samples
// done: `count`, or 0 for a halted unit, whose outputs the caller zeroes.
uint32_t pdsp_process(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                      std::span<PdspOutputRecord> outputs, uint32_t live_mask);

// One run of at most 32 samples.
void pdsp_run_block(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                    std::span<PdspOutputRecord> outputs, uint32_t live_mask);

// True when the unit takes two's complement inputs and its registers, pipeline, latches and delay memory are
// all zero: then a run without input leaves only zeros. The memory scan resumes where it last found data.
bool pdsp_is_idle(PdspUnit& unit);

// What register k will hold once the next sample's steps 0 and 1 have landed the pending results.
int32_t pdsp_effective_register(const PdspUnit& unit, int k);

// True when the delay memory holds only zeros. A scan resumes where it last found data and, finding none,
// remembers the memory silent until something writes it.
bool pdsp_memory_is_silent(PdspUnit& unit);

// What `count` samples without input leave in an idle unit: the base moved on and the end-of-sample latches
// taken, as a run would. A halted unit stays as it is.
void pdsp_latch_idle_run(PdspUnit& unit, uint32_t count);

// Per sample, the OR of the live channels' words XOR `zero_level` into `input_or`; returns the live channels
// that carry anything in the run.
uint32_t pdsp_gather_inputs(std::span<const uint32_t> inputs, uint32_t count, uint32_t zero_level,
                            std::span<uint32_t> input_or, uint32_t live_mask);
