/*
 * Emulates the board's registers, timers and transmitter on scheduler events. Register writes pass
 * through writeRegister() to writeGroupRegister(), which stores the byte and runs its side effect.
 * A transmit byte goes into the FIFO, then into the shifting byte, and when its event fires into
 * the message assembler, which calls the host once a message is complete. Events and register
 * writes record their causes in isr_, and updateInterrupt() turns that, masked by two group
 * registers, into the interrupt line and the vector. setup() must run before any register access,
 * since the handlers use the scheduler without a null check.
 */
#include "machine/serial/midi_board.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace x68k {

namespace {

// Registers 0-3 and the group register numbers (group × 10 + register 4..7).
enum Register : uint32_t { kIvr = 0, kRgr = 1, kIsr = 2, kIcr = 3, kFirstGroupRegister = 4 };
// Group 5 with register 6, for example, gives 5 × 10 + 6 = 56, the transmit data register.
enum GroupRegister : uint32_t {
    kIor = 4,
    kImr = 5,
    kIer = 6,
    kReceiveData = 16,
    kReceiveStatus = 34,
    kReceiveBuffer = 36,
    kTrr = 44,
    kTmr = 45,
    kTsr = 54,
    kTcr = 55,
    kTdr = 56,
    kCdr = 67,
    kSrr = 74,
    kScr = 75,
    kSprLow = 76,
    kSprHigh = 77,
    kGtrLow = 84,
    kGtrHigh = 85,
    kMtrLow = 86,
    kMtrHigh = 87,
};

constexpr uint32_t kRegisterCount = 8;
constexpr uint32_t kGroups = 10;
constexpr uint8_t kResetBit = 0x80;
constexpr uint8_t kImrEnable = 0x02;  // IMR bit 1: interrupts on at all
constexpr uint8_t kImrNoClickInterrupt = 0x08;
constexpr uint8_t kTcrFlush = 0x80;
constexpr uint8_t kTcrEnable = 0x01;
constexpr uint8_t kTimerStart = 0x80;
// Equals 16384 timer units of 8 us, about 131 ms, so the clock event keeps running while the MIDI
// timer holds 0 or 1.
constexpr uint64_t kIdleClockPeriodPs = 131'072'000'000;
constexpr int32_t kPlaybackFloor = -0x8000;
constexpr int32_t kPlaybackCeiling = 0x7FFF;

bool isRealTime(uint8_t byte) {
    return byte >= 0xF8;
}
bool isStatus(uint8_t byte) {
    return (byte & 0x80) != 0;
}
// Data bytes that follow a channel status.
int32_t channelDataBytes(uint8_t status) {
    // Expects a channel status, 0x80 to 0xEF. 0xC5 gives 1, while 0x95 and 0xE0 give 2.
    return (status >= 0xC0 && status <= 0xDF) ? 1 : 2;
}

}  // namespace

void MidiBoard::setup(Scheduler* scheduler, const HostCallbacks* host, LineFn line, void* lineContext,
                      SendTest sendTest) {
    scheduler_ = scheduler;
    host_ = host;
    lineFn_ = line;
    lineContext_ = lineContext;
    sendTest_ = sendTest;
    slots_[kTransmitSlot] = scheduler_->addSlot(&MidiBoard::transmitEvent, this);
    slots_[kGeneralTimerSlot] = scheduler_->addSlot(&MidiBoard::generalTimerEvent, this);
    slots_[kClockSlot] = scheduler_->addSlot(&MidiBoard::clockEvent, this);
    // reset() leaves these two alone, so they are cleared only here. reset() comes last because it
    // needs the scheduler and the slots.
    droppedSysEx_ = 0;
    lastWritten_ = 0;
    reset();
}

