#pragma once
// Exception processing: the group 1 and 2 traps, interrupts, trace, and the group 0 frames of address and bus
// errors.

#include <cstdint>

#include "cores/m68k/core.hpp"

namespace m68k::detail {

// Enters supervisor mode, stacks pc and the old SR, and continues at the vector's handler. idleBefore is the
// internal time the processor spends before its first stack write.
void raiseException(Core& c, int vector, uint32_t stackedPc, int idleBefore);

// Handlers of opcodes that trap by themselves.
void illegalInstruction(Core& c, uint16_t opcode);
void lineA(Core& c, uint16_t opcode);
void lineF(Core& c, uint16_t opcode);
void privilegeViolation(Core& c);

// Builds the 14-byte frame of the fault recorded in Core and enters its handler.
void processGroupZero(Core& c);

// At an instruction boundary: takes a pending trace, then an interrupt above the mask (or the NMI edge).
// Returns false when the processor stays stopped or halted.
bool serviceBoundary(Core& c);

}  // namespace m68k::detail
