/*
 * Models the MFP's registers, interrupt controller, timers and serial port. Input edges, timer
 * expiries and serial bytes all go through raise, which latches a pending bit; updateLine then
 * derives the interrupt line from the pending, mask and in-service bits, and acknowledge turns the
 * highest active source into a vector. Delay-mode timers are scheduler events whose count is
 * worked out on demand, while event counting steps the stored counter. setup must come before
 * setTransmitSink, since it clears the sink.
 */
#include "machine/serial/mfp.hpp"

#include <bit>
#include <cstddef>

namespace x68k {

namespace {

// Values are the register indices passed to read and write. 16 and 17, the data registers of
// timers B and C, have no name here: they are reached as index - kTadr, so 15 to 18 must stay in
// timer order.
enum Register : uint32_t {
    kGpdr = 0,
    kAer = 1,
    kDdr = 2,
    kIera = 3,
    kIerb = 4,
    kIpra = 5,
    kIprb = 6,
    kIsra = 7,
    kIsrb = 8,
    kImra = 9,
    kImrb = 10,
    kVr = 11,
    kTacr = 12,
    kTbcr = 13,
    kTcdcr = 14,
    kTadr = 15,
    kTddr = 18,
    kScr = 19,
    kUcr = 20,
    kRsr = 21,
    kTsr = 22,
    kUdr = 23,
};

constexpr uint32_t kSpuriousVector = 24;
constexpr uint8_t kInServiceMode = 0x08;  // VR bit 3: software ends each interrupt through ISR
constexpr uint8_t kTransmitterEnable = 0x01;
constexpr uint8_t kTransmitBufferEmpty = 0x80;

// Prescale of the delay modes 1..7, in 4 MHz timer clocks per count.
constexpr std::array<uint64_t, 8> kPrescale{0, 4, 10, 16, 50, 64, 100, 200};
// Modes 1 to 7 are delay modes, 8 counts events and 9 to 15 are the pulse modes. Timers C and D
// have three mode bits, so they can't get past 7.
constexpr uint8_t kEventCountMode = 8;

// The source of each input line 0..7.
constexpr std::array<int, 8> kInputSource{
    Mfp::kInput0, Mfp::kInput1, Mfp::kInput2, Mfp::kInput3, Mfp::kInput4, Mfp::kInput5, Mfp::kInput6, Mfp::kInput7,
};

struct TimerTraits {
    int source;
    // AER bit that selects the active level of the timer's event input; 0 = no event input.
    uint8_t eventEdgeBit;
    // The source raised when a pulse ends: the general-purpose input the event input shares its pin with.
    int pulseSource;
};

// Indexed by timer number, A to D. The zeros of C and D are not used as a source, because
// timerEventInput turns those two timers away.
constexpr std::array<TimerTraits, 4> kTimers{{
    {Mfp::kTimerASource, 0x10, Mfp::kInput4},
    {Mfp::kTimerBSource, 0x08, Mfp::kInput3},
    {Mfp::kTimerCSource, 0, 0},
    {Mfp::kTimerDSource, 0, 0},
}};

uint16_t highByte(uint8_t v) {
    return static_cast<uint16_t>(v << 8);
}

}  // namespace

void Mfp::setup(Scheduler* scheduler, LineFn line, void* lineContext) {
    scheduler_ = scheduler;
    lineFn_ = line;
    lineContext_ = lineContext;
    line_ = false;
    inputs_ = 0;
    transmitSink_ = nullptr;
    transmitContext_ = nullptr;
    // The slots must exist before reset, which cancels each of them.
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        timers_[i] = Timer{};
        timers_[i].slot = scheduler_->addSlot(&Mfp::timerExpired, this);
    }
    reset();
}

void Mfp::setTransmitSink(TransmitSink sink, void* context) {
    transmitSink_ = sink;
    transmitContext_ = context;
}

void Mfp::reset() {
    for (Timer& t : timers_) {
        if (scheduler_) scheduler_->cancel(t.slot);
        t.running = false;
        t.data = 0;
        t.counter = 0;
    }
    gpdr_ = aer_ = ddr_ = vr_ = 0;
    ier_ = ipr_ = isr_ = imr_ = 0;
    tacr_ = tbcr_ = tcdcr_ = 0;
    scr_ = ucr_ = rsr_ = udr_ = 0;
    tsr_ = kTransmitBufferEmpty;
    // The line callback hears only of changes, so a line that is already off is not reported
    // again.
    if (line_) {
        line_ = false;
        if (lineFn_) lineFn_(lineContext_, false);
    }
}

