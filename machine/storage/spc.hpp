#pragma once
// The SCSI protocol controller (MB89352) of the SCSI expansion board: selection of the seven targets, the
// 8-byte FIFO and the 24-bit transfer counter, with DMAC channel 1 as its DMA partner. Its interrupt is level 2.

#include <array>
#include <cstdint>

#include "machine/dma_device.hpp"
#include "machine/interrupt_lines.hpp"
#include "machine/storage/scsi_target.hpp"

namespace x68k {

class Spc final : public DmaDevice {
public:
    static constexpr int kTargets = 7;
    static constexpr int kFifoBytes = 8;

    // INTS bits.
    static constexpr uint8_t kIntSelectionTimeout = 0x04;
    static constexpr uint8_t kIntServiceRequired = 0x08;
    static constexpr uint8_t kIntCommandComplete = 0x10;
    static constexpr uint8_t kIntDisconnected = 0x20;

    void setup(std::array<ScsiTarget, kTargets>* targets, LineFn interrupt, void* context);
    void reset();

    // Register a (0-15) in the board's window.
    uint8_t readRegister(uint32_t a);
    void writeRegister(uint32_t a, uint8_t value);
    int32_t dmaRead() override;
    bool dmaWrite(uint8_t value) override;

    int connected() const { return connected_; }
    uint8_t ints() const { return ints_; }

private:
    void command(uint8_t value);
    void busReset();
    void selectTarget();
    void manualByte();
    void endManualCycle();
    void pump();
    void disconnect();
    bool fifoFull() const { return fifoCount_ == kFifoBytes; }
    void fifoPush(uint8_t value);
    uint8_t fifoPop();
    uint8_t phaseSense();
    uint8_t status();
    uint32_t counter() const { return counter_; }
    ScsiTarget* target();
    void updateLine();

    std::array<ScsiTarget, kTargets>* targets_ = nullptr;
    LineFn interrupt_ = nullptr;
    void* context_ = nullptr;
    uint8_t ownId_ = 7;
    uint8_t sctl_ = 0x80;
    uint8_t scmd_ = 0;
    uint8_t ints_ = 0;
    uint8_t pctl_ = 0;
    uint8_t temp_ = 0;
    uint8_t lastDreg_ = 0;
    uint32_t counter_ = 0;
    int connected_ = -1;
    bool transferring_ = false;
    bool selectionTimeout_ = false;
    bool manual_ = false;
    std::array<uint8_t, kFifoBytes> fifo_{};
    int fifoRead_ = 0;
    int fifoCount_ = 0;
    bool line_ = false;
};

}  // namespace x68k
