#pragma once
// The device end of one DMAC channel: the controller hands it each byte it moves towards the device and takes
// each byte it moves from it. A device that cannot take or give a byte right now says so, and the controller
// abandons that unit and tries again on the channel's next request.

#include <cstdint>

namespace x68k {

class DmaDevice {
public:
    virtual ~DmaDevice() = default;
    // The next byte for memory, or a negative value when the device has none ready.
    virtual int32_t dmaRead() = 0;
    // Takes one byte from memory; false when the device cannot take it now.
    virtual bool dmaWrite(uint8_t value) = 0;
};

}  // namespace x68k
