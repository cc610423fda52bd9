#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/mu2000/native_fx/filter_chain.hpp"

namespace smu2000::native_fx {

// One flow's left and right input chains with their gains and rows, for a run of several flows' chains at once.
struct chain_pair_run {
    std::array<filter_chain, 2>* chains = nullptr;
    std::array<float, 2> gains{};
    const float* in_left = nullptr;
    const float* in_right = nullptr;
    float* out_left = nullptr;
    float* out_right = nullptr;
};

// The most flows whose chains run together: a left and a right lane each in one AVX register.
inline constexpr size_t max_chain_pairs = 4;

// Filters count (1 to 32) frames of up to four flows' chain pairs: the same results as one run_filter_chain_pair
// each. Only where wide_block_lanes_supported() holds.
void run_filter_chain_pairs_wide(std::span<const chain_pair_run> runs, int32_t count);

}  // namespace smu2000::native_fx
