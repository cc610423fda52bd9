#pragma once
// Dear ImGui's context with its SDL input and SDL renderer back ends. The front end draws its windows with
// Dear ImGui's own functions between begin_overlay_frame and render_overlay.

#include <cstdint>

struct ImFont;
union SDL_Event;
struct SDL_Renderer;
struct SDL_Window;

namespace platform {

// No .ini file, the dark style and the fonts of load_overlay_fonts, scaled by scale.
bool init_overlay(SDL_Window* window, SDL_Renderer* renderer, const char* const* font_files, int font_count,
                  float font_size, float scale, float large_size = 0, const char* large_glyphs = nullptr);
// The font files of the list that exist, in its order: the first gives every glyph it has, each later one the
// glyphs that the ones before it lack (the built-in font when none exists). With a large size the same files
// are also baked at that size for large print, with the Latin, punctuation and arrow glyphs and those of
// large_glyphs (UTF-8). Before the atlas is built.
void load_overlay_fonts(const char* const* font_files, int font_count, float font_size, float scale,
                        float large_size = 0, const char* large_glyphs = nullptr);
// The large-print font, else the default one; drawn at any size through a draw list.
ImFont* large_print_font();
void shutdown_overlay();
bool overlay_running();

// True when the overlay took the event for itself.
bool overlay_process_event(const SDL_Event& event);
// True when an overlay text field has the keyboard.
bool overlay_wants_keyboard();
void begin_overlay_frame();
// Ends the frame's drawing and returns a digest of everything it would draw: the same digest twice running means
// the same picture.
uint64_t end_overlay_frame();
// Draws the ended frame through the renderer.
void render_overlay();

}  // namespace platform