void MidiBoard::reset() {
    if (!scheduler_) return;  // before set-up the members hold their reset values and nothing is scheduled
    scheduler_->cancel(slots_[kTransmitSlot]);
    scheduler_->cancel(slots_[kGeneralTimerSlot]);
    gtr_ = mtr_ = spr_ = 0;
    divider_ = 1;
    tick_ = 0;
    baseTime_ = scheduler_->currentTime();
    clickReload_ = 0;
    clickCounter_ = 128;
    recordCounter_ = 0;
    playbackCounter_ = kPlaybackFloor;
    // With tick 0 and divider 1 this is the time scheduleClock() would compute. The clock slot is
    // rearmed rather than cancelled because the counters run all the time.
    scheduler_->schedule(slots_[kClockSlot], baseTime_ + period(), 0);
    groupRegisters_.fill(0);
    group_ = 0;
    isr_ = kTransmitEmpty;
    fifoRead_ = fifoCount_ = 0;
    busy_ = false;
    clearAssembler();
    source_ = -1;
    line_ = false;
    // Reported even if the line was already off, unlike updateInterrupt(), which calls out only on
    // a change.
    if (lineFn_) lineFn_(lineContext_, false);
}

void MidiBoard::clearAssembler() {
    length_ = 0;
    remaining_ = 0;
    runningStatus_ = 0;
    inSysEx_ = false;
    sysExOverflow_ = false;
}

uint16_t MidiBoard::read(uint32_t index, uint16_t) {
    const uint32_t n = index - kFirstRegisterIndex;
    // The subtraction above wraps for an index below the window, so both bounds are tested before
    // n is used.
    if (index < kFirstRegisterIndex || n >= kRegisterCount) return 0xFFFF;
    return static_cast<uint16_t>(0xFF00 | readRegister(n));
}

void MidiBoard::write(uint32_t index, uint16_t value, uint16_t mask) {
    const uint32_t n = index - kFirstRegisterIndex;
    if (index < kFirstRegisterIndex || n >= kRegisterCount || !(mask & kLaneOdd)) return;
    writeRegister(n, static_cast<uint8_t>(value));
}

uint8_t MidiBoard::vector() const {
    const uint8_t base = static_cast<uint8_t>(groupRegisters_[kIor] & 0xE0);
    // Source bit s puts s × 2 into the low bits. With 0xA0 in IOR and source 6 the vector is 0xAC;
    // with no source active it is 0xB0.
    return source_ < 0 ? static_cast<uint8_t>(base | 0x10) : static_cast<uint8_t>(base | (source_ * 2));
}

uint8_t MidiBoard::readRegister(uint32_t n) const {
    switch (n) {
        case kIvr:
            return vector();
        case kRgr:
            return group_;
        case kIsr:
            return isr_;
        case kIcr:
            return lastWritten_;
        default:
            // Groups 10 to 15 can be selected but have no registers. The test keeps the number at
            // 97 or below, inside the 100-byte array. Registers without a read value of their own
            // return the last byte written to any register.
            return group_ < kGroups ? readGroupRegister(group_ * 10u + n) : lastWritten_;
    }
}

uint8_t MidiBoard::readGroupRegister(uint32_t reg) const {
    switch (reg) {
        case kReceiveData:
        case kReceiveStatus:
        case kReceiveBuffer:
            return 0;
        case kTsr:
            return transmitStatus();
        case kSrr:
            return recordCounter_;
        default:
            return lastWritten_;
    }
}

void MidiBoard::writeRegister(uint32_t n, uint8_t v) {
    lastWritten_ = v;
    switch (n) {
        case kRgr:
            if (v & kResetBit) reset();
            // Set after the reset, which puts group_ back to 0, so one write can both reset the
            // chip and select a group.
            group_ = static_cast<uint8_t>(v & 0x0F);
            break;
        case kIcr:
            // Writing a 1 clears that status bit; zeros leave theirs alone. Clearing the last
            // enabled cause also drops the line.
            isr_ &= static_cast<uint8_t>(~v);
            updateInterrupt();
            break;
        case kIvr:
        case kIsr:
            break;
        default:
            if (group_ < kGroups) writeGroupRegister(group_ * 10u + n, v);
            break;
    }
}

