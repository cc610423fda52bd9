#pragma once
// The end of notes (engine_core::release_voice, release_part_voices, note_off), the release and total-level values
// every level write uses, and the starts of the filter and pitch envelopes' release segments.

#include <cstdint>

namespace smu2000 {

inline constexpr int32_t filter_release_segment = 9;
inline constexpr int32_t pitch_release_segment = 3;

}  // namespace smu2000
