/*
 * Owns the renderer, the textures and the pixel buffer, and turns the emulator's RGB565 frames and
 * the overlay into one picture on the window. init_presentation must succeed before anything is
 * drawn. A frame then goes from the buffer behind ui_frame through upload_ui_frame into a texture,
 * and draw_screen fits it into the area left by the on-screen keyboard. present_if_changed draws
 * and shows the result only when something differs from the last picture, while draw_presentation
 * draws without showing it and leaves that to present.
 */
#include "frontend/presentation.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "frontend/onscreen_keyboard.hpp"
#include "frontend/overlay.hpp"
#include "host/emulation/fit_aspect.hpp"
#include "platform/overlay_context.hpp"
#include "platform/window.hpp"

namespace frontend {
namespace {

// Handheld mode's menu and on-screen keyboard draw at up to a twentieth of the screen's height.
constexpr float kLargePrintSize = 56.0f;
constexpr int32_t kDefaultAspect = 1333;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Members are destroyed in reverse order, so the renderer, declared first, outlives the textures
// made from it.
struct Presentation {
    platform::Renderer renderer;
    platform::StreamingTexture frame_texture;
    platform::StreamingTexture panel_texture;
    std::unique_ptr<uint16_t, FreeDeleter> pixels;
    UiFrame frame;
    int32_t shown_aspect = kDefaultAspect;
    bool presented = false;
    uint64_t presented_digest = 0;  // of the overlay's picture presented last
};

Presentation& state() {
    static Presentation presentation;
    return presentation;
}

uint16_t* allocate_frame_pixels() {
    constexpr std::size_t bytes = kFrameTextureWidth * kFrameTextureHeight * sizeof(uint16_t);
    void* p = std::aligned_alloc(32, bytes);
    if (p) std::memset(p, 0, bytes);
    return static_cast<uint16_t*>(p);
}

// The widened channels as texels of one format, so that a pixel costs three loads and two ors.
struct ChannelTables {
    // Names the texture format the tables were built for; the initial 0 makes the first real
    // format build them.
    uint32_t format = 0;
    std::array<uint32_t, 32> red{};
    std::array<uint32_t, 64> green{};
    std::array<uint32_t, 32> blue{};
};

// The channel values of rgb565_to_rgba_bytes, as bytes R, G, B.
std::array<uint8_t, 3> widened_channels(uint16_t pixel) {
    uint32_t word = rgb565_to_rgba_bytes(pixel);
    uint8_t bytes[4];
    std::memcpy(bytes, &word, sizeof bytes);
    return {bytes[0], bytes[1], bytes[2]};
}

// One set of tables serves all textures and is rebuilt when the format differs from the last one.
// Textures of differing formats used in turn would rebuild it each time.
const ChannelTables& channel_tables(const platform::StreamingTexture& texture) {
    static ChannelTables tables;
    if (tables.format == texture.format()) return tables;
    auto texel = [&](uint16_t pixel) {
        std::array<uint8_t, 3> c = widened_channels(pixel);
        return texture.texel(c[0], c[1], c[2]);
    };
    // Each channel alone, with black's bits (its alpha) only in the red table.
    const uint32_t black = texel(0);
    for (uint32_t i = 0; i < 32; ++i) tables.red[i] = texel(static_cast<uint16_t>(i << 11));
    for (uint32_t i = 0; i < 64; ++i) tables.green[i] = texel(static_cast<uint16_t>(i << 5)) & ~black;
    for (uint32_t i = 0; i < 32; ++i) tables.blue[i] = texel(static_cast<uint16_t>(i)) & ~black;
    tables.format = texture.format();
    return tables;
}

void convert_row(const ChannelTables& t, const uint16_t* source, uint8_t* destination, int width) {
    for (int x = 0; x < width; ++x) {
        uint16_t p = source[x];
        uint32_t word = t.red[p >> 11] | t.green[(p >> 5) & 0x3F] | t.blue[p & 0x1F];
        // Copied as bytes, so the destination needs no particular alignment.
        std::memcpy(destination + static_cast<std::size_t>(x) * 4, &word, sizeof word);
    }
}

}  // namespace

// Scales each channel so that its maximum becomes 255: a red of 16 gives 16 * 255 / 31 = 131, a
// green of 32 gives 32 * 255 / 63 = 129. The word is assembled through memory, so the bytes lie in
// the order R, G, B, A on any machine.
uint32_t rgb565_to_rgba_bytes(uint16_t pixel) {
    uint32_t r = ((pixel >> 11) & 0x1F) * 255 / 31;
    uint32_t g = ((pixel >> 5) & 0x3F) * 255 / 63;
    uint32_t b = (pixel & 0x1F) * 255 / 31;
    uint8_t bytes[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), 255};
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The order matters: the texture needs the renderer, and the overlay needs both the window and the
// renderer. A repeated call reuses the pixel buffer but resets the frame, and clearing presented
// makes the next present_if_changed show a picture whatever the digest says.
bool init_presentation(platform::Window& window, bool software_only) {
    Presentation& p = state();
    if (!p.renderer.create(window.sdl(), software_only)) return false;
    if (!p.frame_texture.create(p.renderer, kFrameTextureWidth, kFrameTextureHeight)) return false;
    if (!p.pixels) p.pixels.reset(allocate_frame_pixels());
    if (!p.pixels) return false;
    p.frame = UiFrame{};
    p.frame.pixels = reinterpret_cast<uint8_t*>(p.pixels.get());
    p.shown_aspect = kDefaultAspect;
    p.presented = false;
    return platform::init_overlay(window.sdl(), p.renderer.sdl(), kOverlayFontFiles, std::size(kOverlayFontFiles),
                                  kOverlayFontSize, platform::display_scale(), kLargePrintSize,
                                  osk_label_glyphs().c_str());
}

// Takes things down in the reverse order of their creation, the renderer last because the others
// depend on it. The pixel buffer is kept.
void shutdown_presentation() {
    Presentation& p = state();
    platform::shutdown_overlay();
    p.panel_texture.destroy();
    p.frame_texture.destroy();
    p.renderer.destroy();
}

// The source rows are packed, width pixels each, while the texture's rows lie pitch bytes apart.
// An empty image, or one larger than the texture, is ignored and the old content stays.
void upload_texture(platform::StreamingTexture& texture, const uint16_t* pixels, int width, int height) {
    if (width <= 0 || height <= 0 || width > texture.width() || height > texture.height()) return;
    void* texels = nullptr;
    int pitch = 0;
    if (!texture.lock(texels, pitch)) return;
    const ChannelTables* tables = texture.rgb565() ? nullptr : &channel_tables(texture);
    uint8_t* row = static_cast<uint8_t*>(texels);
    for (int y = 0; y < height; ++y, row += pitch) {
        const uint16_t* source = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        if (texture.rgb565()) {
            std::memcpy(row, source, static_cast<std::size_t>(width) * sizeof(uint16_t));
        } else {
            convert_row(*tables, source, row, width);
        }
    }
    texture.unlock();
}

// The texture is created at full size on first use and then reused, so a change of panel size
// needs no new one. Only the top left width × height texels are written, and whoever draws it must
// limit the source to them.
platform::StreamingTexture* create_panel_texture(const uint16_t* pixels, int width, int height) {
    Presentation& p = state();
    if (!p.panel_texture.sdl() && !p.panel_texture.create(p.renderer, kPanelTextureWidth, kPanelTextureHeight)) {
        return nullptr;
    }
    upload_texture(p.panel_texture, pixels, width, height);
    return &p.panel_texture;
}

void upload_ui_frame() {
    Presentation& p = state();
    if (p.frame.width <= 0 || p.frame.height <= 0) return;
    upload_texture(p.frame_texture, frame_pixels(p.frame), p.frame.width, p.frame.height);
    // Taken over together with the pixels, so the picture on screen keeps its own aspect until a
    // new one is uploaded.
    p.shown_aspect = p.frame.aspect;
}

platform::Rect frame_rectangle(int output_width, int output_height, int32_t aspect) {
    mac::FitRectangle fit = mac::fit_aspect(output_width, output_height, aspect);
    return platform::Rect{fit.x, fit.y, fit.width, fit.height};
}

namespace {

void draw_screen() {
    Presentation& p = state();
    p.renderer.clear_black();
    if (p.frame.width <= 0) return;
    int output_width = 0;
    int output_height = 0;
    p.renderer.output_size(output_width, output_height);
    platform::Rect source{0, 0, p.frame.width, p.frame.height};
    // In handheld mode the on-screen keyboard takes the bottom of the screen.
    const ScreenArea area = emulated_screen_area(output_width, output_height);
    // Only the area's size is passed on, which places the frame correctly as long as the area
    // starts at the output's top left corner.
    p.frame_texture.draw(p.renderer, source, frame_rectangle(area.width, area.height, p.shown_aspect));
}

}  // namespace

void draw_presentation(void (*draw)()) {
    draw_screen();
    if (!platform::overlay_running()) return;
    platform::begin_overlay_frame();
    if (draw) draw();
    platform::end_overlay_frame();
    platform::render_overlay();
}

// Builds the overlay on every call, since its digest is what shows whether it changed. When
// neither the digest nor the frame is new and no redraw is asked for, the built overlay is dropped
// unrendered and the result is false.
bool present_if_changed(void (*draw)(), bool (*take_frame)(), bool redraw) {
    Presentation& p = state();
    uint64_t digest = 0;
    if (platform::overlay_running()) {
        platform::begin_overlay_frame();
        if (draw) draw();
        digest = platform::end_overlay_frame();
    }
    // Asked before the comparison and regardless of the overlay, so a new frame is taken even when
    // a redraw is due anyway.
    const bool frame_changed = take_frame && take_frame();
    if (p.presented && !frame_changed && !redraw && digest == p.presented_digest) return false;
    draw_screen();
    if (platform::overlay_running()) platform::render_overlay();
    p.renderer.present();
    p.presented = true;
    p.presented_digest = digest;
    return true;
}

void present() {
    state().renderer.present();
}

UiFrame& ui_frame() {
    return state().frame;
}

platform::Renderer& renderer() {
    return state().renderer;
}

}  // namespace frontend
