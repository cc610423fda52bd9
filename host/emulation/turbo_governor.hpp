#pragma once
// When the emulation may run unthrottled: for the six frames after the last frame with disk activity, only while
// fdFast is on, and only when neither the machine nor a sound module made a sound within the last 300 ms, so
// that loading runs fast and nothing the user hears is ever hurried.

#include <cstdint>

namespace mac {

class TurboGovernor {
public:
    static constexpr int32_t kTurboFrames = 6;
    static constexpr uint64_t kQuietUs = 300001;

    // After frame number frame: disk activity restarts the countdown (fdFast on), any other frame counts it down.
    void frameDone(int32_t frame, bool diskActivity, bool fdFast);
    // Times in steady-clock microseconds; a module time of 0 means no module has sounded.
    bool turbo(uint64_t nowUs, uint64_t lastMachineSoundUs, uint64_t lastModuleSoundUs) const;

    int32_t lastDiskFrame() const { return lastDiskFrame_; }
    int32_t countdown() const { return countdown_; }

private:
    int32_t lastDiskFrame_ = 0;
    int32_t countdown_ = 0;
};

}  // namespace mac
