/*
 * Fills the host's panel record from a snapshot of the synth. Each call asks for a new snapshot
 * but uses the newest one already published, so the panel runs slightly behind the sound. Part
 * values are written first, then a display message is laid over the instrument field, and last
 * come the level bars and dots. The snapshot copy, the message replay and the bar heights live on
 * between calls, which is why one thread must make them.
 */
#include "synth/sc55/module/sc55_panel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "synth/sc55/module/sc55_module.hpp"

namespace {

constexpr size_t kBars = 16;
constexpr size_t kWindow = 16;
// Time in which a bar falls by one step.
constexpr double kBarFallMs = 40.0;

// What only the UI thread touches.
struct PanelSide {
    Sc55PanelSnapshot copy;
    Sc55DisplayReplay replay;
    std::array<double, kBars> bar_heights{};
    uint64_t last_panel_time = 0;
};

PanelSide& panel_side() {
    static PanelSide state;
    return state;
}

// The row of part number c + 1 (the controller keeps part 10 first).
size_t row_of(size_t c) {
    // Part numbers map to rows like this: c = 9 gives row 0, c = 0 to 8 give rows 1 to 9, and c =
    // 10 to 15 stay as they are.
    return c == 9 ? 0 : c < 9 ? c + 1 : c;
}

void put_number(uint8_t (&field)[3], int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%3d", value);
    // The field has no room for a terminator: exactly three characters are taken, right-aligned,
    // as in "  7" or "-64".
    std::copy_n(text, 3, field);
}

void fill_meters(Sc55PanelSnapshot& copy) {
    for (Sc55PanelPart& part : copy.parts) part.meter = 0;
    for (const Sc55PanelVoice& voice : copy.voices) {
        // voice.part indexes the rows directly, without row_of, so anything past row 15 has to be
        // skipped.
        if (!voice.valid || voice.part > 15) continue;
        uint16_t& meter = copy.parts[voice.part].meter;
        // The loudest voice sets the part's meter. Both levels are at most 0x7FFF, so their sum of
        // at most 65534 fits 16 bits.
        meter = uint16_t(std::max<uint32_t>(meter, uint32_t(voice.amp_level) + voice.env_level));
    }
}

void fill_fields(mac::PanelDisplay& display, const Sc55PanelSnapshot& copy) {
    const size_t c = copy.selected_part;
    const Sc55PanelPart& row = copy.parts[row_of(c)];
    put_number(display.part, int(c) + 1);
    char number[16];
    // Three digits and a space, then the 12-character name, fill the 16 characters of the
    // instrument field.
    std::snprintf(number, sizeof number, "%3d ", row.program + 1);
    std::copy_n(number, 4, display.instrument);
    std::copy_n(row.name.begin(), row.name.size(), display.instrument + 4);
    put_number(display.level, row.level);
    // The stored centre of 64 is shown as 0, and 0 as -64; key shift below works the same way.
    put_number(display.pan, row.pan - 64);
    put_number(display.reverb, row.reverb_send);
    put_number(display.chorus, row.chorus_send);
    put_number(display.key_shift, row.key_shift - 64);
    if (row.rx_channel > 15) {
        std::copy_n("OFF", 3, display.midi_channel);
    } else {
        put_number(display.midi_channel, row.rx_channel + 1);
    }
}

void overlay_message(mac::PanelDisplay& display, const Sc55DisplayView& view) {
    if (!view.text_visible) return;
    const uint32_t length = std::min<uint32_t>(view.length, 32);
    uint8_t window[kWindow];
    if (view.text_held) {
        std::fill_n(window, kWindow, uint8_t(' '));
        const uint32_t shown = std::min<uint32_t>(length, kWindow);
        // Centres the text, with an odd space going to the left: 5 characters start at column 6,
        // 16 at column 0.
        std::copy_n(view.text.begin(), shown, window + (17 - shown) / 2);
    } else {
        std::array<uint8_t, 2 * kWindow + 2 + 32> band{};
        size_t at = 0;
        // The band is framed by the instrument field, so fill_fields must have run before. A text
        // of 32 fills the array's 66 places exactly.
        at = size_t(std::copy_n(display.instrument, kWindow, band.begin()) - band.begin());
        band[at++] = '<';
        at = size_t(std::copy_n(view.text.begin(), length, band.begin() + std::ptrdiff_t(at)) - band.begin());
        band[at++] = '<';
        at = size_t(std::copy_n(display.instrument, kWindow, band.begin() + std::ptrdiff_t(at)) - band.begin());
        for (size_t i = 0; i < kWindow; ++i) {
            // With 20 characters the band is 54 long: step 17 puts the text's first character at
            // the left edge, and step 38 shows the closing instrument name.
            const size_t from = view.scroll_step + i;
            window[i] = from < at ? band[from] : ' ';
        }
    }
    for (size_t i = 0; i < kWindow; ++i) display.instrument[i] = window[i] ? window[i] : ' ';
}

void fill_bars(mac::PanelDisplay& display, PanelSide& side, uint64_t now) {
    // The first call and a clock that did not move forward count as no time, so the bars do not
    // fall.
    const double elapsed =
        side.last_panel_time != 0 && now > side.last_panel_time ? double(now - side.last_panel_time) / kBarFallMs : 0;
    side.last_panel_time = now;
    for (size_t i = 0; i < kBars; ++i) {
        // Rounds up to steps of 4096, so any sound shows: 1 gives 1, 4097 gives 2, 65534 gives 16.
        const double target = double((uint32_t(side.copy.parts[row_of(i)].meter) + 4095) >> 12);
        // Bars rise at once but fall slowly: from 10, with silence and 100 ms gone, the height is
        // 7.5 and is drawn as 8.
        side.bar_heights[i] = std::max(side.bar_heights[i] - elapsed, target);
        display.bar_levels[i] = uint8_t(std::min(std::ceil(side.bar_heights[i]), 16.0));
    }
}

void reset_record(mac::PanelDisplay& display) {
    display.on = 0;
    for (uint8_t* field : {display.part, display.level, display.pan, display.reverb, display.chorus, display.key_shift,
                           display.midi_channel}) {
        std::fill_n(field, 3, uint8_t(' '));
    }
    std::fill_n(display.instrument, kWindow, uint8_t(' '));
    std::fill_n(&display.user_glyphs[0][0], sizeof display.user_glyphs, uint8_t{0});
    std::fill_n(display.bar_levels, kBars, uint8_t{0});
    display.bars_show_glyphs = 0;
    display.backlight_colour = mac::kPanelBacklight;
    display.dot_colour = mac::kPanelDotColour;
}

}  // namespace

bool sc55_panel_state(mac::PanelDisplay* display, uint64_t now_ms) {
    if (!sc55_is_active()) return false;
    sc55_panel_request_snapshot();
    // Done before the early returns below, so they leave a blank panel that is switched off, not
    // values from an earlier call.
    reset_record(*display);
    PanelSide& side = panel_side();
    // Until the first snapshot has been published there is a synth but nothing to show.
    if (!sc55_panel_take_newest(side.copy)) return true;
    fill_meters(side.copy);
    if (side.copy.stopped) return true;
    display->on = 1;
    const Sc55DisplayView view = sc55_display_replay(side.replay, side.copy.display_log);
    fill_fields(*display, side.copy);
    overlay_message(*display, view);
    fill_bars(*display, side, now_ms);
    display->bars_show_glyphs = view.dots_visible;
    if (view.dots_visible) std::copy_n(view.dots.begin(), view.dots.size(), &display->user_glyphs[0][0]);
    return true;
}