void MidiBoard::writeGroupRegister(uint32_t reg, uint8_t v) {
    // Stored raw first; cases that keep only some of the bits overwrite it below.
    groupRegisters_[reg] = v;
    switch (reg) {
        case kIor:
            groupRegisters_[reg] = static_cast<uint8_t>(v & 0xE0);
            updateInterrupt();
            break;
        case kImr:
            groupRegisters_[reg] = static_cast<uint8_t>(v & 0x0F);
            updateInterrupt();
            break;
        case kIer:
            updateInterrupt();
            break;
        case kTcr:
            setTransmitControl(v);
            break;
        case kTdr:
            writeTransmitData(v);
            break;
        case kCdr:
            clickReload_ = static_cast<uint8_t>(v & 0x7F);
            if (v & 0x80) clickCounter_ = clickReload_;
            break;
        case kScr:
            writeSequencerControl(v);
            break;
        case kSprLow:
            spr_ = static_cast<uint16_t>((spr_ & 0x7F00) | v);
            break;
        case kSprHigh:
            spr_ = static_cast<uint16_t>((spr_ & 0x00FF) | ((v & 0x7F) << 8));
            break;
        case kGtrLow:
            gtr_ = static_cast<uint16_t>((gtr_ & 0x3F00) | v);
            break;
        case kGtrHigh:
            writeGeneralTimerHigh(v);
            break;
        case kMtrLow:
            mtr_ = static_cast<uint16_t>((mtr_ & 0x3F00) | v);
            break;
        case kMtrHigh:
            mtr_ = static_cast<uint16_t>((mtr_ & 0x00FF) | ((v & 0x3F) << 8));
            // Loading the high byte restarts the beat from now. A new low byte alone waits in mtr_
            // until the clock is next scheduled or a beat ends, so software writes low before high
            // for a clean change.
            baseTime_ = scheduler_->currentTime();
            tick_ = 0;
            scheduleClock();
            break;
        default:
            break;
    }
}

void MidiBoard::setStatus(uint8_t bits) {
    isr_ |= bits;
    updateInterrupt();
}

void MidiBoard::updateInterrupt() {
    bool on = false;
    source_ = -1;
    if (groupRegisters_[kImr] & kImrEnable) {
        const uint8_t active = isr_ & groupRegisters_[kIer];
        if (active != 0) {
            // The highest set bit wins. Active bits 0x44 have a bit width of 7, giving source 6,
            // so transmit empty goes ahead of the playback counter.
            source_ = std::bit_width(static_cast<unsigned>(active)) - 1;
            on = true;
        }
    }
    // source_ is already up to date here, so the vector can move to another cause while the line
    // stays on.
    if (on == line_) return;
    line_ = on;
    if (lineFn_) lineFn_(lineContext_, on);
}

bool MidiBoard::fifoAccepts() const {
    // Both registers must hold the one accepted transmit setting; under any other, data bytes are
    // dropped before they reach the FIFO.
    return (groupRegisters_[kTrr] & 0x38) == 0x08 && (groupRegisters_[kTmr] & 0x32) == 0;
}

uint8_t MidiBoard::transmitStatus() const {
    // 0xC0 when empty, 0x40 when partly filled, 0 when full. Bit 0 shows a byte still being
    // shifted out, which is no longer counted in the FIFO.
    uint8_t status = fifoCount_ == 0 ? 0xC0 : (fifoCount_ < kFifoBytes ? 0x40 : 0x00);
    if (busy_) status |= 0x01;
    return status;
}

void MidiBoard::setTransmitControl(uint8_t v) {
    // Must be stored before startTransmit(), which reads the enable bit from here.
    groupRegisters_[kTcr] = static_cast<uint8_t>(v & 0x8D);
    if (v & kTcrFlush) {
        // Only waiting bytes are discarded. One already shifting finishes and still reaches the
        // assembler.
        fifoRead_ = fifoCount_ = 0;
        setStatus(kTransmitEmpty);
    }
    if (v & kTcrEnable) startTransmit();
}

