#pragma once
// The OPM's sound: our YM2151 engine run at the chip's 62500 Hz, fed by the device's time-stamped records at
// their sample positions, resampled to 48000 Hz, scaled by the output level and added into the machine's
// audio. The queue only orders writes in time; the device, the queue and the renderer all run on the
// emulation thread.

#include <array>
#include <cstdint>

#include "cores/ym2151/engine.hpp"
#include "machine/sound/opm_resampler.hpp"

namespace tavro {

class OpmRender {
public:
    static constexpr uint32_t kQueueCapacity = 4096;
    static constexpr int32_t kChunkFrames = 256;

    // The renderer of the process, constructed before the machine.
    static OpmRender& instance();

    // A fresh engine, the resampler (designed on the first call), gain 0 until a level record, an empty
    // queue. False when the resampler could not be designed; `error` then says why and the OPM stays silent.
    bool rebuild(char (&error)[160]);

    // Queues a record; with the queue full the record is applied to the engine at once.
    void record(uint64_t record);

    // Adds `frames` interleaved stereo frames at 48000 Hz into `buffer` with saturation, applying each queued
    // record once the engine reaches its sample position. A null buffer produces the frames and drops them.
    void render(int16_t* buffer, int32_t frames);

    float gain() const { return gain_; }
    uint32_t pending() const { return write_ - read_; }
    uint32_t samplesProduced() const { return produced_; }
    const ym2151::Engine& engine() const { return engine_; }

private:
    void apply(uint64_t record);
    bool oldestIsDue() const;
    void produceInput();
    void renderChunk(int16_t* buffer, int32_t frames);

    ym2151::Engine engine_;
    std::array<uint64_t, kQueueCapacity> queue_{};
    uint32_t read_ = 0;  // free-running; the ring index is the low bits
    uint32_t write_ = 0;
    uint32_t produced_ = 0;  // engine samples so far, wrapping like the records' positions
    float gain_ = 0.0f;
    OpmResampler resampler_;
    bool designed_ = false;
};

}  // namespace tavro
