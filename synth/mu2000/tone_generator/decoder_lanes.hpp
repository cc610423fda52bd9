#pragma once

#include <array>
#include <cstdint>

namespace smu2000 {

inline constexpr int32_t decoder_lane_count = 8;
// The most samples a voice's compressed wave is decoded ahead of its interpolation in one sub-block.
inline constexpr int32_t decode_ahead_samples = 128;
// The samples before the decoder's position that head the ones decoded ahead.
inline constexpr int32_t decode_ahead_head = 4;

// Up to eight compressed-wave decoders side by side, lane by lane: the step of each code (16 bits hold every step),
// the sample shift, the predictor's shift (0 for none), the running state and the number of codes. The samples come
// out in sample.
struct decoder_lane_set {
    using column = std::array<int32_t, decoder_lane_count>;
    using step_column = std::array<int16_t, decoder_lane_count>;
    alignas(32) std::array<step_column, decode_ahead_samples> delta{};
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

// Where a lane's codes lie: its count of bytes from first on, or from first back when reversed. Up to
// decoder_code_slack bytes past the last code must be there to read; what they hold is of no account.
inline constexpr int32_t decoder_code_slack = 7;
// The bytes that hold one lane's codes where they are fetched from two pieces of wave memory: up to
// decode_ahead_samples codes with their slack, and the words the bit offset and the last code's word add.
inline constexpr int32_t decoder_lane_scratch_bytes = decode_ahead_samples + decoder_code_slack + 16;
struct lane_codes {
    const uint8_t* first = nullptr;
    uint8_t reversed = 0;
};

// Whether this machine runs the decoders side by side.
bool decoder_lanes_supported();
// Each lane's steps from its codes, set.count of them; what lies past a lane's count is of no account.
void fill_lane_deltas(decoder_lane_set& set, const std::array<lane_codes, decoder_lane_count>& codes);
// Every lane through its count of codes, with the same arithmetic as one decoder alone.
void run_decoder_lanes(decoder_lane_set& set);
// Each lane's samples into its row (null for a lane without codes), up to the next multiple of eight past the
// longest lane's count, what lies past its own count of no account: the rows have room for decode_ahead_samples.
void store_lane_samples(const decoder_lane_set& set, const std::array<int16_t*, decoder_lane_count>& rows);

}  // namespace smu2000
