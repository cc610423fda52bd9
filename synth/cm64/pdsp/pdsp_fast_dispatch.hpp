#pragma once
// The block drivers of the three recognised programs: whether a block is silent, how long a run the delay
// accesses allow the chunk variants, and else which specialised step runner takes the block sample by sample.

#include <cstdint>
#include <span>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

// A per-sample step runner: runs `count` samples (1 to 32) of its program, the inputs prepared per sample in the
// unit, and returns `count`.
using PdspStepRunner = uint32_t (*)(PdspUnit& unit, uint32_t count, PdspOutputRecord* out);

// The step runner of handler index `index` (bit 0: register 4 carries channel 28; bit 1: channel 31 live;
// bit 2: not silent; bit 3: a live send into register 5 or 6; bit 4: into 16 or 18) of program `program`.
PdspStepRunner pdsp_step_handler(int program, int index);

// The longest run (0 to 32 samples) the full (row 0) or reduced (row 1) variant may take at once: the one in
// which its stage order meets every delay word as the per-sample order does. Kept until an address changes.
int32_t pdsp_hazard_free_length(PdspUnit& unit, int row);

// Run `count` samples (1 to 32) of recognised program 0, 1 or 2; `live` holds the channels that carry signal.
void pdsp_fast0_run(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                    std::span<PdspOutputRecord> outputs, uint32_t live);
void pdsp_fast1_run(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                    std::span<PdspOutputRecord> outputs, uint32_t live);
void pdsp_fast2_run(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                    std::span<PdspOutputRecord> outputs, uint32_t live);

// The driver of recognised program 0, 1 or 2.
using PdspFastRun = void (*)(PdspUnit&, uint32_t, std::span<const uint32_t>, std::span<PdspOutputRecord>, uint32_t);
PdspFastRun pdsp_fast_driver(int program);
