/*
 * Passes the 68000 core's memory accesses to the bus and its interrupt acknowledge to the machine.
 * The CpuHooks overrides go through the free functions, so both entry paths end in the same call,
 * with address and value unchanged. cpuInterruptAck asks the one Machine instance, whereas
 * cpuSliceEnd works on the machine that its context points to.
 */
#include "machine/cpu_hooks.hpp"

#include "machine/bus.hpp"
#include "machine/machine.hpp"

namespace x68k {

namespace {

// Bound once, so that an access costs no check of the bus's one-time construction.
x68k::Bus& memory = x68k::Bus::instance();

}  // namespace

uint8_t cpuRead8(uint32_t address) {
    return memory.read8(address);
}
uint16_t cpuRead16(uint32_t address) {
    return memory.read16(address);
}
uint32_t cpuRead32(uint32_t address) {
    return memory.read32(address);
}
void cpuWrite8(uint32_t address, uint8_t value) {
    memory.write8(address, value);
}
void cpuWrite16(uint32_t address, uint16_t value) {
    memory.write16(address, value);
}
void cpuWrite32(uint32_t address, uint32_t value) {
    memory.write32(address, value);
}
uint32_t cpuInterruptAck(int level) {
    return Machine::instance().interruptVector(level);
}

// Machine::init hands this to the scheduler together with the machine's own pointer; the cast is
// unchecked, so context must be a Machine.
void cpuSliceEnd(void* context) {
    static_cast<Machine*>(context)->cpu().endTimeslice();
}

uint8_t CpuHooks::read8(uint32_t address) {
    return cpuRead8(address);
}
uint16_t CpuHooks::read16(uint32_t address) {
    return cpuRead16(address);
}
uint32_t CpuHooks::read32(uint32_t address) {
    return cpuRead32(address);
}
void CpuHooks::write8(uint32_t address, uint8_t value) {
    cpuWrite8(address, value);
}
void CpuHooks::write16(uint32_t address, uint16_t value) {
    cpuWrite16(address, value);
}
void CpuHooks::write32(uint32_t address, uint32_t value) {
    cpuWrite32(address, value);
}
uint32_t CpuHooks::interruptAck(int level) {
    return cpuInterruptAck(level);
}

}  // namespace x68k