void MidiBoard::writeTransmitData(uint8_t v) {
    if (!fifoAccepts() || fifoCount_ >= kFifoBytes) return;
    // The write position wraps: read index 14 with 5 bytes waiting stores at 19 % 16 = 3.
    fifo_[static_cast<std::size_t>((fifoRead_ + fifoCount_) % kFifoBytes)] = v;
    ++fifoCount_;
    // Cleared before startTransmit(), because an idle, enabled transmitter takes the byte at once
    // and sets the bit again.
    isr_ &= static_cast<uint8_t>(~kTransmitEmpty);
    updateInterrupt();
    startTransmit();
}

void MidiBoard::writeSequencerControl(uint8_t v) {
    divider_ = (v & 0x0F) == 0 ? 1 : (v & 0x0F);
    // onClockTick() tests for equality with the divider. Going from divider 8 to 3 at tick 5 would
    // otherwise step past 3 and never end the beat.
    if (tick_ >= divider_) tick_ = 0;
    scheduleClock();
    // Clear runs before add, so writing both bits loads the counter with spr_, while the add bit
    // alone extends the current count up to the ceiling.
    if (v & 0x10) playbackCounter_ = 0;
    if (v & 0x20) playbackCounter_ = std::min(playbackCounter_ + spr_, kPlaybackCeiling);
}

void MidiBoard::writeGeneralTimerHigh(uint8_t v) {
    gtr_ = static_cast<uint16_t>((gtr_ & 0x00FF) | ((v & 0x3F) << 8));
    // Without the start bit only the count changes; a running timer picks it up at its next
    // expiry.
    if (!(v & kTimerStart)) return;
    if (gtr_ == 0) {
        scheduler_->cancel(slots_[kGeneralTimerSlot]);
    } else {
        scheduler_->schedule(slots_[kGeneralTimerSlot], scheduler_->currentTime() + gtr_ * kTimerUnitPs, 0);
    }
}

uint64_t MidiBoard::period() const {
    return mtr_ < 2 ? kIdleClockPeriodPs : mtr_ * kTimerUnitPs;
}

void MidiBoard::scheduleClock() {
    // Each tick is computed from the start of the beat, so rounding does not build up. A
    // 800,000,000 ps period split by 3 ticks at 266,666,666, 533,333,333 and exactly 800,000,000.
    const uint64_t due = baseTime_ + static_cast<uint64_t>(tick_ + 1) * period() / static_cast<uint64_t>(divider_);
    scheduler_->schedule(slots_[kClockSlot], due, 0);
}

void MidiBoard::startTransmit() {
    if (busy_ || fifoCount_ == 0 || !(groupRegisters_[kTcr] & kTcrEnable)) return;
    shifting_ = fifo_[static_cast<std::size_t>(fifoRead_)];
    fifoRead_ = (fifoRead_ + 1) % kFifoBytes;
    --fifoCount_;
    busy_ = true;
    scheduler_->schedule(slots_[kTransmitSlot], scheduler_->currentTime() + kBytePs, 0);
    // Signals when the last byte leaves the FIFO, not when it is sent, which gives software one
    // byte time to refill without a gap.
    if (fifoCount_ == 0) setStatus(kTransmitEmpty);
}

void MidiBoard::transmitEvent(void* context, int32_t, int32_t) {
    static_cast<MidiBoard*>(context)->transmitDone();
}

void MidiBoard::transmitDone() {
    // Must be cleared first, or startTransmit() would return at once and the queue would stall.
    busy_ = false;
    sendByte(shifting_);
    startTransmit();
}

void MidiBoard::generalTimerEvent(void* context, int32_t, int32_t) {
    static_cast<MidiBoard*>(context)->onGeneralTimer();
}

void MidiBoard::onGeneralTimer() {
    setStatus(kGeneralTimer);
    // Repeats with the count as it stands now; a count of 0 ends the repetition.
    if (gtr_ != 0) scheduler_->schedule(slots_[kGeneralTimerSlot], scheduler_->now() + gtr_ * kTimerUnitPs, 0);
}

void MidiBoard::clockEvent(void* context, int32_t, int32_t) {
    static_cast<MidiBoard*>(context)->onClockTick();
}

