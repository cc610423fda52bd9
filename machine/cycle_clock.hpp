#pragma once
// Converts CPU cycles at an integer clock in MHz to picoseconds and back. One cycle at f MHz lasts 10^6 / f ps,
// which is not an integer for most clocks, so the remainder of each conversion is carried into the next one and
// a long run loses no time.

#include <cstdint>

#include "machine/picoseconds.hpp"

namespace x68k {

class CycleClock {
public:
    void setMhz(int32_t mhz) { mhz_ = mhz > 0 ? static_cast<uint64_t>(mhz) : 1; }
    int32_t mhz() const { return static_cast<int32_t>(mhz_); }
    uint64_t remainder() const { return remainder_; }
    void clearRemainder() { remainder_ = 0; }

    // Picoseconds that these cycles take, the division's remainder carried to the next call.
    uint64_t advance(uint64_t cycles) {
        const Uint128 x = static_cast<Uint128>(cycles) * kPsPerMicrosecond + remainder_;
        const Uint128 ps = divide(x, mhz_);
        remainder_ = static_cast<uint64_t>(x - ps * mhz_);
        return static_cast<uint64_t>(ps);
    }

    // The same conversion without carrying: time inside a slice that advance has not taken yet.
    uint64_t elapsed(uint64_t cycles) const {
        return static_cast<uint64_t>(divide(static_cast<Uint128>(cycles) * kPsPerMicrosecond + remainder_, mhz_));
    }

    // Whole cycles needed to cover ps (at least one cycle is never enforced here).
    uint64_t cyclesCovering(uint64_t ps) const { return mulDivCeil(ps, mhz_, kPsPerMicrosecond); }

    // Whole cycles that fit into ps.
    uint64_t cyclesWithin(uint64_t ps) const { return mulDiv(ps, mhz_, kPsPerMicrosecond); }

private:
    uint64_t mhz_ = 10;
    uint64_t remainder_ = 0;
};

}  // namespace x68k
