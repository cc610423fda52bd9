#pragma once
// The reference renderer: runs whatever program the step words hold, one sample at a time.

#include <cstdint>
#include <span>

#include "synth/cm64/pdsp/pdsp_unit.hpp"

// `inputs` holds 32 words per sample (bits 0-17 count), `outputs` one record per sample; only the channels in
// `live_mask` carry signal.
void pdsp_run_generic(PdspUnit& unit, uint32_t count, std::span<const uint32_t> inputs,
                      std::span<PdspOutputRecord> outputs, uint32_t live_mask);
