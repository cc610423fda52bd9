/*
 * Paints the active module's display into the caller's RGB565 buffer. render_synth_panel takes the
 * module mutex, checks the kind and picks its row of exports; the MU2000 goes through a full-size
 * private picture from which a band is copied, the others through a PanelDisplay handed to the
 * text painter. The lock is held until painting ends, so a build that needs the same mutex cannot
 * run while the display is read.
 */
#include "host/panel/synth_panel.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "host/modules/module_host_state.hpp"
#include "host/panel/character_panel.hpp"
#include "host/platform_helpers.hpp"
#include "synth/cm64/cm64_panel.hpp"
#include "synth/gs88/gs88_panel_export.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/sc55/module/sc55_panel.hpp"

namespace mac {
namespace {

// The band copied out covers rows 59 to 210 of the 270-row picture.
constexpr int32_t kShownFirstRow = 59;
constexpr int32_t kShownRows = 152;

uint16_t g_mu2000_picture[kMu2000ImageWidth * kMu2000ImageHeight];

int32_t render_mu2000(const PanelExport& exporter, uint16_t* pixels, int32_t width, int32_t height) {
    if (width < kMu2000ImageWidth || height < kShownRows || !exporter.lcd) return 0;
    Mu2000LcdImage image{};
    if (!exporter.lcd(&image)) return 0;
    draw_panel_image(g_mu2000_picture, kMu2000ImageWidth, image, 0, kMu2000ImageHeight);
    for (int32_t row = 0; row < kShownRows; ++row) {
        // The two strides differ: the source advances by 480 pixels a row, the output by its own
        // width. In a wider or taller output the pixels beyond 480 x 152 keep their contents.
        const uint16_t* from = g_mu2000_picture + (kShownFirstRow + row) * kMu2000ImageWidth;
        std::copy(from, from + kMu2000ImageWidth, pixels + static_cast<size_t>(row) * static_cast<size_t>(width));
    }
    return 2;
}

int32_t render_characters(const PanelExport& exporter, uint16_t* pixels, int32_t width, int32_t height) {
    if (!exporter.character) return 0;
    PanelDisplay display = preset_panel_display();
    if (!exporter.character(&display, steady_clock_us() / 1000)) return 0;
    return draw_panel_text(pixels, width, width, height, display, 0, height) ? 1 : 0;
}

// The SC-88Pro's display has no level bars to decay: it needs no clock.
bool gs88_panel_at(PanelDisplay* display, uint64_t) {
    return gs88_panel_state(display);
}

// The module's image and the painter's share one layout, checked where both are declared.
bool mu2000_lcd_at(Mu2000LcdImage* image) {
    static_assert(sizeof(Mu2000LcdImage) == sizeof(smu2000::mu2000_lcd_image));
    smu2000::mu2000_lcd_image lcd{};
    if (!mu2000_read_lcd(&lcd)) return false;
    std::memcpy(image, &lcd, sizeof lcd);
    return true;
}

}  // namespace

// Indexed by synth kind, so the rows must follow the numbering of the kinds. A null entry makes
// the matching renderer return 0.
PanelExport synth_panel_exports[kSynthKindCount] = {
    {}, {&sc55_panel_state, nullptr}, {&gs88_panel_at, nullptr}, {&cm64_panel_state, nullptr}, {nullptr, &mu2000_lcd_at}};

int32_t render_synth_panel(uint16_t* pixels, int32_t width, int32_t height) {
    std::unique_lock<std::mutex> lock(module_mutex(), std::try_to_lock);
    if (!lock.owns_lock() || !pixels) return 0;
    const int32_t kind = module_host_state().active_kind.load();
    // The range check has to come before synth_backends is indexed with kind.
    if (kind == kSynthOff || !is_valid_synth_kind(kind) || synth_backends[kind].ready.load() == 0) return 0;
    const PanelExport& exporter = synth_panel_exports[kind];
    if (kind == kSynthMu2000) return render_mu2000(exporter, pixels, width, height);
    return render_characters(exporter, pixels, width, height);
}

}  // namespace mac
