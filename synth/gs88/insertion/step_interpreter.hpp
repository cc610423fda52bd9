#pragma once
// The kinds of coefficient step an insertion type's parameter program is made of. The interpreter itself is
// InsertionUnit::runStep (step_interpreter.cpp): it writes coefficients, scale flags and delay offsets through the
// unit's write primitives, works the register file and drives the group stack.

#include <cstdint>

namespace gs88::stepKind {

enum Kind : uint8_t {
    rampCoefficient = 0,       // signed ramp to the source value's low byte
    writeCoefficient = 1,      // one write of the source value's low byte
    rampHighByte = 2,          // high-byte ramp with the low byte from the 16-bit source value
    writePair = 3,             // high then low byte, no ramp
    stepValue = 4,             // V moved by a sign-magnitude step, then a high-byte ramp from a table
    bandCoefficient = 5,       // ramp from the band table and its scale flag, only when the byte changes
    flagFromTable = 6,         // scale flag = (table element != 0)
    delayOffset = 7,           // five no-ops, then the offset
    pitch = 8,                 // the pitch value, high then low byte
    wait = 9,                  // the queue stands still for whole control ticks
    push = 10,                 // push a group
    loadAndPush = 11,          // V = a register, push a group
    pushByTable = 12,          // push one of two groups by a table element against a coefficient
    pushByValue = 13,          // push the group an operand names by V
    loadAndPushBySelect = 14,  // V = a register, push the group an operand names by another register
    pushByHalf = 15,           // remember V, push one of two groups by V >= 64
    popWhenEqual = 16,         // end the group when a register equals V
    alternate = 17,            // count, replace the group by one of two by parity
    skipFrom64 = 18,           // skip the next step when a register is at least 64
    skipOutside64To127 = 19,   // skip the next step unless a register is 64..127
    copy = 20,
    load = 21,
    divideBy8 = 22,
    doubleByte = 23,
    gainIndex = 24,
    bandIndex = 25,
    operandValue = 26,
    copyUpTo20 = 27,
    signMagnitude = 28,
    count = 29,
};

}  // namespace gs88::stepKind
