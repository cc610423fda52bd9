#pragma once

#include <cstdint>

#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {

// The utility item that a native system parameter address sets, or -1.
int32_t system_param_item(uint32_t address);

}  // namespace smu2000
