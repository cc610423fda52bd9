/*
 * Combines a frame countdown, restarted by fast disk activity, with silence checks on two sound
 * sources.
 */
#include "host/emulation/turbo_governor.hpp"

namespace mac {

void TurboGovernor::frameDone(int32_t frame, bool diskActivity, bool fdFast) {
    if (diskActivity) {
        lastDiskFrame_ = frame;
        if (fdFast) {
            countdown_ = kTurboFrames;
            return;
        }
    }
    // Disk activity with fdFast off arrives here too, so a running countdown still runs out.
    if (countdown_ > 0) --countdown_;
}

bool TurboGovernor::turbo(uint64_t nowUs, uint64_t lastMachineSoundUs, uint64_t lastModuleSoundUs) const {
    // Exactly 300000 us is not yet quiet.
    const bool machineQuiet = nowUs - lastMachineSoundUs >= kQuietUs;
    const bool moduleQuiet = lastModuleSoundUs == 0 || nowUs - lastModuleSoundUs >= kQuietUs;
    return countdown_ > 0 && machineQuiet && moduleQuiet;
}

}  // namespace mac
