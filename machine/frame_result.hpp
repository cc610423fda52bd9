#pragma once
// What one machine frame hands to the host. The caller zeroes it before Machine::runFrame.

#include <cstddef>
#include <cstdint>

namespace x68k {

struct FrameResult {
    const uint16_t* pixels;  // RGB565
    int32_t width;
    int32_t height;
    int32_t stride;  // pixels, always 800
    int32_t valid;
    const int16_t* audio;  // interleaved stereo at 48000 Hz, null when the host has an audio-out sink
    int32_t audioFrames;
    uint32_t frameTimeUs;  // emulated time between this vertical sync and the previous one
    uint32_t diskActivity;
    const uint8_t* lineFlags;  // 600 bytes, 1 once a line has been composed
    int32_t aspect;            // display aspect ratio x 1000
};

static_assert(offsetof(FrameResult, width) == 8);
static_assert(offsetof(FrameResult, audio) == 24);
static_assert(offsetof(FrameResult, frameTimeUs) == 36);
static_assert(offsetof(FrameResult, lineFlags) == 48);
static_assert(sizeof(FrameResult) == 64);

}  // namespace x68k
