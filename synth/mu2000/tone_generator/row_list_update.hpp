#pragma once

#include <array>
#include <cstdint>

#include "synth/mu2000/tone_generator/bus_mix.hpp"

namespace smu2000 {

// The voices of a row's list that leave it, join it, or keep their place with a new gain.
struct row_changes {
    uint64_t leaving = 0;
    uint64_t joining = 0;
    uint64_t regained = 0;
};

using voice_rows = const std::array<float, tg_max_frames>*;

// A row listing the voices of listed brought in place to list (listed & ~leaving) | joining, each joining or
// regained voice v with samples outs[v] and gain gains[v]; the others keep their entries. The list's places come
// from counts of the voices below: with the processor's count instruction where it has one.
void update_row_list(row_sources& sources, uint64_t listed, const row_changes& changes, voice_rows outs,
                     const float* gains);

// The same, the count always in portable code.
void update_row_list_portable(row_sources& sources, uint64_t listed, const row_changes& changes, voice_rows outs,
                              const float* gains);

// The same with the count instruction; only where row_count_instruction_supported().
void update_row_list_counted(row_sources& sources, uint64_t listed, const row_changes& changes, voice_rows outs,
                             const float* gains);

bool row_count_instruction_supported();

}  // namespace smu2000
