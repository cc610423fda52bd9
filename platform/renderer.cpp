/*
 * Wraps SDL's renderer and its streaming textures and settles the pixel format between them.
 * Renderer::create picks hardware or software and works out which texel format suits it;
 * StreamingTexture::create takes that choice over. For each picture the caller locks a texture,
 * fills it, unlocks it, draws it and presents. The time of the last present feeds next_refresh_ns,
 * from which the caller can pace itself.
 */
#include "platform/renderer.hpp"

#include <SDL.h>

#include "platform/video_system.hpp"

namespace platform {
namespace {

bool lists_format(const SDL_RendererInfo& info, uint32_t format) {
    for (uint32_t i = 0; i < info.num_texture_formats; ++i) {
        if (info.texture_formats[i] == format) return true;
    }
    return false;
}

constexpr int kDefaultRefreshHz = 60;

uint64_t refresh_period_of(SDL_Window* window) {
    SDL_DisplayMode mode{};
    int index = window ? SDL_GetWindowDisplayIndex(window) : -1;
    // SDL gives a rate of 0 when it is unknown, which would divide by zero below; the default
    // gives 16,666,666 ns.
    int hz = index >= 0 && SDL_GetCurrentDisplayMode(index, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate
                                                                                                 : kDefaultRefreshHz;
    return 1'000'000'000ull / static_cast<uint64_t>(hz);
}

// Four bytes a texel, no palette: the formats a widened pixel can be written in as one word.
bool is_packed_32(uint32_t format) {
    return SDL_BYTESPERPIXEL(format) == 4 && SDL_ISPIXELFORMAT_PACKED(format) && !SDL_ISPIXELFORMAT_FOURCC(format);
}

}  // namespace

bool Renderer::create(SDL_Window* window, bool software_only) {
    destroy();
    if (!software_only)
        renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (!renderer_) {
        // The software renderer draws into the window's own framebuffer, not into a texture of another renderer.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_PRESENTVSYNC);
    }
    if (!renderer_) return false;
    window_ = window;
    last_present_ns_ = 0;
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer_, &info);
    software_ = (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    // The software renderer takes RGB565 but widens it again at every draw, three times slower than one
    // widening at upload.
    rgb565_ = !software_ && lists_format(info, SDL_PIXELFORMAT_RGB565);
    const uint32_t window_format = SDL_GetWindowPixelFormat(window);
    wide_format_ = software_ && is_packed_32(window_format) ? window_format : uint32_t{SDL_PIXELFORMAT_RGBA32};
    return true;
}

void Renderer::destroy() {
    if (!renderer_) return;
    // SDL frees a renderer's textures with it, so each StreamingTexture has to be destroyed before
    // its renderer is destroyed or created again.
    SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
}

void Renderer::output_size(int& width, int& height) const {
    // Zeroed first, so without a renderer read_pixels gets an empty picture.
    width = 0;
    height = 0;
    if (renderer_) SDL_GetRendererOutputSize(renderer_, &width, &height);
}

void Renderer::clear_black() {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
}

void Renderer::present() {
    SDL_RenderPresent(renderer_);
    // Taken after the call returns, so any wait for the vertical blank is already over.
    last_present_ns_ = tick_ns();
}

uint64_t Renderer::refresh_period_ns() const {
    // Asked afresh each time, so a window moved to another display gets that display's rate.
    return refresh_period_of(window_);
}

uint64_t Renderer::next_refresh_ns() const {
    // At 60 Hz a present at 1,000,000,000 ns gives 1,016,666,666.
    return last_present_ns_ == 0 ? 0 : last_present_ns_ + refresh_period_ns();
}

// Call it before present, after which SDL leaves the back buffer undefined.
std::vector<uint32_t> Renderer::read_pixels() const {
    int width = 0;
    int height = 0;
    output_size(width, height);
    std::vector<uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    if (pixels.empty()) return pixels;
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), width * 4) != 0)
        pixels.clear();
    return pixels;
}

bool StreamingTexture::create(const Renderer& renderer, int width, int height) {
    destroy();
    rgb565_ = renderer.takes_rgb565();
    format_ = rgb565_ ? uint32_t{SDL_PIXELFORMAT_RGB565} : renderer.wide_format();
    texture_ = SDL_CreateTexture(renderer.sdl(), format_, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!texture_) return false;
    // The pictures are opaque: drawn as they are, not blended by their alpha.
    SDL_SetTextureBlendMode(texture_, SDL_BLENDMODE_NONE);
    // Stretched smoothly on hardware; SDL's software renderer stretches a sub-rectangle wrongly when filtering.
    SDL_SetTextureScaleMode(texture_, renderer.is_software() ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
    width_ = width;
    height_ = height;
    return true;
}

void StreamingTexture::destroy() {
    if (!texture_) return;
    SDL_DestroyTexture(texture_);
    texture_ = nullptr;
}

uint32_t StreamingTexture::texel(uint8_t r, uint8_t g, uint8_t b) const {
    // Allocates a format at each call, so look a colour up once rather than per pixel; a failed
    // allocation gives 0.
    SDL_PixelFormat* format = SDL_AllocFormat(format_);
    if (!format) return 0;
    uint32_t word = SDL_MapRGBA(format, r, g, b, 255);
    SDL_FreeFormat(format);
    return word;
}

bool StreamingTexture::lock(void*& pixels, int& pitch) {
    // SDL does not promise the old texels here, so the caller rewrites all it will draw, and steps
    // rows by pitch, which can exceed the width in bytes.
    return SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0;
}

void StreamingTexture::unlock() {
    // Hands the written texels to the renderer; needed before drawing.
    SDL_UnlockTexture(texture_);
}

void StreamingTexture::draw(const Renderer& renderer, const Rect& source, const Rect& destination) const {
    SDL_Rect from{source.x, source.y, source.w, source.h};
    SDL_Rect to{destination.x, destination.y, destination.w, destination.h};
    // The renderer must be the one the texture was created with, or SDL refuses the copy.
    SDL_RenderCopy(renderer.sdl(), texture_, &from, &to);
}

}  // namespace platform