uint16_t Mfp::read(uint32_t index, uint16_t mask) {
    // The registers sit on the odd byte lane. An access to the even byte alone returns ones and
    // has no side effect, so it can't empty the receive buffer.
    if (!(mask & kLaneOdd)) return 0xFFFF;
    return static_cast<uint16_t>(0xFF00 | readRegister(index));
}

void Mfp::write(uint32_t index, uint16_t value, uint16_t mask) {
    if (!(mask & kLaneOdd)) return;
    writeRegister(index, static_cast<uint8_t>(value));
}

uint8_t Mfp::readRegister(uint32_t index) {
    switch (index) {
        case kGpdr:
            // Output bits (DDR 1) read back the latch, input bits the pins: DDR 0x0F, GPDR 0xA5
            // and inputs 0x3C give 0x05 | 0x30 = 0x35.
            return static_cast<uint8_t>((gpdr_ & ddr_) | (inputs_ & ~ddr_));
        case kAer:
            return aer_;
        case kDdr:
            return ddr_;
        case kIera:
            return static_cast<uint8_t>(ier_ >> 8);
        case kIerb:
            return static_cast<uint8_t>(ier_);
        case kIpra:
            return static_cast<uint8_t>(ipr_ >> 8);
        case kIprb:
            return static_cast<uint8_t>(ipr_);
        case kIsra:
            return static_cast<uint8_t>(isr_ >> 8);
        case kIsrb:
            return static_cast<uint8_t>(isr_);
        case kImra:
            return static_cast<uint8_t>(imr_ >> 8);
        case kImrb:
            return static_cast<uint8_t>(imr_);
        case kVr:
            return vr_;
        case kTacr:
            return tacr_;
        case kTbcr:
            return tbcr_;
        case kTcdcr:
            return tcdcr_;
        case kScr:
            return scr_;
        case kUcr:
            return ucr_;
        case kRsr:
            return rsr_;
        case kTsr:
            return tsr_;
        case kUdr:
            // Taking the byte frees the buffer; until then receive rejects new bytes and the
            // keyboard holds its own back.
            rsr_ &= static_cast<uint8_t>(~kBufferFull);
            return udr_;
        default:
            if (index >= kTadr && index <= kTddr) return currentCount(timers_[index - kTadr]);
            return 0x00;
    }
}

