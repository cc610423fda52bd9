/*
 * Serves low-byte register accesses and, beyond the registers, read-only ROM words.
 */
#include "machine/storage/scsi_board.hpp"

namespace x68k {

uint16_t ScsiBoard::read(uint32_t index, uint16_t) {
    if (index < kRegisterWords) return static_cast<uint16_t>(0xFF00 | spc_->readRegister(index));
    // The offset counts from the window's start, so the registers hide ROM bytes 0-31.
    const uint32_t offset = 2 * index;
    if (offset + 1 >= kRomBytes) return 0xFFFF;
    return static_cast<uint16_t>(rom_[offset] << 8 | rom_[offset + 1]);
}

void ScsiBoard::write(uint32_t index, uint16_t value, uint16_t mask) {
    if (index < kRegisterWords && (mask & kLaneOdd)) spc_->writeRegister(index, static_cast<uint8_t>(value));
}

}  // namespace x68k
