#pragma once
// Internal cycle counts that the bus accesses do not account for, and the data-dependent timings of the
// multiply and divide instructions. Every figure is in clock cycles.

#include <cstdint>

namespace m68k::detail {

// Before the first stack write of a trap, illegal instruction, privilege violation or trace.
inline constexpr int kTrapIdle = 4;
// From the start of the faulting access to the first frame write: an address error aborts its access before
// the bus cycle, a bus error after the cycle's own 4 clocks have been counted.
inline constexpr int kAddressErrorIdle = 12;
inline constexpr int kBusErrorIdle = 8;
// Interrupts: before the acknowledge cycle, and the acknowledge cycle itself.
inline constexpr int kInterruptIdleBeforeAck = 6;
inline constexpr int kInterruptAckCycles = 8;
// Division by zero: from the operand fetch to the first stack write.
inline constexpr int kDivideByZeroIdle = 4;
// CHK out of bounds: above the upper bound, and below zero.
inline constexpr int kChkAboveIdle = 8;
inline constexpr int kChkNegativeIdle = 10;
inline constexpr int kChkPassIdle = 6;
// RESET holds the reset line for 124 clocks.
inline constexpr int kResetIdle = 128;

// MULU: 38 + 2 per set bit of the multiplier, less the closing prefetch.
int muluIdle(uint16_t multiplier);
// MULS: 38 + 2 per change between adjacent bits of the multiplier with a 0 appended below it.
int mulsIdle(uint16_t multiplier);
// DIVU and DIVS: internal cycles after the operand fetch, less the closing prefetch. Divisor non-zero.
int divuIdle(uint32_t dividend, uint16_t divisor);
int divsIdle(int32_t dividend, int16_t divisor);

}  // namespace m68k::detail