void Mfp::writeRegister(uint32_t index, uint8_t v) {
    switch (index) {
        case kGpdr:
            gpdr_ = v;
            break;
        case kAer:
            aer_ = v;
            break;
        case kDdr:
            ddr_ = v;
            break;
        case kIera:
        case kIerb:
            ier_ = index == kIera ? static_cast<uint16_t>((ier_ & 0x00FF) | highByte(v))
                                  : static_cast<uint16_t>((ier_ & 0xFF00) | v);
            // Disabling a source also discards its pending interrupt, whereas masking one through
            // IMR leaves it pending.
            ipr_ &= ier_;
            updateLine();
            break;
        case kIpra:
        case kIprb:
            // Writing 0 to a bit clears it; 1 leaves it.
            ipr_ &= index == kIpra ? static_cast<uint16_t>(highByte(v) | 0x00FF) : static_cast<uint16_t>(v | 0xFF00);
            updateLine();
            break;
        case kIsra:
        case kIsrb:
            // Zeros clear here too, which is how software ends an interrupt: 0xDF written to ISRA
            // makes the mask 0xDFFF and clears bit 13, timer A.
            isr_ &= index == kIsra ? static_cast<uint16_t>(highByte(v) | 0x00FF) : static_cast<uint16_t>(v | 0xFF00);
            updateLine();
            break;
        case kImra:
        case kImrb:
            imr_ = index == kImra ? static_cast<uint16_t>((imr_ & 0x00FF) | highByte(v))
                                  : static_cast<uint16_t>((imr_ & 0xFF00) | v);
            isr_ &= imr_;
            updateLine();
            break;
        case kVr:
            // The upper four bits are the vector base and bit 3 the in-service mode; the low three
            // bits read as 0. Leaving the mode drops all in-service bits, so none can go on
            // blocking lower sources.
            vr_ = static_cast<uint8_t>(v & 0xF8);
            if (!(vr_ & kInServiceMode)) isr_ = 0;
            updateLine();
            break;
        case kTacr:
            tacr_ = static_cast<uint8_t>(v & 0x1F);
            setTimerMode(kTimerA, static_cast<uint8_t>(tacr_ & 0x0F));
            break;
        case kTbcr:
            tbcr_ = static_cast<uint8_t>(v & 0x1F);
            setTimerMode(kTimerB, static_cast<uint8_t>(tbcr_ & 0x0F));
            break;
        case kTcdcr:
            // Timer D's mode is in bits 0 to 2, timer C's in bits 4 to 6. Each write sets both
            // timers again, and a timer whose mode is unchanged carries on from its current count.
            tcdcr_ = static_cast<uint8_t>(v & 0x77);
            setTimerMode(kTimerD, static_cast<uint8_t>(tcdcr_ & 7));
            setTimerMode(kTimerC, static_cast<uint8_t>((tcdcr_ >> 4) & 7));
            break;
        case kScr:
            scr_ = v;
            break;
        case kUcr:
            ucr_ = v;
            break;
        case kRsr:
            // Turning the receiver off clears its status, a full buffer included. While it is on,
            // the upper four status bits survive the write.
            rsr_ = (v & kReceiverEnable) ? static_cast<uint8_t>((v & 0x0B) | (rsr_ & 0xF0)) : 0;
            break;
        case kTsr:
            // The buffer-empty flag is among the bits kept, so software can't clear it.
            tsr_ = static_cast<uint8_t>((tsr_ & 0xD0) | (v & 0x2F));
            break;
        case kUdr:
            transmit(v);
            break;
        default:
            if (index >= kTadr && index <= kTddr) {
                Timer& t = timers_[index - kTadr];
                t.data = v;
                // A running timer picks up the new value at its next expiry; a stopped one is
                // loaded at once.
                if (!t.running) t.counter = v;
            }
            break;
    }
}

// The byte reaches the sink at once, so the buffer is empty again before the write returns and the
// transmit-empty interrupt follows directly. With the transmitter disabled the byte is dropped.
void Mfp::transmit(uint8_t byte) {
    if (!(tsr_ & kTransmitterEnable)) return;
    if (transmitSink_) transmitSink_(transmitContext_, byte);
    tsr_ |= kTransmitBufferEmpty;
    raise(kTransmitEmpty);
}

void Mfp::raise(int source) {
    const uint16_t bit = static_cast<uint16_t>(1u << source);
    // An event of a disabled source is lost, not remembered for a later enable.
    if (!(ier_ & bit)) return;
    ipr_ |= bit;
    updateLine();
}

uint16_t Mfp::activeSources() const {
    uint16_t active = ipr_ & imr_;
    if ((vr_ & kInServiceMode) && isr_ != 0) {
        // Only sources above the highest one in service may interrupt it.
        const int highestInService = std::bit_width(static_cast<unsigned>(isr_)) - 1;
        // With timer B (bit 8) in service, (2 << 8) - 1 = 0x1FF is masked off and only sources 9
        // to 15 remain.
        active &= static_cast<uint16_t>(~((2u << highestInService) - 1));
    }
    return active;
}

// Must follow each change to the pending, mask, in-service or vector register, or the line goes
// stale. The callback runs only when the level changes.
void Mfp::updateLine() {
    const bool on = activeSources() != 0;
    if (on == line_) return;
    line_ = on;
    if (lineFn_) lineFn_(lineContext_, on);
}

// Moves the source from pending to in service, or just clears it when the in-service mode is off.
// VR 0x48 with source 13 gives vector 0x40 | 13 = 0x4D. A spurious acknowledge changes no state.
uint32_t Mfp::acknowledge() {
    const uint16_t active = activeSources();
    if (active == 0) return kSpuriousVector;
    const int source = std::bit_width(static_cast<unsigned>(active)) - 1;
    const uint16_t bit = static_cast<uint16_t>(1u << source);
    ipr_ &= static_cast<uint16_t>(~bit);
    if (vr_ & kInServiceMode) isr_ |= bit;
    updateLine();
    return static_cast<uint32_t>((vr_ & 0xF0) | source);
}

