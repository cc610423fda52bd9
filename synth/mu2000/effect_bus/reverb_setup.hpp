#pragma once

#include "synth/mu2000/effect_bus/reverb_unit.hpp"
#include "synth/mu2000/parameters/effect_contexts.hpp"

namespace smu2000 {

// The reverb's setup from the reverb type and its sixteen parameters, through the program ROM's reverb tables.
// Reverb index 0 is the reverb switched off: the all-zero setup. The tables are the user's ROM, so whatever they
// hold the setup comes out finite and every float-to-integer step saturates.
void build_reverb_setup(const system_effect_context& context, reverb_setup& setup);

}  // namespace smu2000
