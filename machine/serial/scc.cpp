/*
 * Models the serial controller's registers, receive FIFOs and interrupt logic. Software reaches
 * registers in two steps through pointer_, which both channels share and which falls back to 0
 * after each control access. Bytes enter through receive(), wait in the channel's FIFO and mark a
 * pending bit in sources_, an array kept in priority order. updateLine() derives the interrupt
 * line from those bits, acknowledge() moves a source from pending to in service, and a command
 * written to register 0 ends that service.
 */
#include "machine/serial/scc.hpp"

#include <cstddef>

namespace x68k {

namespace {

constexpr uint32_t kSpuriousVector = 24;
constexpr uint8_t kPendingBit = 0x01;    // IP
constexpr uint8_t kInServiceBit = 0x02;  // IUS

// WR9 bits.
constexpr uint8_t kVectorIncludesStatus = 0x01;
constexpr uint8_t kNoVector = 0x02;
constexpr uint8_t kMasterInterruptEnable = 0x08;
constexpr uint8_t kStatusHigh = 0x10;

constexpr uint8_t kReceiverEnable = 0x01;  // WR3 bit 0
constexpr uint8_t kRts = 0x02;             // WR5 bit 1
constexpr uint8_t kReceiveInterruptMode = 0x18;
constexpr uint8_t kInterruptOnEveryByte = 0x10;

// The three sources of each channel start here.
constexpr std::array<std::size_t, 2> kFirstSource{0, 3};

// The status each channel's receive interrupt puts into the vector, low form and the reversed high form.
struct ReceiveStatus {
    uint8_t low;
    uint8_t high;
};
constexpr std::array<ReceiveStatus, 2> kReceiveStatus{{{0b110, 0b011}, {0b010, 0b010}}};

// Register n: 0 channel B control, 1 B data, 2 A control, 3 A data.
constexpr int channelOf(uint32_t index) {
    return index < 2 ? Scc::kChannelB : Scc::kChannelA;
}
constexpr bool isControl(uint32_t index) {
    return (index & 1) == 0;
}

}  // namespace

void Scc::setup(LineFn line, void* lineContext) {
    lineFn_ = line;
    lineContext_ = lineContext;
    line_ = false;
    // The listener is forgotten here, so setRtsListener() has to be called after setup().
    rtsListener_ = nullptr;
    rtsContext_ = nullptr;
    channels_ = {};
    reset();
}

void Scc::setRtsListener(RtsListener listener, void* context) {
    rtsListener_ = listener;
    rtsContext_ = context;
}

void Scc::reset() {
    resetChannel(kChannelA);
    resetChannel(kChannelB);
    pointer_ = 0;
    wr2_ = wr9_ = modifiedVector_ = 0;
    sources_.fill(0);
    setLine(false);
}

uint16_t Scc::read(uint32_t index, uint16_t mask) {
    if (!(mask & kLaneOdd) || index > 3) return 0xFFFF;
    const int channel = channelOf(index);
    return static_cast<uint16_t>(0xFF00 | (isControl(index) ? readControl(channel) : readData(channel)));
}

void Scc::write(uint32_t index, uint16_t value, uint16_t mask) {
    // Bytes written to a data register are discarded; only control writes have an effect.
    if (!(mask & kLaneOdd) || index > 3 || !isControl(index)) return;
    writeControl(channelOf(index), static_cast<uint8_t>(value));
}

uint8_t Scc::readControl(int channel) {
    const uint8_t p = pointer_;
    // Cleared on reads too, so software must select the register again before each access other
    // than to register 0.
    pointer_ = 0;
    const Channel& c = channels_[static_cast<std::size_t>(channel)];
    switch (p) {
        case 0:
        case 4:
            return c.count > 0 ? 0x2D : 0x2C;  // transmit empty, DCD and CTS; bit 0: a byte waits
        case 1:
        case 5:
            return 0x07;  // all sent, no errors
        case 2:
        case 6:
            // Channel A reads back the vector as written, channel B the one carrying the interrupt
            // status.
            return channel == kChannelA ? wr2_ : modifiedVector_;
        case 3:
        case 7:
            return channel == kChannelA ? pendingBits() : 0;
        case 8:
            return readData(channel);
        case 12:
        case 13:
        case 15:
            return c.wr[p];
        default:
            return 0;
    }
}

uint8_t Scc::pendingBits() const {
    // A receive on bit 5 down to B external/status on bit 0.
    uint8_t bits = 0;
    for (std::size_t s = 0; s < sources_.size(); ++s) {
        // Source 0 maps to 0x20 and source 5 to 0x01.
        if (sources_[s] & kPendingBit) bits |= static_cast<uint8_t>(0x20 >> s);
    }
    return bits;
}

uint8_t Scc::readData(int channel) {
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    if (c.count == 0) return 0;
    const uint8_t byte = c.fifo[0];
    for (int32_t i = 1; i < c.count; ++i) c.fifo[static_cast<std::size_t>(i - 1)] = c.fifo[static_cast<std::size_t>(i)];
    --c.count;
    if (c.count == 0) {
        // The pending bit goes only with the last byte, so unread data keeps its request.
        sources_[kFirstSource[static_cast<std::size_t>(channel)]] &= static_cast<uint8_t>(~kPendingBit);
        updateLine();
    } else if ((c.wr[1] & kReceiveInterruptMode) == kInterruptOnEveryByte) {
        // acknowledge() has usually cleared the pending bit by now, so it is set again for the
        // bytes still waiting.
        raiseReceive(channel);
    }
    return byte;
}

void Scc::writeControl(int channel, uint8_t v) {
    const uint8_t p = pointer_;
    pointer_ = 0;
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    switch (p) {
        case 0:
            writePointerRegister(v);
            break;
        case 1:
            c.wr[1] = v;
            // Turning interrupts on with bytes already in the FIFO raises one at once instead of
            // waiting for the next arrival.
            if ((v & kReceiveInterruptMode) && c.count > 0) raiseReceive(channel);
            break;
        case 2:
            // One vector serves both channels, and writing it discards any status merged in
            // before.
            wr2_ = modifiedVector_ = v;
            break;
        case 5:
            c.wr[5] = v;
            // The listener hears changes only, so rewriting the register with RTS unchanged does
            // not ask the mouse for another packet.
            if (channel == kChannelB && ((v & kRts) != 0) != c.rts) {
                c.rts = (v & kRts) != 0;
                if (rtsListener_) rtsListener_(rtsContext_, c.rts);
            }
            break;
        case 8:
            break;  // transmit data: nobody listens
        case 9:
            writeMasterControl(v);
            break;
        default:
            c.wr[p] = v;
            break;
    }
}

void Scc::writePointerRegister(uint8_t v) {
    const uint8_t command = v & 0x38;
    // Three bits reach registers 0 to 7, and command 0x08 adds 8: writing 0x09 selects register 9.
    pointer_ = static_cast<uint8_t>(command == 0x08 ? (v & 7) | 8 : v & 7);
    // The first in-service source found is the highest. Ending its service can bring the line
    // straight back up for a source that was held off.
    if (command != 0x38) return;
    // Reset highest in-service.
    for (uint8_t& s : sources_) {
        if (s & kInServiceBit) {
            s &= static_cast<uint8_t>(~kInServiceBit);
            break;
        }
    }
    updateLine();
}

void Scc::writeMasterControl(uint8_t v) {
    switch (v >> 6) {
        case 1:
            resetChannel(kChannelB);
            break;
        case 2:
            resetChannel(kChannelA);
            break;
        case 3:
            resetChannel(kChannelA);
            resetChannel(kChannelB);
            wr2_ = modifiedVector_ = 0;
            sources_.fill(0);
            setLine(false);
            break;
        default:
            break;
    }
    // Stored after the resets, so the final line state follows the new enable bit.
    wr9_ = v;
    updateLine();
}

void Scc::resetChannel(int channel) {
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    // Remembered before the state is cleared, so the listener is told of a fall only if RTS was
    // high.
    const bool rtsWasHigh = c.rts;
    c.wr.fill(0);
    c.count = 0;
    c.rts = false;
    const std::size_t first = kFirstSource[static_cast<std::size_t>(channel)];
    for (std::size_t s = first; s < first + 3; ++s) sources_[s] = 0;
    if (channel == kChannelB && rtsWasHigh && rtsListener_) rtsListener_(rtsContext_, false);
    updateLine();
}

void Scc::receive(int channel, uint8_t byte) {
    if (channel != kChannelA && channel != kChannelB) return;
    Channel& c = channels_[static_cast<std::size_t>(channel)];
    // Bytes arriving while the receiver is disabled are lost, not held for later.
    if (!(c.wr[3] & kReceiverEnable)) return;
    if (c.count == kFifoBytes) {
        c.fifo[kFifoBytes - 1] = byte;  // overrun: the newest byte replaces the last
    } else {
        c.fifo[static_cast<std::size_t>(c.count++)] = byte;
    }
    if (c.wr[1] & kReceiveInterruptMode) raiseReceive(channel);
}

void Scc::raiseReceive(int channel) {
    const std::size_t ch = static_cast<std::size_t>(channel);
    sources_[kFirstSource[ch]] |= kPendingBit;
    if (wr9_ & kVectorIncludesStatus) {
        // With 0x40 in the vector register, a channel A receive gives 0x30 in the high form and
        // 0x4C in the low form; channel B gives 0x20 and 0x44.
        modifiedVector_ = (wr9_ & kStatusHigh) ? static_cast<uint8_t>((wr2_ & 0x8F) | (kReceiveStatus[ch].high << 4))
                                               : static_cast<uint8_t>((wr2_ & 0xF1) | (kReceiveStatus[ch].low << 1));
    }
    updateLine();
}

bool Scc::lineWanted() const {
    if (!(wr9_ & kMasterInterruptEnable)) return false;
    // A source in service holds off itself and everything below it.
    for (uint8_t s : sources_) {
        // Tested before the pending bit, so a source that is both in service and pending waits for
        // its service to end.
        if (s & kInServiceBit) return false;
        if (s & kPendingBit) return true;
    }
    return false;
}

void Scc::updateLine() {
    setLine(lineWanted());
}

void Scc::setLine(bool on) {
    // The callback fires only on a change, so updateLine() can be called freely after any state
    // change.
    if (on == line_) return;
    line_ = on;
    if (lineFn_) lineFn_(lineContext_, on);
}

uint32_t Scc::acknowledge() {
    if (!(wr9_ & kMasterInterruptEnable)) return kSpuriousVector;
    for (uint8_t& s : sources_) {
        if (!(s & kPendingBit)) continue;
        // Marking the source in service drops the line until software resets it or a higher source
        // becomes pending.
        s = static_cast<uint8_t>((s & ~kPendingBit) | kInServiceBit);
        updateLine();
        return (wr9_ & kNoVector) ? kSpuriousVector : modifiedVector_;
    }
    return kSpuriousVector;
}

}  // namespace x68k
