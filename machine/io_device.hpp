#pragma once
// A memory-mapped device as the bus sees it: word-wide registers addressed by word index from the start of the
// range the device was mapped at, with a byte-lane mask saying which bytes an access touches.

#include <cstdint>

namespace x68k {

inline constexpr uint16_t kLaneEven = 0xFF00;  // the byte at the even address
inline constexpr uint16_t kLaneOdd = 0x00FF;   // the byte at the odd address
inline constexpr uint16_t kLaneWord = 0xFFFF;

class IoDevice {
public:
    virtual ~IoDevice() = default;
    // Returns the whole word; the bus picks the byte a byte read asked for.
    virtual uint16_t read(uint32_t index, uint16_t mask) = 0;
    virtual void write(uint32_t index, uint16_t value, uint16_t mask) = 0;
};

}  // namespace x68k
