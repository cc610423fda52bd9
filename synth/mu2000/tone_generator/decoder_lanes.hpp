#pragma once

#include <array>
#include <cstdint>

namespace smu2000 {

inline constexpr int32_t decoder_lane_count = 8;
// The most samples a voice's compressed wave is decoded ahead of its interpolation in one sub-block.
inline constexpr int32_t decode_ahead_samples = 128;

// Up to eight compressed-wave decoders side by side, lane by lane: the step of each code, the sample shift, the
// predictor's shift (0 for none), the running state and the number of codes. The samples come out in sample.
struct decoder_lane_set {
    using column = std::array<int32_t, decoder_lane_count>;
    alignas(32) std::array<column, decode_ahead_samples> delta{};
    alignas(32) std::array<column, decode_ahead_samples> sample{};
    alignas(32) std::array<column, decode_ahead_samples> pred_after{};
    alignas(32) std::array<column, decode_ahead_samples> residue_after{};
    alignas(32) column sample_shift{};
    alignas(32) column predictor_shift{};
    alignas(32) column prev{};
    alignas(32) column pred{};
    alignas(32) column residue{};
    alignas(32) column count{};
};

// Whether this machine runs the decoders side by side.
bool decoder_lanes_supported();
// Every lane through its count of codes, with the same arithmetic as one decoder alone.
void run_decoder_lanes(decoder_lane_set& set);

}  // namespace smu2000
