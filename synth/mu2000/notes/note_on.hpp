#pragma once
// The note-on of a part: voice allocation (engine_core::allocate_voice) and what follows it.

#include <cstdint>

namespace smu2000 {

// A voice released less than this many samples ago (8 s) is taken only when no slot is free.
inline constexpr uint64_t recent_release_samples = 352801;

}  // namespace smu2000
