#include "synth/sc55/module/sc55_panel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "synth/sc55/module/sc55_module.hpp"

namespace {

constexpr uint32_t kNewSnapshot = 4;
constexpr uint32_t kSlotMask = 3;
constexpr size_t kNameLength = 12;
constexpr size_t kRhythmNameAt = 1152;
constexpr uint8_t kRhythmPart = 0x10;
constexpr uint8_t kRhythmMap1 = 0x20;
constexpr size_t kBars = 16;
constexpr size_t kWindow = 16;
constexpr double kBarFallMs = 40.0;

// The snapshot triple buffer: the control word holds the spare slot's index and the "new" bit.
struct SnapshotExchange {
    std::array<Sc55PanelSnapshot, 3> slots;
    std::atomic<uint32_t> control{1};
    uint32_t writer = 0;
    uint32_t reader = 2;
    std::atomic<uint32_t> published{0};
    std::atomic<uint32_t> request{0};
};

// What only the UI thread touches.
struct PanelSide {
    Sc55PanelSnapshot copy;
    Sc55DisplayReplay replay;
    std::array<double, kBars> bar_heights{};
    uint64_t last_panel_time = 0;
};

SnapshotExchange& exchange() {
    static SnapshotExchange state;
    return state;
}

PanelSide& panel_side() {
    static PanelSide state;
    return state;
}

void clear_snapshot(Sc55PanelSnapshot& snapshot) {
    snapshot.parts = {};
    for (Sc55PanelPart& part : snapshot.parts) {
        part.pan = 64;
        part.name.fill(' ');
    }
    snapshot.voices = {};
    snapshot.display_log = {};
    for (Sc55DisplayMessage& entry : snapshot.display_log.log.entries) entry.kind = kSc55DisplayCleared;
    snapshot.display_log.log.current_text.kind = kSc55DisplayCleared;
    snapshot.display_log.log.current_dots.kind = kSc55DisplayCleared;
}

void copy_name(std::array<char, kNameLength>& into, std::string_view name) {
    std::copy_n(name.begin(), std::min(kNameLength, name.size()), into.begin());
}

void part_name(const Sc55Controller& controller, size_t p, std::array<char, kNameLength>& name) {
    const uint8_t mode = controller.part_routing[p].mode;
    if (mode & kRhythmPart) {
        const uint8_t set = controller.rhythm_part_set[p];
        if (!controller.rhythm_bank_valid || set >= 128 || controller.rhythm_bank[set] == 0xFF) return;
        const Sc55RhythmSet& map = controller.rhythm_maps[(mode & kRhythmMap1) ? 0 : 1];
        std::copy_n(map.begin() + kRhythmNameAt, kNameLength, name.begin());
        return;
    }
    if (const Sc55Instrument* instrument = sc55_part_instrument(controller, controller.part_instrument[p])) {
        copy_name(name, instrument->name);
    }
}

void snapshot_voices(const Sc55Synth& synth, Sc55PanelSnapshot& snapshot) {
    const Sc55Generator& generator = *synth.generator;
    const Sc55NoteTable& table = synth.controller->voice_control.note_table;
    for (uint32_t v = 0; v < snapshot.voices.size(); ++v) {
        if (!sc55_voice_active(generator, v) || (table.voices[v].state & 0x80)) continue;
        Sc55PanelVoice& entry = snapshot.voices[v];
        entry.valid = 1;
        entry.part = table.voices[v].part;
        if (v >= generator.voice_limit || generator.voices[v].running != 1) continue;
        entry.amp_level = uint16_t((generator.voices[v].amp.current >> 4) & 0x7FFF);
        entry.env_level = uint16_t((generator.voices[v].level.current >> 4) & 0x7FFF);
    }
}

void publish(const Sc55PanelSnapshot& snapshot) {
    SnapshotExchange& state = exchange();
    state.slots[state.writer] = snapshot;
    state.writer = state.control.exchange(state.writer | kNewSnapshot) & kSlotMask;
    state.published.store(1, std::memory_order_release);
}

const Sc55PanelSnapshot& newest_snapshot() {
    SnapshotExchange& state = exchange();
    if (state.control.load() & kNewSnapshot) state.reader = state.control.exchange(state.reader) & kSlotMask;
    return state.slots[state.reader];
}

// The row of part number c + 1 (the controller keeps part 10 first).
size_t row_of(size_t c) {
    return c == 9 ? 0 : c < 9 ? c + 1 : c;
}

void put_number(uint8_t (&field)[3], int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%3d", value);
    std::copy_n(text, 3, field);
}

void fill_meters(Sc55PanelSnapshot& copy) {
    for (Sc55PanelPart& part : copy.parts) part.meter = 0;
    for (const Sc55PanelVoice& voice : copy.voices) {
        if (!voice.valid || voice.part > 15) continue;
        uint16_t& meter = copy.parts[voice.part].meter;
        meter = uint16_t(std::max<uint32_t>(meter, uint32_t(voice.amp_level) + voice.env_level));
    }
}

void fill_fields(mac::PanelDisplay& display, const Sc55PanelSnapshot& copy) {
    const size_t c = copy.selected_part;
    const Sc55PanelPart& row = copy.parts[row_of(c)];
    put_number(display.part, int(c) + 1);
    char number[16];
    std::snprintf(number, sizeof number, "%3d ", row.program + 1);
    std::copy_n(number, 4, display.instrument);
    std::copy_n(row.name.begin(), kNameLength, display.instrument + 4);
    put_number(display.level, row.level);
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
        std::copy_n(view.text.begin(), shown, window + (17 - shown) / 2);
    } else {
        std::array<uint8_t, 2 * kWindow + 2 + 32> band{};
        size_t at = 0;
        at = size_t(std::copy_n(display.instrument, kWindow, band.begin()) - band.begin());
        band[at++] = '<';
        at = size_t(std::copy_n(view.text.begin(), length, band.begin() + std::ptrdiff_t(at)) - band.begin());
        band[at++] = '<';
        at = size_t(std::copy_n(display.instrument, kWindow, band.begin() + std::ptrdiff_t(at)) - band.begin());
        for (size_t i = 0; i < kWindow; ++i) {
            const size_t from = view.scroll_step + i;
            window[i] = from < at ? band[from] : ' ';
        }
    }
    for (size_t i = 0; i < kWindow; ++i) display.instrument[i] = window[i] ? window[i] : ' ';
}

