/*
 * Expands the handler indexes at compile time into one table of program 0's step runners, handed
 * out by reference.
 */
#include "synth/cm64/pdsp/pdsp_fast0_steps.hpp"

#include <utility>

#include "synth/cm64/pdsp/pdsp_step_sample.hpp"

namespace {

template <size_t... I>
constexpr std::array<PdspStepRunner, kPdspHandlerIndexes> row(std::index_sequence<I...>) {
    return {&pdsp_step_sample::runner<0, pdsp_step_sample::runner_index(int(I))>...};
}

// Constant-initialised, so static initialisers in other files can already read it.
constexpr std::array<PdspStepRunner, kPdspHandlerIndexes> kRow = row(std::make_index_sequence<kPdspHandlerIndexes>());

}  // namespace

const std::array<PdspStepRunner, kPdspHandlerIndexes>& pdsp_fast0_step_runners() {
    return kRow;
}
