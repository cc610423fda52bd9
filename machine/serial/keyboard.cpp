/*
 * Queues key bytes in a ring and feeds them to the MFP's receiver from a scheduler event. Presses,
 * releases and repeats all enter through push, which starts the event if it is idle; transmit then
 * rearms itself while bytes remain. Disabling the keyboard keeps the queued bytes, and the enable
 * command starts the event again.
 */
#include "machine/serial/keyboard.hpp"

namespace x68k {

namespace {

constexpr uint8_t kReceiverReady = Mfp::kReceiverEnable | Mfp::kBufferFull;

// The modifiers (0x70-0x73) and the lock and input-mode keys (0x5A-0x60) never repeat.
bool repeats(uint8_t code) {
    return !(code >= 0x70 && code <= 0x73) && !(code >= 0x5A && code <= 0x60);
}

}  // namespace

void Keyboard::setup(Scheduler* scheduler, Mfp* mfp, const HostCallbacks* host) {
    scheduler_ = scheduler;
    mfp_ = mfp;
    host_ = host;
    slot_ = scheduler_->addSlot(&Keyboard::transmitEvent, this);
    enabled_ = false;
    writeIndex_ = readIndex_ = 0;
    overflowCount_ = maxFill_ = sentCount_ = 0;
    history_.fill(0);
    historyIndex_ = 0;
    repeatDelay_ = kDefaultRepeatDelayUs;
    repeatInterval_ = kDefaultRepeatIntervalUs;
    nextRepeat_ = 0;
    heldKey_ = 0;
}

void Keyboard::push(uint8_t byte) {
    // The byte-sized indices wrap at 256 by themselves. Equal indices mean an empty ring, so one
    // entry stays unused: 255 bytes fit, and further ones are counted and dropped.
    if (static_cast<uint8_t>(writeIndex_ + 1) == readIndex_) {
        ++overflowCount_;
        return;
    }
    fifo_[writeIndex_++] = byte;
    if (fill() > maxFill_) maxFill_ = fill();
    if (enabled_ && slotIdle()) scheduleTransmit(0);
}

void Keyboard::key(int32_t code, bool pressed) {
    if (code < kFirstCode || code > kLastCode) return;
    const uint8_t byte = static_cast<uint8_t>(code);
    if (pressed) {
        push(byte);
        // The latest repeating key takes over from the one held before; a modifier pressed
        // meanwhile leaves the repeat running.
        if (repeats(byte) && hasClock()) {
            heldKey_ = byte;
            nextRepeat_ = hostClock() + repeatDelay_;
        }
        return;
    }
    if (byte == heldKey_) heldKey_ = 0;
    push(static_cast<uint8_t>(byte | kReleaseBit));
}

void Keyboard::command(uint8_t byte) {
    if (byte >= 0x48 && byte <= 0x4F) {
        enabled_ = (byte & 1) != 0;
        if (enabled_ && fill() > 0 && slotIdle()) scheduleTransmit(0);
    } else if (byte >= 0x60 && byte <= 0x6F) {
        // 0x63 gives 200,000 + 3 * 100,000 = 500,000 us, the default delay.
        repeatDelay_ = 200'000 + 100'000 * uint64_t{byte & 0x0Fu};
    } else if (byte >= 0x70 && byte <= 0x7F) {
        const uint64_t n = byte & 0x0Fu;
        // 0x74 gives 30,000 + 5,000 * 16 = 110,000 us, the default interval.
        repeatInterval_ = 30'000 + 5'000 * n * n;
    }
}

void Keyboard::commandSink(void* context, uint8_t byte) {
    static_cast<Keyboard*>(context)->command(byte);
}

void Keyboard::pollRepeat() {
    if (heldKey_ == 0 || !hasClock()) return;
    const uint64_t t = hostClock();
    if (t < nextRepeat_) return;
    push(heldKey_);
    nextRepeat_ += repeatInterval_;
    // After a stall (a paused emulation, a slow frame) the repeat restarts from now instead of catching up.
    if (t >= nextRepeat_) nextRepeat_ = t + repeatInterval_;
}

void Keyboard::transmitEvent(void* context, int32_t, int32_t) {
    static_cast<Keyboard*>(context)->transmit();
}

void Keyboard::transmit() {
    if (fill() == 0 || !enabled_) return;
    // Ready means receiver enabled and buffer not full. Otherwise the byte stays in the ring and
    // is tried again one byte time later.
    if ((mfp_->receiverStatus() & kReceiverReady) == Mfp::kReceiverEnable) {
        const uint8_t byte = fifo_[readIndex_++];
        ++sentCount_;
        history_[historyIndex_++ & 15] = byte;
        mfp_->receive(byte);
    }
    if (fill() > 0) scheduleTransmit(kBytePs);
}

bool Keyboard::slotIdle() const {
    return scheduler_->slot(slot_).due == kNever;
}

void Keyboard::scheduleTransmit(uint64_t delayPs) {
    scheduler_->schedule(slot_, scheduler_->currentTime() + delayPs, 0);
}

}  // namespace x68k
