// Milliseconds to present one emulated frame of 768 x 512 on SDL's software renderer: the copy into the
// streaming texture and the draw into the window (at its own size and stretched into a 1280 x 800 window),
// without the wait for the display. The checksum of the last picture shows that the frames were drawn.
//
// usage: presentation_bench [frames per round]

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frontend/presentation.hpp"
#include "platform/video_system.hpp"
#include "platform/window.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrameWidth = 768;
constexpr int kFrameHeight = 512;
constexpr int kRounds = 7;

// A moving gradient, so that every frame is new.
void fill_frame(frontend::UiFrame& frame, int n) {
    uint16_t* pixels = frontend::frame_pixels(frame);
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) pixels[y * kFrameWidth + x] = static_cast<uint16_t>((x + y + n) * 37);
    }
    frame.width = kFrameWidth;
    frame.height = kFrameHeight;
    frame.aspect = 1333;
    frame.sequence = n + 1;
}

uint32_t checksum(const std::vector<uint32_t>& picture) {
    uint32_t sum = 2166136261u;
    for (uint32_t p : picture) sum = (sum ^ p) * 16777619u;
    return sum;
}

bool measure(int window_width, int window_height, int frames) {
    platform::Window window;
    if (!window.create("Tavro", window_width, window_height) || !frontend::init_presentation(window, true)) {
        std::fprintf(stderr, "cannot open a window with the software renderer\n");
        return false;
    }
    frontend::UiFrame& frame = frontend::ui_frame();
    std::vector<double> rounds;
    for (int round = 0; round < kRounds; ++round) {
        double total_ms = 0.0;
        for (int n = 0; n < frames; ++n) {
            fill_frame(frame, round * frames + n);
            Clock::time_point start = Clock::now();
            frontend::upload_ui_frame();
            frontend::draw_presentation(nullptr);
            total_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
        rounds.push_back(total_ms / frames);
    }
    std::sort(rounds.begin(), rounds.end());
    int out_w = 0;
    int out_h = 0;
    frontend::renderer().output_size(out_w, out_h);
    std::printf("window %dx%d: %.3f ms per frame (median of %d rounds, best %.3f), %s texture, checksum %08x\n", out_w,
                out_h, rounds[rounds.size() / 2], kRounds, rounds.front(),
                frontend::renderer().takes_rgb565() ? "RGB565" : "32-bit",
                checksum(frontend::renderer().read_pixels()));
    frontend::shutdown_presentation();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    ::setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (!platform::start_video_system()) {
        std::fprintf(stderr, "no video driver\n");
        return 1;
    }
    bool ok = measure(kFrameWidth, kFrameHeight, frames) && measure(1280, 800, frames);
    platform::stop_video_system();
    return ok ? 0 : 1;
}
