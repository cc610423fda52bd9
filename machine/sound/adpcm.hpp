#pragma once
// The OKI MSM6258 ADPCM voice chip at 0xE92000: 4-bit ADPCM fed a byte at a time by DMAC channel 3, decoded at
// its own sample clock into a ring of time-stamped samples, from which the machine's audio pull renders it at
// 48000 Hz through a DC-blocking filter into both outputs (each of which the PPI can switch off).

#include <array>
#include <cstdint>

#include "machine/dma_device.hpp"
#include "machine/io_device.hpp"
#include "machine/scheduler.hpp"

namespace x68k {

class Adpcm final : public IoDevice, public DmaDevice {
public:
    static constexpr int kDmaChannel = 3;
    static constexpr int32_t kRingEntries = 1024;
    static constexpr int32_t kSteps = 49;

    struct Callbacks {
        // DMAC channel 3's request line: the controller moves one byte to the chip on each rising edge.
        void (*dmaRequest)(void* context, bool high) = nullptr;
        void* context = nullptr;
    };

    void setup(Scheduler* scheduler, const Callbacks& callbacks);
    // Stopped, divider 512, data 0, ring and filter cleared, 64 us sample period; the request event, if idle,
    // is due two periods from now.
    void reset();

    uint16_t read(uint32_t index, uint16_t mask) override;
    void write(uint32_t index, uint16_t value, uint16_t mask) override;

    // The DMA peer's ends: a byte from memory always goes in; the chip gives none back.
    int32_t dmaRead() override { return -1; }
    bool dmaWrite(uint8_t value) override;

    // PPI port C: bits 2-3 select the divider (1024, 768, 512, 512), bit 0 turns the left output off and bit 1
    // the right.
    void setPortC(uint8_t portC);
    // The OPM's CT2 pin: set, the chip runs from 4 MHz instead of 8 MHz.
    void setClockSelect(bool fourMhz);

    // Adds `frames` frames at 48000 Hz, the first being frame `firstFrame` of the machine's audio, into the
    // interleaved stereo `buffer` with saturation.
    void render(int16_t* buffer, int32_t frames, uint64_t firstFrame);

    bool playing() const { return playing_; }
    uint64_t samplePeriod() const { return period_; }
    int32_t decodedSample() const { return sample_; }
    int32_t stepIndex() const { return step_; }

private:
    struct Entry {
        uint64_t time;
        int32_t value;
    };

    static void requestEvent(void* context, int32_t argument, int32_t slot);

    void catchUp(uint64_t until);
    void decodeNibble();
    void recordSample(uint64_t time, int32_t value);
    void changeClock();
    void start();
    int32_t valueAt(uint64_t t);

    Scheduler* scheduler_ = nullptr;
    Callbacks callbacks_{};
    int32_t slot_ = -1;
    int32_t sample_ = -2;
    int32_t step_ = 0;
    bool playing_ = false;
    bool fourMhz_ = false;
    uint32_t divider_ = 512;
    uint8_t data_ = 0;
    uint8_t shift_ = 0;
    uint64_t period_ = 64'000'000;
    uint64_t nextSample_ = 0;
    std::array<Entry, kRingEntries> ring_{};
    uint64_t written_ = 0;  // entries recorded so far
    uint64_t read_ = 0;     // the entry rendering stands on
    int32_t lastValue_ = 0;
    float previousInput_ = 0.0f;
    float previousOutput_ = 0.0f;
    uint8_t mute_ = 0;
};

}  // namespace x68k
