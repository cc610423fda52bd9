/*
 * Combines three interrupt sources into one line and hands out their vectors. Pending and enable
 * bits share status_: devices drive the upper half, software the lower. Every change to them ends
 * in a line update, so the line follows the two halves together.
 */
#include "machine/system/ioc.hpp"

namespace x68k {

namespace {

constexpr uint8_t kStatusAlwaysSet = 0x20;
constexpr uint32_t kSpuriousVector = 24;

struct Source {
    uint8_t pending;
    uint8_t enable;
    uint8_t vectorOffset;
};

// In priority order.
constexpr Source kSources[] = {
    {Ioc::kFdcInterrupt, Ioc::kFdcEnable, 0},
    {Ioc::kFddInterrupt, Ioc::kFddEnable, 1},
    {Ioc::kHardDiskInterrupt, Ioc::kHardDiskEnable, 2},
};

bool active(uint8_t status, const Source& s) {
    return (status & s.pending) && (status & s.enable);
}

}  // namespace

void Ioc::connect(LineFn line, void* context) {
    line_ = line;
    lineContext_ = context;
}

void Ioc::reset() {
    status_ = 0;
    vectorBase_ = 0;
    if (line_) line_(lineContext_, false);
}

uint16_t Ioc::read(uint32_t index, uint16_t) {
    switch (index) {
        case 0:
            // With the floppy controller pending and enabled, 0x84, this reads 0xFFA4.
            return static_cast<uint16_t>(0xFF00 | kStatusAlwaysSet | status_);
        case 1:
            return 0xFF00;
        default:
            return 0xFFFF;
    }
}

void Ioc::write(uint32_t index, uint16_t value, uint16_t mask) {
    if (!(mask & kLaneOdd)) return;
    if (index == 0) {
        // Only the enables are writable; the pending bits follow the devices.
        status_ = static_cast<uint8_t>((status_ & 0xF0) | (value & 0x0F));
    } else if (index == 1) {
        // The low two bits are kept clear for the source's offset: base 0x60 gives the floppy
        // drive 0x61.
        vectorBase_ = static_cast<uint8_t>(value & 0xFC);
    } else {
        return;
    }
    updateLine();
}

uint32_t Ioc::acknowledge() {
    uint32_t vector = kSpuriousVector;
    for (const Source& s : kSources) {
        if (active(status_, s)) {
            vector = vectorBase_ | s.vectorOffset;
            // Only the source being answered is cleared, so the line stays on if another is
            // active.
            status_ = static_cast<uint8_t>(status_ & ~s.pending);
            break;
        }
    }
    updateLine();
    return vector;
}

void Ioc::setStatusBit(uint8_t bit, bool on) {
    status_ = static_cast<uint8_t>(on ? (status_ | bit) : (status_ & ~bit));
    updateLine();
}

bool Ioc::lineOn() const {
    for (const Source& s : kSources) {
        if (active(status_, s)) return true;
    }
    return false;
}

void Ioc::updateLine() {
    if (line_) line_(lineContext_, lineOn());
}

}  // namespace x68k
