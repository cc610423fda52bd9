/*
 * Turns writes to the system port into effects elsewhere: contrast and the high-resolution bit go
 * out through listeners, and the SRAM lock is set directly on the Sram given to setup. setup also
 * drops both listeners, so they have to be registered after it. Reads carry 0xFF in the high byte,
 * since the registers sit on the odd byte lane.
 */
#include "machine/system/sysport.hpp"

namespace x68k {

namespace {

enum Register : uint32_t { kContrast = 0, kRegister1 = 1, kRegister3 = 3, kSramControl = 6 };

constexpr uint8_t kStoredBit = 0x08;
constexpr uint8_t kHighResolutionBit = 0x02;

}  // namespace

void Sysport::setup(Sram* sram) {
    sram_ = sram;
    contrastListener_ = nullptr;
    contrastContext_ = nullptr;
    highResolutionListener_ = nullptr;
    highResolutionContext_ = nullptr;
}

void Sysport::setContrastListener(ContrastListener listener, void* context) {
    contrastListener_ = listener;
    contrastContext_ = context;
}

void Sysport::setHighResolutionListener(HighResolutionListener listener, void* context) {
    highResolutionListener_ = listener;
    highResolutionContext_ = context;
}

void Sysport::reset() {
    contrast_ = 0;
    register1Bit3_ = register3Bit3_ = 0;
    register6_ = 0;
    // The lock is held in the Sram itself, so clearing register6_ alone would leave SRAM writable
    // after a reset.
    if (sram_) sram_->setWriteEnable(false);
    if (highResolutionListener_) highResolutionListener_(highResolutionContext_, false);
}

uint16_t Sysport::read(uint32_t index, uint16_t) {
    switch (index) {
        case kContrast:
            return static_cast<uint16_t>(0xFF00 | contrast_);
        case kRegister1:
            return static_cast<uint16_t>(0xFF00 | register1Bit3_);
        case kRegister3:
            return 0xFF08;
        default:
            return 0xFFFF;
    }
}

void Sysport::write(uint32_t index, uint16_t value, uint16_t mask) {
    // A byte write to the even address alone changes no register and calls no listener.
    if (!(mask & kLaneOdd)) return;
    const uint8_t v = static_cast<uint8_t>(value);
    switch (index) {
        case kContrast:
            contrast_ = static_cast<uint8_t>(v & 0x0F);
            if (contrastListener_) contrastListener_(contrastContext_, contrast_);
            break;
        case kRegister1:
            register1Bit3_ = static_cast<uint8_t>(v & kStoredBit);
            break;
        case kRegister3:
            register3Bit3_ = static_cast<uint8_t>(v & kStoredBit);
            if (highResolutionListener_) highResolutionListener_(highResolutionContext_, (v & kHighResolutionBit) != 0);
            break;
        case kSramControl:
            register6_ = v;
            // Any value other than 0x31 closes SRAM again, so software has to write the exact
            // value before it stores and can lock with any other.
            if (sram_) sram_->setWriteEnable(v == kSramUnlock);
            break;
        default:
            break;
    }
}

}  // namespace x68k
