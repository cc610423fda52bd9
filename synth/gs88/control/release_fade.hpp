#pragma once
// The release fade that pitch and filter envelopes share: from the level the envelope froze at (or on top of a
// still-running envelope) linearly to the release level, its phase advanced per control tick.

#include <algorithm>
#include <cstdint>

namespace gs88 {

struct ReleaseFade {
    uint8_t on = 0;
    int16_t target = 0;
    uint16_t acc = 0;
    uint16_t step = 0;
    int16_t out = 0;

    // `level` is the release level already scaled by the envelope depth. Without the half damper the envelope
    // stops at `frozen`, so the fade moves from there; with it the fade adds the level on top.
    void start(uint16_t timeStep, bool overflow, int16_t level, int16_t frozen, bool halfDamper) {
        acc = overflow ? 0xFFFF : 0;
        step = timeStep;
        target = halfDamper ? level : static_cast<int16_t>(static_cast<uint16_t>(level - frozen));
        on = 1;
    }

    // Advances by `ticks`; a pedal-scaled release runs at `damperFactor` / 65536 of its speed.
    void advance(int ticks, bool damperRelease, uint16_t damperFactor) {
        if (on == 0) return;
        uint64_t s = step;
        if (damperRelease) s = (s * damperFactor) >> 16;
        const uint64_t a = s * static_cast<uint32_t>(std::max(ticks, 0));
        if (a > 0xFFFF || acc + a >= 0x10000) {
            out = target;
            on = 0;
            return;
        }
        acc = static_cast<uint16_t>(acc + a);
        out = static_cast<int16_t>((int32_t{target} * acc) >> 16);
    }
};

}  // namespace gs88
