// Every glyph that the menu, the settings window and the ROM section draw comes from a font file of the atlas,
// also when no Japanese font is installed: a glyph missing from the atlas would be drawn as the font's fallback,
// which these tests replace by a marker whose texture coordinates nothing else uses and look for in the draw data.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frontend/overlay.hpp"
#include "frontend/presentation.hpp"
#include "frontend/rom_section.hpp"
#include "frontend/settings_window.hpp"
#include "frontend/tests/kit/imgui_driver.hpp"
#include "frontend/tests/kit/temp_text_folder.hpp"
#include "frontend/tests/kit/test_data_folder.hpp"
#include "platform/overlay_context.hpp"

namespace frontend {
namespace {

using test::ImGuiDriver;

constexpr float kMarkerUv = -7.0f;
constexpr const char* kFallbackFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

int64_t clock_ms = 1000;

// The windows, with the number of glyphs each drew as the marker.
std::vector<std::pair<std::string, int>> marked_glyphs() {
    std::vector<std::pair<std::string, int>> found;
    ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i) {
        const ImDrawList* list = data->CmdLists[i];
        int count = 0;
        for (const ImDrawVert& v : list->VtxBuffer) count += v.uv.x == kMarkerUv ? 1 : 0;
        // Four corners a glyph.
        if (count > 0) found.emplace_back(list->_OwnerName ? list->_OwnerName : "?", count / 4);
    }
    return found;
}

struct FontCase {
    const char* what;
    std::vector<const char*> files;
};

// The program's list as a system without Japanese fonts has it: only DejaVu's files are there.
std::vector<const char*> without_japanese_fonts() {
    std::vector<const char*> files;
    for (const char* file : kOverlayFontFiles) {
        files.push_back(std::string(file).find("/dejavu/") != std::string::npos ? file : "/nonexistent/font.ttf");
    }
    return files;
}

class OverlayGlyphs : public ::testing::TestWithParam<FontCase> {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kFallbackFont)) GTEST_SKIP() << kFallbackFont << " is not installed";
        test::reset_app_settings();
        set_overlay_hooks({[] { return clock_ms; }, [] { return "iplrom.dat"; }, [] { return false; }});
        report_missing_rom("cgrom.dat");
        driver_.frame();
        // Every font of the atlas draws a missing glyph as the marker.
        for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
            ASSERT_TRUE(font->FindGlyphNoFallback('A')) << "the font files did not load";
            marker_ = *font->FallbackGlyph;
            marker_.U0 = marker_.U1 = marker_.V0 = marker_.V1 = kMarkerUv;
            marker_.X1 = marker_.X0 + 4;
            marker_.Y1 = marker_.Y0 + 4;
            marker_.Visible = 1;
            font->FallbackGlyph = &marker_;
        }
    }
    void TearDown() override {
        if (settings_window_open()) toggle_settings_window();
        report_missing_rom(nullptr);
        end_rom_import();
        set_overlay_hooks(default_overlay_hooks());
    }

    void expect_no_marker(const std::string& where) {
        SCOPED_TRACE(where);
        for (const auto& [window, glyphs] : marked_glyphs()) ADD_FAILURE() << window << ": " << glyphs << " missing";
    }

    // Scrolls the settings window from top to bottom, looking at each stretch.
    void look_through_settings_window(const std::string& where) {
        ImGuiWindow* settings = driver_.window(kSettingsWindowTitle);
        ASSERT_TRUE(ImGuiDriver::window_shows(settings));
        for (float y = 0; y <= settings->ScrollMax.y + settings->Size.y; y += settings->Size.y / 2) {
            ImGui::SetScrollY(settings, y);
            driver_.frames(2);
            expect_no_marker(where + " at " + std::to_string(static_cast<int>(y)));
        }
    }

    ImFontGlyph marker_{};
    ImGuiDriver driver_{draw_overlay, 1280, 800, [] {
                            const std::vector<const char*>& files = GetParam().files;
                            platform::load_overlay_fonts(files.data(), static_cast<int>(files.size()), kOverlayFontSize,
                                                         1.0f);
                        }};
};

TEST_P(OverlayGlyphs, TheMenuTheSettingsWindowAndTheRomSectionDrawEveryGlyph) {
    // The context menu.
    driver_.click(ImVec2(900, 400), ImGuiMouseButton_Right);
    ASSERT_FALSE(ImGuiDriver::top_popup_name().empty());
    driver_.frames(2);
    expect_no_marker("menu");
    ImGui::ClosePopupToLevel(0, false);

    // The settings window that a missing ROM opens: the warning, the ROM section, the empty disk slots, no game
    // controller, and the pad mapping opened.
    if (!settings_window_open()) toggle_settings_window();
    driver_.frames(2);
    ImGuiWindow* settings = driver_.window(kSettingsWindowTitle);
    ASSERT_TRUE(settings);
    ImGui::SetScrollY(settings, settings->ScrollMax.y);
    driver_.frames(2);
    ASSERT_TRUE(driver_.click_item(kSettingsWindowTitle, ImGuiDriver::id_in(settings, "MAPPING…")));
    look_through_settings_window("settings window");

    // An import's result lines.
    test::TempFolder folder;
    const std::string rom = folder.file("cgrom.dat");
    test::write_text(rom, "");
    std::filesystem::resize_file(rom, 786432);
    start_rom_import({rom}, "");
    for (int i = 0; i < 5000 && rom_import_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(rom_result_lines(), std::vector<std::string>{"cgrom.dat ← cgrom.dat"});
    look_through_settings_window("after an import");
}

INSTANTIATE_TEST_SUITE_P(Fonts, OverlayGlyphs,
                         ::testing::Values(FontCase{"no Japanese font", without_japanese_fonts()},
                                           FontCase{"the program's fonts",
                                                    {std::begin(kOverlayFontFiles), std::end(kOverlayFontFiles)}}),
                         [](const auto& info) { return info.index == 0 ? "NoJapaneseFont" : "TheProgramsFonts"; });

}  // namespace
}  // namespace frontend