void Mfp::setInput(int line, bool level) {
    if (line < 0 || line > 7) return;
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    const bool current = (inputs_ & bit) != 0;
    if (level == current) return;
    // An AER bit of 1 selects the rising edge, 0 the falling one. Repeating the current level is
    // no edge and has already returned above.
    if (level == ((aer_ & bit) != 0)) raise(kInputSource[static_cast<std::size_t>(line)]);
    inputs_ = level ? static_cast<uint8_t>(inputs_ | bit) : static_cast<uint8_t>(inputs_ & ~bit);
}

void Mfp::timerEventInput(int timer, bool level) {
    if (timer != kTimerA && timer != kTimerB) return;
    const TimerTraits& traits = kTimers[static_cast<std::size_t>(timer)];
    Timer& t = timers_[static_cast<std::size_t>(timer)];
    const uint8_t mode = static_cast<uint8_t>((timer == kTimerA ? tacr_ : tbcr_) & 0x0F);
    const bool active = (aer_ & traits.eventEdgeBit) != 0;
    const bool last = t.eventLevel;
    // Recorded in every mode, so a later switch to event counting compares against the input's
    // real last level.
    t.eventLevel = level;
    if (mode == kEventCountMode && last != active && level == active) {
        // With data 3, the first two edges take the counter to 1; the third raises the interrupt
        // and reloads 3.
        if (t.counter == 1) {
            raise(traits.source);
            t.counter = t.data;
        } else {
            --t.counter;  // a counter of 0 stands for 256
        }
    } else if (mode > kEventCountMode && last == active && level != active) {
        raise(traits.pulseSource);
    }
}

void Mfp::receive(uint8_t byte) {
    if (!(rsr_ & kReceiverEnable)) return;
    // On overrun the unread byte stays in UDR and the new one is lost.
    if (rsr_ & kBufferFull) {
        rsr_ |= kOverrun;
        raise(kReceiveError);
        return;
    }
    udr_ = byte;
    rsr_ |= kBufferFull;
    raise(kReceiveFull);
}

// Subtracts the whole periods since the start: from 200 at 1 us per count, 3.5 us later the count
// is 197. A start count of 256 reads as 0. Once the count has run out but the expiry event hasn't
// fired yet, the reload value is returned.
uint8_t Mfp::currentCount(const Timer& t) const {
    if (!t.running) return t.counter;
    const uint64_t now = scheduler_->currentTime();
    // An instruction that overran its slice may have started the timer a little after an event's own time.
    const uint64_t n = now > t.start ? (now - t.start) / t.period : 0;
    if (n < static_cast<uint64_t>(t.startCount)) return static_cast<uint8_t>(t.startCount - static_cast<int32_t>(n));
    return t.data;
}

void Mfp::setTimerMode(int timer, uint8_t mode) {
    Timer& t = timers_[static_cast<std::size_t>(timer)];
    // Must be read before running is cleared, as a stopped timer returns its stored counter. The
    // count thus survives a stop or a change of mode.
    const uint8_t count = currentCount(t);
    scheduler_->cancel(t.slot);
    t.running = false;
    t.counter = count;
    if (mode == 0 || mode >= kEventCountMode) return;
    t.running = true;
    t.period = kPrescale[mode] * kTimerClockPs;
    t.start = scheduler_->currentTime();
    t.startCount = count == 0 ? 256 : count;
    // Mode 7 lasts 200 * 250,000 ps = 50 us per count, so a count of 200 expires after 10 ms.
    scheduler_->schedule(t.slot, t.start + t.period * static_cast<uint64_t>(t.startCount), timer);
}

void Mfp::timerExpired(void* context, int32_t timer, int32_t) {
    static_cast<Mfp*>(context)->onTimerExpired(timer & 3);
}

void Mfp::onTimerExpired(int timer) {
    Timer& t = timers_[static_cast<std::size_t>(timer)];
    raise(kTimers[static_cast<std::size_t>(timer)].source);
    t.counter = t.data;
    if (!t.running) return;
    // Restarts from the scheduler's event time, not the current time inside a slice, so periods
    // follow one another without drift. The reload uses the data register as it stands now, with 0
    // counting as 256.
    t.start = scheduler_->now();
    t.startCount = t.data == 0 ? 256 : t.data;
    scheduler_->schedule(t.slot, t.start + t.period * static_cast<uint64_t>(t.startCount), timer);
}

}  // namespace x68k
