#include "machine/scheduler.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>

namespace x68k {

void Scheduler::reset(ElapsedFn elapsed, EndSliceFn endSlice, void* context) {
    slots_.fill(EventSlot{});
    armed_ = 0;
    slotCount_ = 0;
    now_ = 0;
    inSlice_ = false;
    sliceEnd_ = 0;
    elapsedFn_ = elapsed;
    endSliceFn_ = endSlice;
    context_ = context;
    nextDue_ = kNever;
}

int32_t Scheduler::addSlot(EventCallback callback, void* context) {
    if (slotCount_ >= kSlotCount) return -1;
    slots_[static_cast<std::size_t>(slotCount_)] = EventSlot{callback, context, kNever, 0};
    return slotCount_++;
}

uint64_t Scheduler::currentTime() const {
    if (inSlice_ && elapsedFn_) return now_ + elapsedFn_(context_);
    return now_;
}

void Scheduler::schedule(int32_t slot, uint64_t due, int32_t argument) {
    if (!valid(slot)) return;
    EventSlot& s = slots_[static_cast<std::size_t>(slot)];
    const uint64_t old = s.due;
    setDue(slot, due);
    s.argument = argument;
    if (due < nextDue_) {
        nextDue_ = due;
    } else if (old == nextDue_ && due > old) {
        // The earliest event moved later: nextDue must not stay early, or advance would take this event as due
        // and fire it ahead of its time.
        recomputeNextDue();
    }
    if (inSlice_ && due < sliceEnd_) {
        sliceEnd_ = due;
        if (endSliceFn_) endSliceFn_(context_);
    }
}

void Scheduler::cancel(int32_t slot) {
    if (!valid(slot)) return;
    const uint64_t old = slots_[static_cast<std::size_t>(slot)].due;
    setDue(slot, kNever);
    if (old == nextDue_) recomputeNextDue();
}

void Scheduler::setDue(int32_t slot, uint64_t due) {
    slots_[static_cast<std::size_t>(slot)].due = due;
    const uint32_t bit = 1u << slot;
    armed_ = due == kNever ? armed_ & ~bit : armed_ | bit;
}

void Scheduler::runUntil(uint64_t end) {
    while (armed_ != 0 && nextDue_ <= end) {
        // One pass over the armed slots, in slot order, finds the earliest and the due time that follows it,
        // which is the next due time once this slot is idle (a callback that schedules earlier lowers it again).
        int32_t index = std::countr_zero(armed_);
        uint64_t following = kNever;
        for (uint32_t rest = armed_ & (armed_ - 1); rest != 0; rest &= rest - 1) {
            const int32_t i = std::countr_zero(rest);
            const uint64_t due = slots_[static_cast<std::size_t>(i)].due;
            if (due < slots_[static_cast<std::size_t>(index)].due) {
                following = slots_[static_cast<std::size_t>(index)].due;
                index = i;
            } else if (due < following) {
                following = due;
            }
        }
        EventSlot& s = slots_[static_cast<std::size_t>(index)];
        if (s.due > now_) now_ = s.due;
        setDue(index, kNever);
        nextDue_ = following;
        if (s.callback) s.callback(s.context, s.argument, index);
    }
    if (now_ < end) now_ = end;
}

void Scheduler::recomputeNextDue() {
    uint64_t earliest = kNever;
    for (uint32_t rest = armed_; rest != 0; rest &= rest - 1) {
        earliest = std::min(earliest, slots_[static_cast<std::size_t>(std::countr_zero(rest))].due);
    }
    nextDue_ = earliest;
}

}  // namespace x68k
