#pragma once
// Finished frames pass from the emulation thread to the UI thread through three FrameSlots behind one atomic
// control word (the latest-value triple buffer). A slot holds the pixels packed at the frame's own width and, at
// a fixed offset, the frame's size, aspect and sequence number.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/emulation/latest_value_exchange.hpp"
#include "machine/frame_result.hpp"

namespace mac {

struct FrameSlot {
    static constexpr int32_t kMaxWidth = 800;
    static constexpr int32_t kMaxHeight = 600;
    static constexpr std::size_t kPixelBytes = kMaxWidth * kMaxHeight * 2;

    uint8_t pixels[kPixelBytes];  // RGB565 little-endian, row r at r x width x 2
    int32_t width;
    int32_t height;
    int32_t aspect;     // x 1000
    uint32_t sequence;  // 0 = never written
};

static_assert(offsetof(FrameSlot, width) == 960000);
static_assert(offsetof(FrameSlot, height) == 960004);
static_assert(offsetof(FrameSlot, aspect) == 960008);
static_assert(offsetof(FrameSlot, sequence) == 960012);
static_assert(sizeof(FrameSlot) == 960016);

// The UI thread's copy of the newest frame; pixels points to at least FrameSlot::kPixelBytes bytes.
struct UiFrame {
    uint8_t* pixels;
    int32_t width;
    int32_t height;
    int32_t aspect;
    int32_t sequence;
};

class FrameSlots {
public:
    FrameSlots();

    // Writer: copies a valid frame into its slot and hands it over; an empty or invalid frame is not published.
    void publish(const x68k::FrameResult& frame);
    // Reader: 1 when a frame newer than the last one taken was copied into out, else 0 (out untouched).
    int take(UiFrame& out);
    // Reader: a frame was published since the last take.
    bool frameWaiting() const { return exchange_.newWaiting(); }

private:
    std::unique_ptr<std::array<FrameSlot, 3>> slots_;
    LatestValueExchange exchange_;
    uint32_t publishSequence_ = 0;
    uint32_t lastTaken_ = 0;
};

// The slots between the emulation thread and the UI thread.
FrameSlots& frame_slots();
int take_latest_frame(UiFrame& out);
bool latest_frame_waiting();

}  // namespace mac
