#pragma once
// Program 0's per-sample step runners, one per handler index: the blocks its chunks cannot take (delay accesses
// that meet inside a run, the first block after address word 0 changes page) and every block under the
// per-sample switch.

#include <array>

#include "synth/cm64/pdsp/pdsp_fast_dispatch.hpp"

const std::array<PdspStepRunner, kPdspHandlerIndexes>& pdsp_fast0_step_runners();
