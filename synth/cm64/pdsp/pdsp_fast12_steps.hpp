#pragma once
// The per-sample step runners of recognised programs 1 and 2, one per handler index. Where an entry computes what
// program 0's entry computes (no register-4 term and no node that the programs split differently) it is program
// 0's runner itself.

#include <array>

#include "synth/cm64/pdsp/pdsp_fast_dispatch.hpp"

const std::array<PdspStepRunner, kPdspHandlerIndexes>& pdsp_fast1_step_runners();
const std::array<PdspStepRunner, kPdspHandlerIndexes>& pdsp_fast2_step_runners();
