#pragma once
// The system effects' fixed-point arithmetic: 24-bit samples, Q13 coefficients (8192 = 1.0) and Q14 ramp values,
// products truncated towards zero, sums formed in 64 bits, wrapped to 29 bits and then saturated to 24 bits.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace gs88::fx {

inline constexpr int32_t kSampleMax = 0x7FFFFF;
inline constexpr int32_t kSampleMin = -0x800000;
inline constexpr int32_t kUnity = 8192;

// Q13 constants of the settings images.
constexpr int32_t q13(double v) {
    return static_cast<int32_t>(v * kUnity);
}

// Sample x Q13 coefficient.
constexpr int64_t mul(int64_t a, int64_t b) {
    return a * b / 8192;
}
// Sample x ramp value (16384 = unity).
constexpr int64_t ramp(int64_t a, int64_t r) {
    return a * r / 16384;
}

// Two's complement wrap to 29 bits.
constexpr int64_t wrap(int64_t v) {
    return static_cast<int64_t>(static_cast<uint64_t>(v) << 35) >> 35;
}
constexpr int32_t sat(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, kSampleMin, kSampleMax));
}
constexpr int32_t satWrap(int64_t v) {
    return sat(wrap(v));
}

// Keeps `copy` equal to `source` byte for byte, writing it only when they differ: a cache that takes the same
// settings every sample then costs a comparison, not a copy.
template <typename T>
void keepCopy(T& copy, const T& source) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (std::memcmp(&copy, &source, sizeof(T)) != 0) std::memcpy(&copy, &source, sizeof(T));
}

}  // namespace gs88::fx
