#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace smu2000::native_fx {

// Read-only view of the user's program ROM. SysEx from the emulated machine reaches the indexes the effects
// compute, so every read is checked: a read that does not lie wholly inside the image gives 0. Values are
// big-endian, as the ROM stores them.
class program_rom {
public:
    program_rom() = default;
    explicit program_rom(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t size() const { return bytes_.size(); }

    uint8_t u8(int64_t offset) const { return contains(offset, 1) ? bytes_[static_cast<size_t>(offset)] : 0; }
    int8_t s8(int64_t offset) const { return static_cast<int8_t>(u8(offset)); }
    uint16_t u16(int64_t offset) const;
    int16_t s16(int64_t offset) const { return static_cast<int16_t>(u16(offset)); }
    uint32_t u32(int64_t offset) const;
    float f32(int64_t offset) const;
    // Signed 16-bit value / 32768.
    float q15(int64_t offset) const { return static_cast<float>(s16(offset)) * (1.0f / 32768.0f); }

private:
    bool contains(int64_t offset, int64_t width) const {
        return offset >= 0 && offset <= static_cast<int64_t>(bytes_.size()) - width;
    }

    std::span<const uint8_t> bytes_;
};

}  // namespace smu2000::native_fx
