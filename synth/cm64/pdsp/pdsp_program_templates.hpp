#pragma once
// The three known DSP programs that a specialised renderer may take, as per-step requirements on the step words.

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int kPdspProgramCount = 3;
inline constexpr uint8_t kPdspAnySelector = 0xFF;
inline constexpr uint8_t kPdspAnyShift = 0xFF;
inline constexpr uint8_t kPdspClassNegate = 255;  // coefficient -128 shifted by 4
inline constexpr uint8_t kPdspClassPass = 1;      // coefficient 8 unshifted

struct PdspProgramTemplate {
    std::array<uint8_t, 256> selector;      // required R_k, or kPdspAnySelector
    std::array<uint8_t, 256> must_be_zero;  // 1: C_k must be 0
    std::array<uint8_t, 256> coefficient_class;
    std::array<uint8_t, 256> shift;  // required S_k when C_k is non-zero, or kPdspAnyShift
    uint32_t template_flag;          // 1: register 4 and input channel 28 reach only register 0 and latches
};
static_assert(sizeof(PdspProgramTemplate) == 1028);
static_assert(offsetof(PdspProgramTemplate, template_flag) == 1024);

const std::array<PdspProgramTemplate, kPdspProgramCount>& pdsp_program_templates();
