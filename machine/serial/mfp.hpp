#pragma once
// The MC68901 multi-function peripheral at 0xE88000: eight general-purpose inputs with edge-triggered
// interrupts, four timers on a 4 MHz clock, the priority interrupt controller of its sixteen sources (level 6)
// and the USART that talks to the keyboard. Every timer runs as a scheduler event; a count is derived from the
// time a timer started, never ticked.

#include <array>
#include <cstdint>

#include "machine/interrupt_lines.hpp"
#include "machine/io_device.hpp"
#include "machine/scheduler.hpp"

namespace x68k {

class Mfp final : public IoDevice {
public:
    static constexpr int kTimerA = 0;
    static constexpr int kTimerB = 1;
    static constexpr int kTimerC = 2;
    static constexpr int kTimerD = 3;
    static constexpr uint64_t kTimerClockPs = 250'000;  // 4 MHz

    // Sources, by their bit in IER/IPR/ISR/IMR; a higher bit has the higher priority.
    enum Source : int {
        kInput0 = 0,
        kInput1 = 1,
        kInput2 = 2,
        kInput3 = 3,
        kTimerDSource = 4,
        kTimerCSource = 5,
        kInput4 = 6,
        kInput5 = 7,
        kTimerBSource = 8,
        kTransmitError = 9,
        kTransmitEmpty = 10,
        kReceiveError = 11,
        kReceiveFull = 12,
        kTimerASource = 13,
        kInput6 = 14,
        kInput7 = 15,
    };

    // Receiver status bits.
    static constexpr uint8_t kReceiverEnable = 0x01;
    static constexpr uint8_t kOverrun = 0x40;
    static constexpr uint8_t kBufferFull = 0x80;

    using TransmitSink = void (*)(void* context, uint8_t byte);

    struct Timer {
        uint8_t data = 0;
        uint8_t counter = 0;
        bool running = false;
        uint64_t start = 0;
        uint64_t period = 0;
        int32_t startCount = 0;
        bool eventLevel = false;
        int32_t slot = -1;
    };

    // Takes the four timer slots (A to D, in that order) and the interrupt line; the peripheral starts as after
    // its reset, with every input low.
    void setup(Scheduler* scheduler, LineFn line, void* lineContext);
    // Where bytes written to the transmitter go (the keyboard's command input).
    void setTransmitSink(TransmitSink sink, void* context);
    // Timers stopped and cleared, every register 0 but TSR (buffer empty), the line released. The input levels
    // stay as they are.
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    // Drives input line 0..7; an edge in the direction its AER bit selects raises the line's source.
    void setInput(int line, bool level);
    // The event input of timer A (or B): counts edges in event-count mode, ends a pulse in the pulse modes.
    void timerEventInput(int timer, bool level);
    // A byte arriving at the serial receiver.
    void receive(uint8_t byte);
    // The level-6 acknowledge: the vector of the highest active source, 24 when none is active.
    uint32_t acknowledge();

    uint8_t receiverStatus() const { return rsr_; }
    uint8_t inputs() const { return inputs_; }
    uint16_t pending() const { return ipr_; }
    uint16_t inService() const { return isr_; }
    bool lineOn() const { return line_; }
    const Timer& timer(int index) const { return timers_[static_cast<std::size_t>(index & 3)]; }

private:
    static void timerExpired(void* context, int32_t timer, int32_t slot);

    uint8_t readRegister(uint32_t index);
    void writeRegister(uint32_t index, uint8_t v);
    void raise(int source);
    uint16_t activeSources() const;
    void updateLine();
    uint8_t currentCount(const Timer& t) const;
    void setTimerMode(int timer, uint8_t mode);
    void onTimerExpired(int timer);
    void transmit(uint8_t byte);

    Scheduler* scheduler_ = nullptr;
    LineFn lineFn_ = nullptr;
    void* lineContext_ = nullptr;
    bool line_ = false;
    uint8_t gpdr_ = 0;
    uint8_t inputs_ = 0;
    uint8_t aer_ = 0;
    uint8_t ddr_ = 0;
    uint8_t vr_ = 0;
    uint16_t ier_ = 0;
    uint16_t ipr_ = 0;
    uint16_t isr_ = 0;
    uint16_t imr_ = 0;
    uint8_t tacr_ = 0;
    uint8_t tbcr_ = 0;
    uint8_t tcdcr_ = 0;
    uint8_t scr_ = 0;
    uint8_t ucr_ = 0;
    uint8_t rsr_ = 0;
    uint8_t tsr_ = 0;
    uint8_t udr_ = 0;
    TransmitSink transmitSink_ = nullptr;
    void* transmitContext_ = nullptr;
    std::array<Timer, 4> timers_{};
};

}  // namespace x68k
