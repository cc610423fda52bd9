#pragma once
// The window's renderer (hardware when there is one, else SDL's software renderer), presenting with vertical
// sync, and streaming textures that the CPU fills each frame.

#include <cstdint>
#include <vector>

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Window;

namespace platform {

struct Rect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
};

class Renderer {
public:
    Renderer() = default;
    ~Renderer() { destroy(); }
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // A hardware renderer with vertical sync, else the software one; software_only skips the hardware try.
    bool create(SDL_Window* window, bool software_only = false);
    void destroy();

    SDL_Renderer* sdl() const { return renderer_; }
    bool is_software() const { return software_; }
    // True when the renderer takes 16-bit RGB565 textures as they are.
    bool takes_rgb565() const { return rgb565_; }
    // The 32-bit texel format of textures filled with widened pixels: the window's own where the software
    // renderer draws into it, so that a draw is a copy; else bytes R, G, B, A.
    uint32_t wide_format() const { return wide_format_; }
    void output_size(int& width, int& height) const;

    void clear_black();
    // Shows the picture: where the driver waits for the vertical blank, after it; where it does not (GL on a
    // virtual display, a pbuffer), at once, and the caller keeps its presents a refresh period apart.
    void present();
    // The display's refresh period (60 Hz when the display does not say).
    uint64_t refresh_period_ns() const;
    // When the display refreshes next after the last present (platform::tick_ns); 0 before the first.
    uint64_t next_refresh_ns() const;
    // The picture drawn so far, as 0xAARRGGBB words row by row; empty when it cannot be read.
    std::vector<uint32_t> read_pixels() const;

private:
    SDL_Renderer* renderer_ = nullptr;
    SDL_Window* window_ = nullptr;
    bool software_ = false;
    bool rgb565_ = false;
    uint32_t wide_format_ = 0;
    uint64_t last_present_ns_ = 0;
};

// A texture of fixed size, refilled from the CPU: RGB565 when the renderer takes it, else 32-bit texels of the
// renderer's wide format.
class StreamingTexture {
public:
    StreamingTexture() = default;
    ~StreamingTexture() { destroy(); }
    StreamingTexture(const StreamingTexture&) = delete;
    StreamingTexture& operator=(const StreamingTexture&) = delete;

    bool create(const Renderer& renderer, int width, int height);
    void destroy();

    SDL_Texture* sdl() const { return texture_; }
    bool rgb565() const { return rgb565_; }
    uint32_t format() const { return format_; }
    // The 32-bit texel of a colour, for a texture that is not RGB565.
    uint32_t texel(uint8_t r, uint8_t g, uint8_t b) const;
    int width() const { return width_; }
    int height() const { return height_; }

    // The writable texels and the bytes per row; false when the texture cannot be locked.
    bool lock(void*& pixels, int& pitch);
    void unlock();

    // Draws the source's top-left region stretched over the destination.
    void draw(const Renderer& renderer, const Rect& source, const Rect& destination) const;

private:
    SDL_Texture* texture_ = nullptr;
    bool rgb565_ = false;
    uint32_t format_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace platform
