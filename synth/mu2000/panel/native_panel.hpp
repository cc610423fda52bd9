#pragma once

#include <cstdint>

namespace smu2000 {

class native_engine;

// What the UI thread composes the display from; taken on the sound-module thread.
struct panel_snapshot {
    uint64_t clock = 0;
    uint32_t ticks = 0;
};

// The front panel beside the engine, ticked after every render call with the engine frames rendered since the
// last tick. Its time runs in engine frames.
class native_panel {
public:
    void tick(native_engine& engine, uint32_t frames);
    void snapshot(panel_snapshot& into, const native_engine& engine) const;

    uint64_t clock() const { return clock_; }
    uint32_t ticks() const { return ticks_; }

private:
    uint64_t clock_ = 0;
    uint32_t ticks_ = 0;
};

}  // namespace smu2000
