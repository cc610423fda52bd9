#pragma once
// Pacing by the wall clock while no audio device plays: each block of machine sound is due 1/48000 s per frame
// after the one before, and the emulation thread sleeps until it is due. A deadline that has fallen more than
// 100 ms behind is not caught up; it starts again from now.

#include <cstdint>

namespace mac {

class WallClockPacer {
public:
    static constexpr uint64_t kSampleRate = 48000;
    static constexpr uint64_t kMaxLagUs = 100000;

    // Moves the deadline on by the block of frames; the microseconds to sleep from nowUs.
    uint32_t delayFor(int32_t frames, uint64_t nowUs);
    uint64_t deadline() const { return deadline_; }

private:
    uint64_t deadline_ = 0;
};

}  // namespace mac
