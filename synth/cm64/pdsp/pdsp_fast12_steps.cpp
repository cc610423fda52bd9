#include "synth/cm64/pdsp/pdsp_fast12_steps.hpp"

#include <utility>

#include "synth/cm64/pdsp/pdsp_step_sample.hpp"

namespace {

// The program whose body entry `index` of `program` runs: program 0's where the programs do not differ. Without
// node sends they differ only in register 4's terms, which a silent block of program 2 does not form either.
constexpr int body_program(int program, int index) {
    const bool state = index & 1;
    const bool live = index & 4;
    const bool sends = (index & 0x10) || (live && (index & 8));
    if (sends) return program;
    if (!state || (program == 2 && !live)) return 0;
    return program;
}

template <int Program, size_t... I>
constexpr std::array<PdspStepRunner, kPdspHandlerIndexes> row(std::index_sequence<I...>) {
    return {&pdsp_step_sample::runner<body_program(Program, int(I)), pdsp_step_sample::runner_index(int(I))>...};
}

constexpr std::array<PdspStepRunner, kPdspHandlerIndexes> kRow1 =
    row<1>(std::make_index_sequence<kPdspHandlerIndexes>());
constexpr std::array<PdspStepRunner, kPdspHandlerIndexes> kRow2 =
    row<2>(std::make_index_sequence<kPdspHandlerIndexes>());

}  // namespace

const std::array<PdspStepRunner, kPdspHandlerIndexes>& pdsp_fast1_step_runners() {
    return kRow1;
}

const std::array<PdspStepRunner, kPdspHandlerIndexes>& pdsp_fast2_step_runners() {
    return kRow2;
}
