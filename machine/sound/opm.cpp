/*
 * Splits bus writes into timer state kept here, callbacks for the CT pins and the interrupt, and
 * packed records for the sound side. A write to an even index picks the register that later writes
 * to an odd index fill. Timer periods are scheduler events whose handlers set flags, re-arm from
 * the current count and then let followLine turn the flags into line edges. setup has to come
 * first, since reset, data writes and status reads all use the scheduler.
 */
#include "machine/sound/opm.hpp"

#include "machine/sound/opm_render.hpp"

namespace x68k {
namespace {

constexpr uint8_t kRegisterClkaHigh = 0x10;
constexpr uint8_t kRegisterClkaLow = 0x11;
constexpr uint8_t kRegisterClkb = 0x12;
constexpr uint8_t kRegisterControl = 0x14;
constexpr uint8_t kRegisterCt = 0x1B;

constexpr uint8_t kControlRunA = 0x01;
constexpr uint8_t kControlRunB = 0x02;
constexpr uint8_t kControlFlagA = 0x04;
constexpr uint8_t kControlFlagB = 0x08;
constexpr uint8_t kControlClearA = 0x10;
constexpr uint8_t kControlClearB = 0x20;
constexpr uint8_t kControlCsm = 0x80;

constexpr uint8_t kStatusBusy = 0x80;
constexpr uint8_t kResetLevel = 12;

Opm& opmOf(void* context) {
    return *static_cast<Opm*>(context);
}

}  // namespace

bool Opm::setup(Scheduler* scheduler, const HostCallbacks* host, tavro::OpmRender* render, const Callbacks& callbacks,
                char (&error)[160]) {
    scheduler_ = scheduler;
    host_ = host;
    render_ = render;
    callbacks_ = callbacks;
    timerASlot_ = scheduler->addSlot(&Opm::timerAExpired, this);
    timerBSlot_ = scheduler->addSlot(&Opm::timerBExpired, this);
    const bool ready = render->rebuild(error);
    // Comes after rebuild, which empties the renderer's queue and sets its gain to 0: a level
    // record queued earlier would be lost and the output stay silent. It also needs both slots,
    // which it cancels.
    reset();
    return ready;
}

void Opm::reset() {
    scheduler_->cancel(timerASlot_);
    scheduler_->cancel(timerBSlot_);
    timerARunning_ = timerBRunning_ = false;
    control_ = 0;
    flags_ = 0;
    csm_ = false;
    busyUntil_ = 0;
    followLine();
    if (callbacks_.ctOutput) callbacks_.ctOutput(callbacks_.context, 0);
    const uint32_t position = samplePosition();
    emit({position, OpmRecordKind::EngineReset, 0, 0});
    emit({position, OpmRecordKind::OutputLevel, 0, kResetLevel});
}

uint8_t Opm::status() const {
    const bool busy = scheduler_->currentTime() < busyUntil_;
    return static_cast<uint8_t>(flags_ | (busy ? kStatusBusy : 0));
}

// The chip sits on the odd bytes; its one address line picks the port, so the pair repeats through the window.
uint16_t Opm::read(uint32_t, uint16_t) {
    return static_cast<uint16_t>(0xFF00 | status());
}

void Opm::write(uint32_t index, uint16_t value, uint16_t mask) {
    if ((mask & kLaneOdd) == 0) return;
    const auto byte = static_cast<uint8_t>(value);
    if ((index & 1) == 0) {
        selected_ = byte;
    } else {
        writeData(selected_, byte);
    }
}

void Opm::writeData(uint8_t reg, uint8_t value) {
    switch (reg) {
        case kRegisterClkaHigh:
            // The two registers build a 10-bit count: 0xFF here and 3 in the low one give 1023. A
            // running period keeps its deadline, as only startTimerA reads the count.
            clka_ = static_cast<uint16_t>((clka_ & 3) | value << 2);
            break;
        case kRegisterClkaLow:
            clka_ = static_cast<uint16_t>((clka_ & 0x3FC) | (value & 3));
            break;
        case kRegisterClkb:
            clkb_ = value;
            break;
        case kRegisterControl:
            writeControl(value);
            break;
        case kRegisterCt:
            if (callbacks_.ctOutput) callbacks_.ctOutput(callbacks_.context, static_cast<uint8_t>(value >> 6));
            break;
        default:
            break;
    }
    emit({samplePosition(), OpmRecordKind::RegisterWrite, reg, value});
    busyUntil_ = scheduler_->currentTime() + kBusyPs;
}

// The run bits act as levels, the clear bits once per write. Writing 0x15 drops flag A, starts
// timer A if it is idle and stops timer B, whose run bit is 0; a timer already running is not
// restarted. The line is settled last, once the flags are final.
void Opm::writeControl(uint8_t value) {
    control_ = value;
    if (value & kControlClearA) flags_ &= static_cast<uint8_t>(~1);
    if (value & kControlClearB) flags_ &= static_cast<uint8_t>(~2);
    if (value & kControlRunA) {
        if (!timerARunning_) startTimerA();
    } else {
        timerARunning_ = false;
        scheduler_->cancel(timerASlot_);
    }
    if (value & kControlRunB) {
        if (!timerBRunning_) startTimerB();
    } else {
        timerBRunning_ = false;
        scheduler_->cancel(timerBSlot_);
    }
    followLine();
}

void Opm::startTimerA() {
    timerARunning_ = true;
    // A count of 1023 expires after one 16 us tick, a count of 0 after 1024 ticks.
    scheduler_->schedule(timerASlot_, scheduler_->currentTime() + (1024u - clka_) * kTimerATickPs, 0);
}

// Timer B counts on a grid of 256 us ticks, so its first period is cut short by the part of a tick gone.
void Opm::startTimerB() {
    timerBRunning_ = true;
    const uint64_t tick = scheduler_->currentTime() / kTimerBTickPs;
    // At 300 us with a count of 255, tick is 1 and the event is due at 2 x 256 us = 512 us, 212 us
    // away.
    scheduler_->schedule(timerBSlot_, (tick + 256u - clkb_) * kTimerBTickPs, 0);
}

void Opm::timerAExpired(void* context, int32_t, int32_t) {
    opmOf(context).onTimerA();
}

void Opm::timerBExpired(void* context, int32_t, int32_t) {
    opmOf(context).onTimerB();
}

// Flag and run bits are independent, so the timer can run on without raising its flag or the line.
// The restart picks up a count written during the period just ended.
void Opm::onTimerA() {
    timerARunning_ = false;
    if (control_ & kControlFlagA) flags_ |= 1;
    if (control_ & kControlCsm) {
        csm_ = true;
        emit({samplePosition(), OpmRecordKind::TimerAExpired, 0, 0});
    }
    if (control_ & kControlRunA) startTimerA();
    followLine();
}

void Opm::onTimerB() {
    timerBRunning_ = false;
    if (control_ & kControlFlagB) flags_ |= 2;
    if (control_ & kControlRunB) startTimerB();
    followLine();
}

void Opm::followLine() {
    const bool on = (flags_ & 3) != 0;
    if (on == line_) return;
    line_ = on;
    if (callbacks_.interruptLine) callbacks_.interruptLine(callbacks_.context, on);
}

void Opm::emit(OpmRecord record) {
    if (host_ && host_->opm_write) {
        host_->opm_write(record.pack());
    } else if (render_) {
        render_->record(record.pack());
    }
}

// The cut to 32 bits makes positions wrap, which the renderer's signed comparison allows for.
uint32_t Opm::samplePosition() const {
    return callbacks_.sampleClock ? static_cast<uint32_t>(callbacks_.sampleClock(callbacks_.context)) : 0;
}

}  // namespace x68k