void fill_bars(mac::PanelDisplay& display, PanelSide& side, uint64_t now) {
    const double elapsed =
        side.last_panel_time != 0 && now > side.last_panel_time ? double(now - side.last_panel_time) / kBarFallMs : 0;
    side.last_panel_time = now;
    for (size_t i = 0; i < kBars; ++i) {
        const double target = double((uint32_t(side.copy.parts[row_of(i)].meter) + 4095) >> 12);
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

void sc55_panel_snapshot(const Sc55Synth& synth, Sc55PanelSnapshot& snapshot) {
    const Sc55Controller& controller = *synth.controller;
    clear_snapshot(snapshot);
    snapshot.selected_part = synth.selected_part;
    snapshot.stopped = synth.failed || sc55_controller_stopped(controller);
    snapshot.display_log = {controller.display_log, controller.clock};
    snapshot_voices(synth, snapshot);
    for (size_t p = 0; p < kSc55Parts; ++p) {
        Sc55PanelPart& row = snapshot.parts[p];
        const Sc55PartParams& params = controller.parts[p];
        row.rx_channel = controller.part_routing[p].rx_channel;
        row.program = params.program;
        row.level = params.level;
        row.pan = params.pan;
        row.reverb_send = params.reverb_send;
        row.chorus_send = params.chorus_send;
        row.key_shift = params.key_shift;
        part_name(controller, p, row.name);
    }
}

void sc55_panel_serve(const Sc55Synth& synth) {
    if (exchange().request.exchange(0) == 0) return;
    static Sc55PanelSnapshot snapshot;
    sc55_panel_snapshot(synth, snapshot);
    publish(snapshot);
}

bool sc55_panel_state(mac::PanelDisplay* display, uint64_t now_ms) {
    if (!sc55_is_active()) return false;
    exchange().request.store(1);
    reset_record(*display);
    if (exchange().published.load(std::memory_order_acquire) == 0) return true;
    PanelSide& side = panel_side();
    side.copy = newest_snapshot();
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
