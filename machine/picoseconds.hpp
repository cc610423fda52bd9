#pragma once
// Machine time is counted in picoseconds. Ten hours are 3.6e16 ps, so a product of a time with anything above
// about 500 leaves 64 bits: every such product goes through a 128-bit intermediate here.

#include <cstdint>

namespace x68k {

inline constexpr uint64_t kPsPerSecond = 1'000'000'000'000ull;
inline constexpr uint64_t kPsPerMicrosecond = 1'000'000ull;
inline constexpr uint64_t kNever = ~0ull;

__extension__ using Uint128 = unsigned __int128;

// x / c. Most dividends fit 64 bits, and a 64-bit division is several times cheaper than the 128-bit one.
constexpr Uint128 divide(Uint128 x, uint64_t c) {
    if ((x >> 64) == 0) return static_cast<uint64_t>(x) / c;
    return x / c;
}

// a * b / c, rounded down, for any 64-bit a and b whose result fits 64 bits.
constexpr uint64_t mulDiv(uint64_t a, uint64_t b, uint64_t c) {
    return static_cast<uint64_t>(divide(static_cast<Uint128>(a) * b, c));
}

// a * b / c, rounded up.
constexpr uint64_t mulDivCeil(uint64_t a, uint64_t b, uint64_t c) {
    return static_cast<uint64_t>(divide(static_cast<Uint128>(a) * b + (c - 1), c));
}

}  // namespace x68k
