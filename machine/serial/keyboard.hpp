#pragma once
// The X68000 keyboard as the MFP sees it: X68000 key codes (bit 7 set for a release) wait in a ring and go one
// byte at a time into the MFP's serial receiver at 2400 baud; commands from the MFP's transmitter enable the
// keyboard and set its repeat. Repeat is timed by the host's clock, so it keeps its pace at any CPU speed.

#include <array>
#include <cstdint>

#include "machine/host_face/host_callbacks.hpp"
#include "machine/scheduler.hpp"
#include "machine/serial/mfp.hpp"

namespace x68k {

class Keyboard {
public:
    static constexpr uint8_t kFirstCode = 0x01;
    static constexpr uint8_t kLastCode = 0x73;
    static constexpr uint8_t kReleaseBit = 0x80;
    // One byte of ten bits at 2400 baud.
    static constexpr uint64_t kBytePs = 4'166'667'000;
    static constexpr uint64_t kDefaultRepeatDelayUs = 500'000;
    static constexpr uint64_t kDefaultRepeatIntervalUs = 110'000;

    // Takes the transmit slot; the keyboard starts disabled with an empty ring and the default repeat.
    void setup(Scheduler* scheduler, Mfp* mfp, const HostCallbacks* host);

    // A key from the host; codes outside 1..115 are ignored.
    void key(int32_t code, bool pressed);
    // A command byte from the MFP's transmitter or the host.
    void command(uint8_t byte);
    // The MFP's transmit sink.
    static void commandSink(void* context, uint8_t byte);
    // Queues one raw byte for the MFP.
    void push(uint8_t byte);
    // Once per frame: at most one repeat of the held key.
    void pollRepeat();

    bool enabled() const { return enabled_; }
    uint32_t overflowCount() const { return overflowCount_; }
    uint32_t maxFill() const { return maxFill_; }
    uint32_t sentCount() const { return sentCount_; }
    uint32_t fill() const { return static_cast<uint8_t>(writeIndex_ - readIndex_); }
    // The n-th most recent byte handed to the MFP (0 = newest).
    uint8_t recentByte(uint32_t n) const { return history_[(historyIndex_ - n - 1) & 15]; }
    uint64_t repeatDelayUs() const { return repeatDelay_; }
    uint64_t repeatIntervalUs() const { return repeatInterval_; }
    uint8_t heldKey() const { return heldKey_; }
    int32_t slot() const { return slot_; }

private:
    static void transmitEvent(void* context, int32_t argument, int32_t slot);
    void transmit();
    bool slotIdle() const;
    void scheduleTransmit(uint64_t delayPs);
    uint64_t hostClock() const { return host_->clock_us(); }
    bool hasClock() const { return host_ && host_->clock_us; }

    Scheduler* scheduler_ = nullptr;
    Mfp* mfp_ = nullptr;
    const HostCallbacks* host_ = nullptr;
    int32_t slot_ = -1;
    bool enabled_ = false;
    std::array<uint8_t, 256> fifo_{};
    uint8_t writeIndex_ = 0;
    uint8_t readIndex_ = 0;
    uint32_t overflowCount_ = 0;
    uint32_t maxFill_ = 0;
    uint32_t sentCount_ = 0;
    std::array<uint8_t, 16> history_{};
    uint32_t historyIndex_ = 0;
    uint64_t repeatDelay_ = kDefaultRepeatDelayUs;
    uint64_t repeatInterval_ = kDefaultRepeatIntervalUs;
    uint64_t nextRepeat_ = 0;
    uint8_t heldKey_ = 0;
};

}  // namespace x68k
