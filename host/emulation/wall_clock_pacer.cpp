/*
 * Advances a running deadline by each block's length and returns the wait until then.
 */
#include "host/emulation/wall_clock_pacer.hpp"

#include <algorithm>
#include <limits>

namespace mac {

uint32_t WallClockPacer::delayFor(int32_t frames, uint64_t nowUs) {
    // 0 means no deadline has been set yet.
    uint64_t deadline = deadline_ != 0 && deadline_ + kMaxLagUs >= nowUs ? deadline_ : nowUs;
    // 480 frames add 10000 us; fractions are cut off.
    if (frames > 0) deadline += static_cast<uint64_t>(frames) * 1000000 / kSampleRate;
    deadline_ = deadline;
    if (deadline <= nowUs) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(deadline - nowUs, std::numeric_limits<uint32_t>::max()));
}

}  // namespace mac
