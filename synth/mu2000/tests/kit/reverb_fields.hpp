#pragma once

#include <vector>

#include "synth/mu2000/effect_bus/reverb_unit.hpp"

namespace smu2000::testing {

// Every gain and coefficient of a reverb setup (its delays are integers and left out).
std::vector<float> reverb_setup_floats(const reverb_setup& s);

}  // namespace smu2000::testing
