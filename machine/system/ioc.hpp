#pragma once
// The I/O controller at 0xE9C000: gathers the floppy controller, floppy drive and hard-disk interrupts behind
// their enable bits onto interrupt level 1 and supplies their vectors from one programmable base.

#include <cstdint>

#include "machine/interrupt_lines.hpp"
#include "machine/io_device.hpp"

namespace x68k {

class Ioc final : public IoDevice {
public:
    static constexpr uint8_t kFdcInterrupt = 0x80;
    static constexpr uint8_t kFddInterrupt = 0x40;
    static constexpr uint8_t kHardDiskInterrupt = 0x10;
    static constexpr uint8_t kHardDiskEnable = 0x08;
    static constexpr uint8_t kFdcEnable = 0x04;
    static constexpr uint8_t kFddEnable = 0x02;

    void connect(LineFn line, void* context);
    // Status and vector base cleared, line reported off.
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    // Interrupt inputs from the floppy controller, its drives and the SASI controller.
    void setFdcInterrupt(bool on) { setStatusBit(kFdcInterrupt, on); }
    void setFddInterrupt(bool on) { setStatusBit(kFddInterrupt, on); }
    void setHardDiskInterrupt(bool on) { setStatusBit(kHardDiskInterrupt, on); }

    // The level-1 acknowledge: the highest pending enabled source's vector, which is then cleared; 24 (the
    // spurious-interrupt vector) when none is pending.
    uint32_t acknowledge();

    uint8_t status() const { return status_; }
    uint8_t vectorBase() const { return vectorBase_; }

private:
    void setStatusBit(uint8_t bit, bool on);
    bool lineOn() const;
    void updateLine();

    LineFn line_ = nullptr;
    void* lineContext_ = nullptr;
    uint8_t status_ = 0;
    uint8_t vectorBase_ = 0;
};

}  // namespace x68k
