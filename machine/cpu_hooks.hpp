#pragma once
// The hooks through which the 68000 core reaches the machine: six memory accesses on the bus and the interrupt
// acknowledge, adapted to the core's bus interface.

#include <cstdint>

#include "cores/m68k/cpu.hpp"

namespace x68k {

uint8_t cpuRead8(uint32_t address);
uint16_t cpuRead16(uint32_t address);
uint32_t cpuRead32(uint32_t address);
void cpuWrite8(uint32_t address, uint8_t value);
void cpuWrite16(uint32_t address, uint16_t value);
void cpuWrite32(uint32_t address, uint32_t value);
// A vector number for the acknowledged level, or the autovector code.
uint32_t cpuInterruptAck(int level);

// The scheduler's end-of-slice request: the core stops after the current instruction. context is the machine.
void cpuSliceEnd(void* context);

class CpuHooks final : public m68k::Bus {
public:
    uint8_t read8(uint32_t address) override;
    uint16_t read16(uint32_t address) override;
    uint32_t read32(uint32_t address) override;
    void write8(uint32_t address, uint8_t value) override;
    void write16(uint32_t address, uint16_t value) override;
    void write32(uint32_t address, uint32_t value) override;
    uint32_t interruptAck(int level) override;
};

}  // namespace x68k
