#pragma once
// The machine's event scheduler. Every timed behaviour of a device is an event in one of 32 slots with a due
// time in picoseconds; the frame loop runs the CPU in slices that end at the earliest due event.

#include <array>
#include <cstddef>
#include <cstdint>

#include "machine/picoseconds.hpp"

namespace x68k {

using EventCallback = void (*)(void* context, int32_t argument, int32_t slot);

struct EventSlot {
    EventCallback callback = nullptr;
    void* context = nullptr;
    uint64_t due = kNever;
    int32_t argument = 0;
};

class Scheduler {
public:
    static constexpr int32_t kSlotCount = 32;

    // Picoseconds elapsed inside the running slice, and the request that makes the core end it.
    using ElapsedFn = uint64_t (*)(void* context);
    using EndSliceFn = void (*)(void* context);

    // Clears every slot and the time; the slice glue is what currentTime and schedule use while a slice runs.
    void reset(ElapsedFn elapsed, EndSliceFn endSlice, void* context);

    // The next free slot, idle; -1 when all 32 are taken. Slots are handed out once, at set-up.
    int32_t addSlot(EventCallback callback, void* context);

    uint64_t currentTime() const;
    void schedule(int32_t slot, uint64_t due, int32_t argument);
    void cancel(int32_t slot);

    // Fires every event due at or before end, earliest first and ties to the lowest slot, each seeing now equal
    // to its own due time; then now = end unless an event already lies beyond it.
    void runUntil(uint64_t end);

    void beginSlice(uint64_t end) {
        inSlice_ = true;
        sliceEnd_ = end;
    }
    void endSlice() { inSlice_ = false; }

    uint64_t now() const { return now_; }
    uint64_t nextDue() const { return nextDue_; }
    bool inSlice() const { return inSlice_; }
    uint64_t sliceEnd() const { return sliceEnd_; }
    int32_t slotCount() const { return slotCount_; }
    const EventSlot& slot(int32_t index) const { return slots_[static_cast<std::size_t>(index)]; }

private:
    bool valid(int32_t slot) const { return slot >= 0 && slot < slotCount_; }
    void setDue(int32_t slot, uint64_t due);
    void recomputeNextDue();

    std::array<EventSlot, kSlotCount> slots_{};
    // Bit i set while slot i has an event due: the searches for the earliest event skip the idle slots.
    uint32_t armed_ = 0;
    int32_t slotCount_ = 0;
    uint64_t now_ = 0;
    bool inSlice_ = false;
    uint64_t sliceEnd_ = 0;
    ElapsedFn elapsedFn_ = nullptr;
    EndSliceFn endSliceFn_ = nullptr;
    void* context_ = nullptr;
    uint64_t nextDue_ = kNever;
};

}  // namespace x68k
