// MULU, MULS, DIVU, DIVS with their data-dependent timing. A divide overflow sets V and leaves the register
// unchanged; division by zero traps.

#include "cores/m68k/alu.hpp"
#include "cores/m68k/decoder.hpp"
#include "cores/m68k/effective_address.hpp"
#include "cores/m68k/exceptions.hpp"
#include "cores/m68k/timing.hpp"

namespace m68k::detail::M68K_VARIANT {
namespace {

template <bool Signed, int M>
void multiply(Core& c, uint16_t op) {
    uint16_t src = static_cast<uint16_t>(readEa<2, M>(c, op & 7));
    uint32_t& dn = c.d[op >> 9 & 7];
    uint32_t r;
    if constexpr (Signed) {
        // Both factors are 16 bits wide, so the product always fits: the extreme, -32768 * -32768,
        // is 0x40000000.
        r = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(src)) *
                                  static_cast<int32_t>(static_cast<int16_t>(dn & 0xFFFF)));
        c.idle(mulsIdle(src));
    } else {
        r = static_cast<uint32_t>(src) * (dn & 0xFFFF);
        c.idle(muluIdle(src));
    }
    // The product replaces all 32 bits of Dn, though only its low word was a factor.
    dn = r;
    setLogicFlags<4>(c, r);
    c.prefetch<kChecked>();
}

void divideByZero(Core& c) {
    c.setN(false);
    c.setZ(false);
    c.setV(false);
    c.flagC = 0;
    // X keeps its value. The callers return straight after this call, so their own prefetch is
    // skipped.
    raiseException(c, kVecZeroDivide, c.pc - 2, kDivideByZeroIdle);
}

template <int M>
void divu(Core& c, uint16_t op) {
    uint16_t divisor = static_cast<uint16_t>(readEa<2, M>(c, op & 7));
    uint32_t& dn = c.d[op >> 9 & 7];
    // Zero must be caught before the division below, which would be undefined.
    if (divisor == 0) return divideByZero(c);
    uint32_t dividend = dn;
    c.idle(divuIdle(dividend, divisor));
    uint32_t quotient = dividend / divisor;
    // The quotient has to fit in 16 bits: 0x20000 / 2 is 0x10000, so the flags are set and Dn
    // stays as it was. The idle time has already been spent.
    if (quotient > 0xFFFF) {
        c.setV(true);
        c.setN(true);
        c.setZ(false);
        c.flagC = 0;
    } else {
        uint32_t remainder = dividend % divisor;
        // The remainder goes in the high word: 100000 / 7 is 14285 remainder 5, stored as
        // 0x000537CD.
        dn = remainder << 16 | quotient;
        c.setV(false);
        c.flagC = 0;
        // N copies bit 15 of the quotient even though the division is unsigned.
        c.resultN = static_cast<int16_t>(quotient);
        c.resultZ = quotient;
    }
    c.prefetch<kChecked>();
}

template <int M>
void divs(Core& c, uint16_t op) {
    int16_t divisor = static_cast<int16_t>(readEa<2, M>(c, op & 7));
    uint32_t& dn = c.d[op >> 9 & 7];
    if (divisor == 0) return divideByZero(c);
    int32_t dividend = static_cast<int32_t>(dn);
    c.idle(divsIdle(dividend, divisor));
    // 64 bits are needed because -2147483648 / -1 does not fit in 32. The result then fails the
    // range test as an ordinary overflow.
    int64_t quotient = static_cast<int64_t>(dividend) / divisor;
    if (quotient < -32768 || quotient > 32767) {
        c.setV(true);
        c.setN(true);
        c.setZ(false);
        c.flagC = 0;
    } else {
        // The remainder takes the dividend's sign: -7 / 2 gives -3 and -1, stored as 0xFFFFFFFD.
        int64_t remainder = static_cast<int64_t>(dividend) % divisor;
        dn = (static_cast<uint32_t>(remainder) & 0xFFFF) << 16 | (static_cast<uint32_t>(quotient) & 0xFFFF);
        c.setV(false);
        c.flagC = 0;
        c.resultN = static_cast<int16_t>(quotient);
        c.resultZ = static_cast<uint32_t>(quotient) & 0xFFFF;
    }
    c.prefetch<kChecked>();
}

}  // namespace

void installMultiplyDivide(DispatchBuilder& b) {
    for (unsigned r = 0; r < 8; ++r) {
        unsigned reg = r << 9;
        b.setEa(0xC0C0 | reg, kEaData, M68K_BY_MODE(multiply, false));
        b.setEa(0xC1C0 | reg, kEaData, M68K_BY_MODE(multiply, true));
        b.setEa(0x80C0 | reg, kEaData, M68K_BY_MODE(divu));
        b.setEa(0x81C0 | reg, kEaData, M68K_BY_MODE(divs));
    }
}

}  // namespace m68k::detail::M68K_VARIANT
