#pragma once
// The MIDI interface board: a YM3802 at 0xEAFA00 on interrupt level 4. Bytes the program writes into the
// transmit FIFO leave one per 320 us of machine time; the board assembles them into complete MIDI messages
// (running status expanded, SysEx whole, real-time bytes alone) and hands each to the host's MIDI-out sink
// while a sound module is connected. It also keeps the chip's general timer and MIDI clock timer with their
// counters. There is no MIDI input: the receive registers read empty.

#include <array>
#include <cstdint>

#include "machine/host_face/host_callbacks.hpp"
#include "machine/interrupt_lines.hpp"
#include "machine/io_device.hpp"
#include "machine/scheduler.hpp"

namespace x68k {

class MidiBoard final : public IoDevice {
public:
    // Word index of register 0 (0xEAFA01) from the board's window at 0xEAE000.
    static constexpr uint32_t kFirstRegisterIndex = 0xD00;
    static constexpr uint64_t kBytePs = 320'000'000;  // one byte at 31250 baud
    static constexpr uint64_t kTimerUnitPs = 8'000'000;
    static constexpr int32_t kFifoBytes = 16;
    static constexpr int32_t kMaxMessageBytes = 4096;

    // Interrupt status bits.
    static constexpr uint8_t kGeneralTimer = 0x80;
    static constexpr uint8_t kTransmitEmpty = 0x40;
    static constexpr uint8_t kRecordOverflow = 0x08;
    static constexpr uint8_t kPlaybackCounter = 0x04;
    static constexpr uint8_t kClickCounter = 0x02;

    // True when a message may go to the sink (a module is connected).
    using SendTest = bool (*)();

    // Takes the transmit, general timer and clock timer slots, in that order, then resets.
    void setup(Scheduler* scheduler, const HostCallbacks* host, LineFn line, void* lineContext, SendTest sendTest);
    // Power-on and the RGR reset bit: timers, counters, FIFO and message assembly back to their start.
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    // The level-4 vector: IVR.
    uint8_t vector() const;

    uint8_t interruptStatus() const { return isr_; }
    bool lineOn() const { return line_; }
    int32_t droppedSysEx() const { return droppedSysEx_; }
    int32_t fifoCount() const { return fifoCount_; }
    bool busy() const { return busy_; }
    int32_t playbackCounter() const { return playbackCounter_; }
    uint8_t recordCounter() const { return recordCounter_; }
    uint8_t clickCounter() const { return clickCounter_; }
    const std::array<int32_t, 3>& slots() const { return slots_; }

private:
    enum SlotIndex { kTransmitSlot = 0, kGeneralTimerSlot = 1, kClockSlot = 2 };

    static void transmitEvent(void* context, int32_t argument, int32_t slot);
    static void generalTimerEvent(void* context, int32_t argument, int32_t slot);
    static void clockEvent(void* context, int32_t argument, int32_t slot);

    uint8_t readRegister(uint32_t n) const;
    void writeRegister(uint32_t n, uint8_t v);
    uint8_t readGroupRegister(uint32_t reg) const;
    void writeGroupRegister(uint32_t reg, uint8_t v);
    void setStatus(uint8_t bits);
    void updateInterrupt();
    bool fifoAccepts() const;
    uint8_t transmitStatus() const;
    void setTransmitControl(uint8_t v);
    void writeTransmitData(uint8_t v);
    void writeSequencerControl(uint8_t v);
    void writeGeneralTimerHigh(uint8_t v);
    uint64_t period() const;
    void scheduleClock();
    void startTransmit();
    void transmitDone();
    void onGeneralTimer();
    void onClockTick();

    // Message assembly.
    void sendByte(uint8_t byte);
    void sysExByte(uint8_t byte);
    void statusByte(uint8_t byte);
    void dataByte(uint8_t byte);
    void startMessage(uint8_t status, int32_t dataBytes);
    void send(const uint8_t* bytes, int32_t length) const;
    void clearAssembler();

    Scheduler* scheduler_ = nullptr;
    const HostCallbacks* host_ = nullptr;
    LineFn lineFn_ = nullptr;
    void* lineContext_ = nullptr;
    SendTest sendTest_ = nullptr;
    std::array<int32_t, 3> slots_{-1, -1, -1};
    bool line_ = false;

    std::array<uint8_t, 100> groupRegisters_{};
    uint8_t group_ = 0;
    uint8_t isr_ = 0;
    uint8_t lastWritten_ = 0;
    int32_t source_ = -1;

    std::array<uint8_t, kFifoBytes> fifo_{};
    int32_t fifoRead_ = 0;
    int32_t fifoCount_ = 0;
    bool busy_ = false;
    uint8_t shifting_ = 0;

    std::array<uint8_t, kMaxMessageBytes> message_{};
    int32_t length_ = 0;
    int32_t remaining_ = 0;
    uint8_t runningStatus_ = 0;
    bool inSysEx_ = false;
    bool sysExOverflow_ = false;
    int32_t droppedSysEx_ = 0;

    uint16_t gtr_ = 0;
    uint16_t mtr_ = 0;
    uint16_t spr_ = 0;
    int32_t divider_ = 1;
    int32_t tick_ = 0;
    uint64_t baseTime_ = 0;
    uint8_t clickReload_ = 0;
    uint8_t clickCounter_ = 128;
    uint8_t recordCounter_ = 0;
    int32_t playbackCounter_ = -0x8000;
};

}  // namespace x68k
