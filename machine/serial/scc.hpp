#pragma once
// The Z8530 SCC at 0xE98000, as far as the X68000 uses it: the mouse talks on channel B. Register access through
// the shared register pointer, a three-byte receive FIFO per channel, the six interrupt sources with their
// pending and in-service bits, and the vector with or without status on level 5. Transmitted data is dropped.

#include <array>
#include <cstdint>

#include "machine/interrupt_lines.hpp"
#include "machine/io_device.hpp"

namespace x68k {

class Scc final : public IoDevice {
public:
    static constexpr int kChannelA = 0;
    static constexpr int kChannelB = 1;
    static constexpr int32_t kFifoBytes = 3;

    // Channel B's RTS output, which strobes the mouse.
    using RtsListener = void (*)(void* context, bool level);

    void setup(LineFn line, void* lineContext);
    void setRtsListener(RtsListener listener, void* context);
    // Power-on: both channels reset, pointer, WR2, WR9, the vector and every source cleared, the line released.
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    // A byte arriving at a channel's receiver.
    void receive(int channel, uint8_t byte);
    // The level-5 acknowledge.
    uint32_t acknowledge();

    bool lineOn() const { return line_; }
    int32_t fifoCount(int channel) const { return channels_[static_cast<std::size_t>(channel & 1)].count; }
    uint8_t writeRegister(int channel, int n) const {
        return channels_[static_cast<std::size_t>(channel & 1)].wr[static_cast<std::size_t>(n & 15)];
    }

private:
    struct Channel {
        std::array<uint8_t, 16> wr{};
        std::array<uint8_t, kFifoBytes> fifo{};
        int32_t count = 0;
        bool rts = false;
    };

    uint8_t readControl(int channel);
    uint8_t readData(int channel);
    void writeControl(int channel, uint8_t v);
    void writePointerRegister(uint8_t v);
    void writeMasterControl(uint8_t v);
    void resetChannel(int channel);
    void raiseReceive(int channel);
    bool lineWanted() const;
    void updateLine();
    void setLine(bool on);
    uint8_t pendingBits() const;
    bool receiveInterruptsOn(int channel) const;

    LineFn lineFn_ = nullptr;
    void* lineContext_ = nullptr;
    bool line_ = false;
    RtsListener rtsListener_ = nullptr;
    void* rtsContext_ = nullptr;
    std::array<Channel, 2> channels_{};
    uint8_t pointer_ = 0;
    uint8_t wr2_ = 0;
    uint8_t wr9_ = 0;
    uint8_t modifiedVector_ = 0;
    // In priority order, highest first: A receive, A transmit, A external/status, then the same for B.
    std::array<uint8_t, 6> sources_{};
};

}  // namespace x68k
