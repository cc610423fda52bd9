/*
 * Sets up Dear ImGui with its fonts and SDL back ends, and splits each frame into separate steps.
 * A frame runs begin_overlay_frame, the caller's windows, end_overlay_frame and then
 * render_overlay, which draws the data the step before left behind. ImGui's current context is the
 * shared state, and its presence is what overlay_running reports.
 */
#include "platform/overlay_context.hpp"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>

#include <filesystem>

namespace platform {
namespace {

// Japanese for the update check's texts, and the punctuation and arrows of the labels ("…", "—", "←").
const ImWchar* glyph_ranges() {
    // Static because the atlas keeps only a pointer to the ranges until it is built.
    static ImVector<ImWchar> ranges;
    if (ranges.empty()) {
        static const ImWchar kPunctuationAndArrows[] = {0x2000, 0x206F, 0x2190, 0x21FF, 0};
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesJapanese());
        builder.AddRanges(kPunctuationAndArrows);
        builder.BuildRanges(&ranges);
    }
    return ranges.Data;
}

ImFont*& large_font() {
    // The font belongs to the atlas, so this pointer must be cleared whenever the context goes.
    static ImFont* font = nullptr;
    return font;
}

const ImWchar* large_glyph_ranges(const char* extra) {
    static ImVector<ImWchar> ranges;
    static const ImWchar kLatinPunctuationArrowsChecks[] = {0x0020, 0x00FF, 0x2000, 0x206F, 0x2190,
                                                            0x21FF, 0x2713, 0x2713, 0};
    // Rebuilt at each call, as extra may differ; the table returned before is overwritten.
    ranges.clear();
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(kLatinPunctuationArrowsChecks);
    if (extra) builder.AddText(extra);
    builder.BuildRanges(&ranges);
    return ranges.Data;
}

// Each frame starts from the same value, so equal data gives equal digests.
constexpr uint64_t kDigestStart = 0xCBF29CE484222325ull;

// FNV-1a over the bytes.
uint64_t add_to_digest(uint64_t digest, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) digest = (digest ^ bytes[i]) * 0x100000001B3ull;
    return digest;
}

bool is_font_file(const char* path) {
    std::error_code error;
    // The error_code overload reports failure as false instead of throwing.
    return std::filesystem::is_regular_file(path, error);
}

// Every font file of the list that exists: the first is the font, and each later one is merged into it for the
// glyphs that the ones before it lack, so a label never shows the fallback "?" while some font has the glyph.
// The first font returned; null when none loads.
ImFont* add_font_chain(const char* const* font_files, int font_count, float size, const ImWchar* ranges) {
    ImGuiIO& io = ImGui::GetIO();
    ImFont* font = nullptr;
    for (int i = 0; i < font_count; ++i) {
        if (!is_font_file(font_files[i])) continue;
        ImFontConfig config;
        // font is null at the start of each call, so the large-print chain begins its own font
        // instead of merging into the normal one.
        config.MergeMode = font != nullptr;
        ImFont* added = io.Fonts->AddFontFromFileTTF(font_files[i], size, &config, ranges);
        if (!font) font = added;
    }
    return font;
}

}  // namespace

// Fonts from files are rasterised at the scaled size; the built-in bitmap font is scaled when drawn.
void load_overlay_fonts(const char* const* font_files, int font_count, float font_size, float scale, float large_size,
                        const char* large_glyphs) {
    ImGuiIO& io = ImGui::GetIO();
    large_font() = nullptr;
    if (!add_font_chain(font_files, font_count, font_size * scale, glyph_ranges())) {
        // Only for the built-in font: a file font of 16 at scale 2 is already baked at 32 and
        // would be drawn at 64.
        io.FontGlobalScale = scale;
        return;
    }
    if (large_size > 0) {
        large_font() = add_font_chain(font_files, font_count, large_size * scale, large_glyph_ranges(large_glyphs));
    }
}

bool init_overlay(SDL_Window* window, SDL_Renderer* renderer, const char* const* font_files, int font_count,
                  float font_size, float scale, float large_size, const char* large_glyphs) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    ImGui::StyleColorsDark();
    // Needs the context, and comes before the first frame, when the back end builds the atlas.
    load_overlay_fonts(font_files, font_count, font_size, scale, large_size, large_glyphs);
    // Multiplies the current sizes, so it runs once per context; a second call would scale them
    // again.
    ImGui::GetStyle().ScaleAllSizes(scale);
    if (ImGui_ImplSDL2_InitForSDLRenderer(window) && ImGui_ImplSDLRenderer_Init(renderer)) return true;
    // Leaves no context, so overlay_running stays false after a failure.
    ImGui::DestroyContext();
    return false;
}

ImFont* large_print_font() {
    return large_font() ? large_font() : ImGui::GetFont();
}

void shutdown_overlay() {
    // Makes a second call, or one after a failed init_overlay, do nothing.
    if (!ImGui::GetCurrentContext()) return;
    large_font() = nullptr;
    // The back ends keep their state in the context, so they go first.
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
}

bool overlay_running() {
    return ImGui::GetCurrentContext() != nullptr;
}

bool overlay_process_event(const SDL_Event& event) {
    return ImGui_ImplSDL2_ProcessEvent(&event);
}

bool overlay_wants_keyboard() {
    return ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureKeyboard;
}

void begin_overlay_frame() {
    // The back ends come first: they supply the font texture, display size and input that the new
    // frame needs.
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
}

uint64_t end_overlay_frame() {
    ImGui::Render();
    const ImDrawData* data = ImGui::GetDrawData();
    uint64_t digest = kDigestStart;
    digest = add_to_digest(digest, &data->DisplaySize, sizeof data->DisplaySize);
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        digest = add_to_digest(digest, list->VtxBuffer.Data, list->VtxBuffer.size_in_bytes());
        digest = add_to_digest(digest, list->IdxBuffer.Data, list->IdxBuffer.size_in_bytes());
        for (const ImDrawCmd& command : list->CmdBuffer) {
            // The same triangles look different under another clip rectangle or texture.
            digest = add_to_digest(digest, &command.ClipRect, sizeof command.ClipRect);
            digest = add_to_digest(digest, &command.TextureId, sizeof command.TextureId);
            digest = add_to_digest(digest, &command.ElemCount, sizeof command.ElemCount);
        }
    }
    return digest;
}

void render_overlay() {
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
}

}  // namespace platform
