#include "cores/m68k/timing.hpp"

namespace m68k::detail {
namespace {

// Bit count without relying on a popcount instruction being enabled.
int bitCount16(uint32_t v) {
    v = v - ((v >> 1) & 0x5555);
    v = (v & 0x3333) + ((v >> 2) & 0x3333);
    v = (v + (v >> 4)) & 0x0F0F;
    return static_cast<int>((v + (v >> 8)) & 0x1F);
}

}  // namespace

int muluIdle(uint16_t multiplier) {
    return 34 + 2 * bitCount16(multiplier);
}

int mulsIdle(uint16_t multiplier) {
    uint32_t pattern = static_cast<uint32_t>(multiplier) << 1;
    return 34 + 2 * bitCount16((pattern ^ (pattern >> 1)) & 0xFFFF);
}

// The divider is a shift-and-subtract loop whose steps take 6, 8 or 4 clocks by the partial remainder; these
// sums follow the loop bit by bit.
int divuIdle(uint32_t dividend, uint16_t divisor) {
    if ((dividend >> 16) >= divisor) return 10 - 4;
    int cycles = 38 * 2;
    uint32_t shifted = static_cast<uint32_t>(divisor) << 16;
    for (int i = 0; i < 15; ++i) {
        bool carry = (dividend & 0x80000000u) != 0;
        dividend <<= 1;
        if (carry) {
            dividend -= shifted;
        } else {
            cycles += 4;
            if (dividend >= shifted) {
                dividend -= shifted;
                cycles -= 2;
            }
        }
    }
    return cycles - 4;
}

int divsIdle(int32_t dividend, int16_t divisor) {
    int cycles = 6 * 2;
    if (dividend < 0) cycles += 2;
    uint32_t absDividend = dividend < 0 ? 0u - static_cast<uint32_t>(dividend) : static_cast<uint32_t>(dividend);
    uint32_t absDivisor =
        divisor < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(divisor)) : static_cast<uint32_t>(divisor);
    if ((absDividend >> 16) >= absDivisor) return cycles + 4 - 4;
    uint32_t quotient = absDividend / absDivisor;
    cycles += 55 * 2;
    if (divisor >= 0) cycles += dividend >= 0 ? -2 : 2;
    for (int i = 0; i < 15; ++i) {
        if (!(quotient & 0x8000)) cycles += 2;
        quotient <<= 1;
    }
    return cycles - 4;
}

}  // namespace m68k::detail
