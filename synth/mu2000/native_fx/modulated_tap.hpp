#pragma once

#include <cstdint>

namespace smu2000::native_fx {

// A tap of a delay memory of mask + 1 words moved by a control: frame j reads between the words at
// base + j - k and the one before it, k being the whole part of control[j] * depth, and truncates the
// interpolated value. The frames are independent, so four run at a time and the rest one by one.
void read_modulated_tap(const float* memory, uint32_t mask, const float* control, float depth, uint32_t base,
                        float* out, int32_t frames);

}  // namespace smu2000::native_fx
