#pragma once
// Shows the emulated screen and the overlay in the main window: the newest frame goes into an 800 x 600
// streaming texture and is drawn at its own aspect, letterboxed or pillarboxed in black, then the overlay is
// drawn over it and the picture is presented with vertical sync.

#include <cstdint>

#include "host/emulation/frame_slots.hpp"
#include "platform/renderer.hpp"

namespace platform {
class Window;
}

namespace frontend {

inline constexpr int kFrameTextureWidth = 800;
inline constexpr int kFrameTextureHeight = 600;
inline constexpr int kPanelTextureWidth = 1280;
inline constexpr int kPanelTextureHeight = 480;

inline constexpr float kOverlayFontSize = 17.0f;
// Where the overlay's glyphs come from: the Japanese-capable fonts first (Debian's fonts-noto-cjk,
// fonts-ipafont-gothic or the fonts-japanese-gothic alternative); a font of nearly every system last, for the
// punctuation and arrows of the labels when no Japanese font is there.
inline constexpr const char* kOverlayFontFiles[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
    "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

// The UI thread's copy of the newest frame, packed at its own width; width is 0 until the first frame.
using UiFrame = mac::UiFrame;

// The frame's RGB565 pixels; the buffer is allocated for 16-bit pixels, 32-byte aligned.
inline uint16_t* frame_pixels(const UiFrame& frame) {
    return reinterpret_cast<uint16_t*>(frame.pixels);
}

// The renderer (hardware, else software; software_only skips the hardware try), the frame texture and the
// overlay; false when any of them cannot be had.
bool init_presentation(platform::Window& window, bool software_only = false);
void shutdown_presentation();

// Copies a packed RGB565 image into the top-left of a streaming texture; a texture that cannot be locked keeps
// its old content.
void upload_texture(platform::StreamingTexture& texture, const uint16_t* pixels, int width, int height);
// The 1280 x 480 panel texture after uploading the image into it, or null when it cannot be created.
platform::StreamingTexture* create_panel_texture(const uint16_t* pixels, int width, int height);

// Uploads the frame held in ui_frame; called when a new frame was taken.
void upload_ui_frame();
// Where the frame goes in an output of the given size: the largest rectangle of its aspect, centred.
platform::Rect frame_rectangle(int output_width, int output_height, int32_t aspect);
// Clears to black, draws the frame taken last (nothing before the first), then the overlay through draw.
void draw_presentation(void (*draw)());
void present();
// One UI frame: the overlay built through draw, then the newest frame taken through take_frame (true when it
// took a new one), as late as can be, and both drawn and presented, unless that would show what the window
// already shows (no new frame, the overlay's picture unchanged) and nothing asks to redraw (an event: the window
// may have been uncovered or resized). True when it presented.
bool present_if_changed(void (*draw)(), bool (*take_frame)(), bool redraw);

UiFrame& ui_frame();
platform::Renderer& renderer();

// The four bytes R, G, B, A of an RGB565 pixel for a renderer without 16-bit textures.
uint32_t rgb565_to_rgba_bytes(uint16_t pixel);

}  // namespace frontend
