#pragma once
// The YM2151 (OPM) at 0xE90000 as the bus sees it: the register-number and data ports, the status port with
// its busy bit, timers A and B with their interrupt, and the CT output pins. It makes no sound itself: every
// data write is time-stamped with the 62500 Hz sample clock and handed on as a record, to the host's OPM-write
// sink when it has one, else to the renderer's queue.

#include <cstdint>

#include "machine/host_face/host_callbacks.hpp"
#include "machine/io_device.hpp"
#include "machine/scheduler.hpp"
#include "machine/sound/opm_record.hpp"

namespace tavro {
class OpmRender;
}

namespace x68k {

class Opm final : public IoDevice {
public:
    static constexpr uint64_t kBusyPs = 16'000'000;
    static constexpr uint64_t kTimerATickPs = 16'000'000;
    static constexpr uint64_t kTimerBTickPs = 256'000'000;

    struct Callbacks {
        uint64_t (*sampleClock)(void* context) = nullptr;  // 62500 Hz sample periods begun by now
        void (*interruptLine)(void* context, bool on) = nullptr;
        void (*ctOutput)(void* context, uint8_t bits) = nullptr;  // bit 0 = CT1 (register bit 6), bit 1 = CT2
        void* context = nullptr;
    };

    // Takes the two timer slots, rebuilds the renderer and resets. False when the renderer could not be set
    // up; `error` then says why (the device still works, silently).
    bool setup(Scheduler* scheduler, const HostCallbacks* host, tavro::OpmRender* render, const Callbacks& callbacks,
               char (&error)[160]);
    // Timers stopped, control, flags, CSM and busy cleared, the interrupt released, CT 0; then an engine reset
    // and the output level 12 are recorded.
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    uint8_t status() const;
    bool interruptRaised() const { return line_; }
    bool csm() const { return csm_; }
    bool timerARunning() const { return timerARunning_; }
    bool timerBRunning() const { return timerBRunning_; }

private:
    static void timerAExpired(void* context, int32_t argument, int32_t slot);
    static void timerBExpired(void* context, int32_t argument, int32_t slot);

    void writeData(uint8_t reg, uint8_t value);
    void writeControl(uint8_t value);
    void startTimerA();
    void startTimerB();
    void onTimerA();
    void onTimerB();
    void followLine();
    void emit(OpmRecord record);
    uint32_t samplePosition() const;

    Scheduler* scheduler_ = nullptr;
    const HostCallbacks* host_ = nullptr;
    tavro::OpmRender* render_ = nullptr;
    Callbacks callbacks_{};
    int32_t timerASlot_ = -1;
    int32_t timerBSlot_ = -1;
    uint8_t selected_ = 0;
    uint16_t clka_ = 0;  // 10 bits
    uint8_t clkb_ = 0;
    uint8_t control_ = 0;
    uint8_t flags_ = 0;  // bit 0 timer A, bit 1 timer B
    bool timerARunning_ = false;
    bool timerBRunning_ = false;
    bool line_ = false;
    bool csm_ = false;
    uint64_t busyUntil_ = 0;
};

}  // namespace x68k
