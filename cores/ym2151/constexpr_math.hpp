#pragma once
// Compile-time sine, logarithm and power, so that the chip's tables are constant data ready before any
// static constructor runs (the machine's renderer is itself a static object).

#include <cstdint>

namespace ym2151::cmath {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kLn2 = 0.69314718055994530942;

// sin(x) for x in [0, pi/2] by its Taylor series; the terms fall fast enough there.
constexpr double sine(double x) {
    double term = x;
    double sum = x;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
    }
    return sum;
}

// log2(x) for x > 0: scale into [1, 2), then ln(m) = 2 atanh((m - 1) / (m + 1)).
constexpr double log2(double x) {
    int exponent = 0;
    while (x >= 2.0) {
        x /= 2.0;
        ++exponent;
    }
    while (x < 1.0) {
        x *= 2.0;
        --exponent;
    }
    const double y = (x - 1.0) / (x + 1.0);
    double power = y;
    double sum = 0.0;
    for (int n = 0; n < 40; ++n) {
        sum += power / (2.0 * n + 1.0);
        power *= y * y;
    }
    return exponent + 2.0 * sum / kLn2;
}

// 2^x: integer part by doubling, fraction by the exponential series.
constexpr double exp2(double x) {
    double whole = 1.0;
    while (x >= 1.0) {
        whole *= 2.0;
        x -= 1.0;
    }
    while (x < 0.0) {
        whole /= 2.0;
        x += 1.0;
    }
    const double t = x * kLn2;
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 30; ++n) {
        term *= t / n;
        sum += term;
    }
    return whole * sum;
}

constexpr int64_t roundToInt(double x) {
    return x >= 0.0 ? static_cast<int64_t>(x + 0.5) : -static_cast<int64_t>(-x + 0.5);
}

}  // namespace ym2151::cmath