void MidiBoard::onClockTick() {
    // The 8-bit counter wraps to 0 every 256 ticks, and that wrap is the overflow.
    if (++recordCounter_ == 0) setStatus(kRecordOverflow);
    const int32_t before = playbackCounter_;
    if (playbackCounter_ > kPlaybackFloor) --playbackCounter_;
    // Tests the value before the decrement: a count of 1 falls to 0 silently and the next tick
    // raises the status. It is raised again on every tick while the count is 0 or below.
    if (before <= 0) setStatus(kPlaybackCounter);
    if (++tick_ == divider_) {
        tick_ = 0;
        // Advances by a whole period instead of reading the clock, so beats stay evenly spaced.
        baseTime_ += period();
        if (--clickCounter_ == 0) {
            clickCounter_ = clickReload_ == 0 ? 128 : clickReload_;
            if (!(groupRegisters_[kImr] & kImrNoClickInterrupt)) setStatus(kClickCounter);
        }
    }
    scheduleClock();
}

void MidiBoard::send(const uint8_t* bytes, int32_t length) const {
    // Messages are dropped here, after assembly, so transmit timing and status are the same with
    // no module connected.
    if (!host_ || !host_->midi_out || !sendTest_ || !sendTest_()) return;
    host_->midi_out(bytes, length);
}

void MidiBoard::sendByte(uint8_t byte) {
    if (isRealTime(byte)) {
        send(&byte, 1);  // real-time bytes cut into anything, SysEx included
    } else if (inSysEx_) {
        sysExByte(byte);
    } else if (isStatus(byte)) {
        statusByte(byte);
    } else {
        dataByte(byte);
    }
}

void MidiBoard::sysExByte(uint8_t byte) {
    if (!isStatus(byte) || byte == 0xF7) {
        // The limit covers the leading 0xF0 and the closing 0xF7. Once it is passed, bytes are
        // still consumed up to 0xF7 and the whole message is counted as dropped.
        if (length_ < kMaxMessageBytes) {
            message_[static_cast<std::size_t>(length_++)] = byte;
        } else {
            sysExOverflow_ = true;
        }
        if (byte != 0xF7) return;
        inSysEx_ = false;
        if (sysExOverflow_) {
            ++droppedSysEx_;
        } else {
            send(message_.data(), length_);
        }
        length_ = 0;
        return;
    }
    // Any other status byte cuts the SysEx short; the unfinished message is not sent.
    inSysEx_ = false;
    ++droppedSysEx_;
    length_ = 0;
    // The interrupting byte is still handled as the start of its own message.
    statusByte(byte);
}

void MidiBoard::statusByte(uint8_t byte) {
    remaining_ = 0;
    length_ = 0;
    if (byte == 0xF0) {
        message_[0] = byte;
        length_ = 1;
        runningStatus_ = 0;
        sysExOverflow_ = false;
        inSysEx_ = true;
    } else if (byte < 0xF0) {
        runningStatus_ = byte;
        startMessage(byte, channelDataBytes(byte));
    } else {
        // System messages end running status, so later stray data bytes are ignored.
        runningStatus_ = 0;
        if (byte == 0xF2) {
            startMessage(byte, 2);
        } else if (byte == 0xF1 || byte == 0xF3) {
            startMessage(byte, 1);
        } else {
            send(&byte, 1);
        }
    }
}

void MidiBoard::startMessage(uint8_t status, int32_t dataBytes) {
    message_[0] = status;
    length_ = 1;
    remaining_ = dataBytes;
}

void MidiBoard::dataByte(uint8_t byte) {
    if (remaining_ == 0) {
        if (runningStatus_ == 0) return;
        // Running status: 90 3C 40 3E 40 goes out as 90 3C 40 and then 90 3E 40.
        startMessage(runningStatus_, channelDataBytes(runningStatus_));
    }
    message_[static_cast<std::size_t>(length_++)] = byte;
    if (--remaining_ == 0) {
        send(message_.data(), length_);
        length_ = 0;
    }
}

}  // namespace x68k
