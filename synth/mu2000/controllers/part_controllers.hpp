#pragma once
// What controllers and part parameters do to the sounding voices of a part: the controller handler with hold,
// sostenuto, portamento and the channel mode messages, the parameter refresh, the refresh walks over a part's
// voices, and the front panel's part mute (engine_core::controller, part_param_changed, native_engine::mute_parts).

#include <cstdint>

namespace smu2000 {

// The part parameters whose change rewrites the controller modulation of the part's voices.
bool is_controller_depth_param(uint32_t address);

}  // namespace smu2000
