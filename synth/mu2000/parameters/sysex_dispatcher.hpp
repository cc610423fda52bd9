#pragma once
// native_engine::handle_sysex, the one entry of every system-exclusive message: acceptance, the message shapes
// and their handlers, the internal messages the engine builds, and the part levels that follow volume changes.

#include <cstdint>

namespace smu2000 {

// The largest XG parameter change body the engine builds itself: 43 10 4C, the address, 58 data bytes.
inline constexpr uint32_t internal_xg_data_limit = 58;

}  // namespace smu2000
