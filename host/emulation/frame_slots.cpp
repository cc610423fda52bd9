/*
 * Copies each accepted frame into the writer's slot and later out of the reader's slot, while
 * exchange_ decides which slot each side may touch. publish fills pixels, size and sequence before
 * it hands the slot over, so take finds them complete.
 */
#include "host/emulation/frame_slots.hpp"

#include <cstring>

namespace mac {

namespace {

bool publishable(const x68k::FrameResult& frame) {
    return frame.width > 0 && frame.height > 0 && frame.width <= FrameSlot::kMaxWidth &&
           frame.height <= FrameSlot::kMaxHeight && frame.stride >= frame.width && frame.pixels && frame.valid != 0;
}

}  // namespace

FrameSlots::FrameSlots() : slots_(std::make_unique<std::array<FrameSlot, 3>>()) {}

void FrameSlots::publish(const x68k::FrameResult& frame) {
    if (!publishable(frame)) return;
    FrameSlot& slot = (*slots_)[static_cast<std::size_t>(exchange_.writerSlot())];
    const std::size_t rowBytes = static_cast<std::size_t>(frame.width) * 2;
    // The source rows may be padded; dropping the padding here lets take copy the whole picture as
    // one block.
    for (int32_t row = 0; row < frame.height; ++row) {
        std::memcpy(slot.pixels + row * rowBytes, frame.pixels + static_cast<std::ptrdiff_t>(row) * frame.stride,
                    rowBytes);
    }
    slot.width = frame.width;
    slot.height = frame.height;
    slot.aspect = frame.aspect;
    // Incremented first, so the first frame gets 1 and 0 keeps meaning never written.
    slot.sequence = ++publishSequence_;
    exchange_.publish();
}

int FrameSlots::take(UiFrame& out) {
    exchange_.takeNewest();
    const FrameSlot& slot = (*slots_)[static_cast<std::size_t>(exchange_.readerSlot())];
    // With nothing new, the reader still holds its old slot, whose sequence equals lastTaken_.
    if (slot.sequence == 0 || slot.sequence == lastTaken_) return 0;
    lastTaken_ = slot.sequence;
    std::memcpy(out.pixels, slot.pixels, static_cast<std::size_t>(slot.width) * slot.height * 2);
    out.width = slot.width;
    out.height = slot.height;
    out.aspect = slot.aspect;
    out.sequence = static_cast<int32_t>(slot.sequence);
    return 1;
}

FrameSlots& frame_slots() {
    static FrameSlots slots;
    return slots;
}

int take_latest_frame(UiFrame& out) {
    return frame_slots().take(out);
}

bool latest_frame_waiting() {
    return frame_slots().frameWaiting();
}

}  // namespace mac
