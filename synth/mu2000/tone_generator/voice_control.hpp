#pragma once

#include <cstdint>

namespace smu2000 {

// The step at rate index r for sample clock t, shared by envelopes and glides; r may be negative (slow glides).
int32_t rate_step(int32_t r, uint32_t t);
// Gain of an attenuation code of 1024 steps per halving: 0 above 16382.
float level_gain(int32_t g);
// Gain of an 8-bit attenuation of 16 steps per halving.
float attenuation_gain(int32_t l);

}  // namespace smu2000
