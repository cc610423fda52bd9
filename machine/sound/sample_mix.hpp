#pragma once
// Adding the sound chips' output into the machine's 16-bit stereo audio: values rounded to the nearest
// integer (halves away from zero) and sums saturated. Inline and without a library call, since it runs for
// every sample of both chips.

#include <algorithm>
#include <cstdint>

namespace x68k {

// Far beyond any sum that 16 bits can hold, so the conversion to an integer is always defined.
inline constexpr float kMixRange = 1048576.0f;

inline int32_t roundToNearest(float value) {
    const float held = std::clamp(value, -kMixRange, kMixRange);
    return static_cast<int32_t>(held < 0.0f ? held - 0.5f : held + 0.5f);
}

inline int16_t addSaturated(int16_t sample, int32_t value) {
    return static_cast<int16_t>(std::clamp(sample + value, -32768, 32767));
}

}  // namespace x68k
