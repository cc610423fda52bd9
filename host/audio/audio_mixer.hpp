#pragma once
// The audio output's side of the two rings: the shared target fill that paces both producers, and the mix of
// the machine ring and the module ring into the device's 32-bit stereo samples, 256 frames at a time. Only the
// audio output thread mixes; the producers read the target fill from their own threads.

#include <atomic>
#include <cstdint>

#include "host/audio/audio_ring.hpp"

namespace mac {

class AudioMixer {
public:
    static constexpr uint32_t kInitialTargetFill = 768;
    static constexpr uint32_t kMaxTargetFill = 4096;
    static constexpr uint32_t kChunkFrames = 256;
    // Headroom above the device's own need, so a producer that wakes a little late still finds room to fill.
    static constexpr uint32_t kTargetMargin = 512;

    uint32_t targetFill() const { return targetFill_.load(std::memory_order_acquire); }
    // Raises the target to min(frames, 4096) when that is higher; it never goes down.
    void raiseTarget(uint32_t frames);
    uint32_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

    // Fills frames stereo frames of out (2 x frames samples): each machine sample widened by 65536, plus the
    // module's, saturated to the 32-bit range; frames a ring lacks are silence. isTurbo is asked once a chunk.
    void mix(AudioRing& machine, AudioRing& module, int32_t* out, uint32_t frames, bool (*isTurbo)());

private:
    std::atomic<uint32_t> targetFill_{kInitialTargetFill};
    std::atomic<uint32_t> underruns_{0};
    bool underrunArmed_ = false;
    int32_t scratch_[2 * kChunkFrames]{};
};

}  // namespace mac
