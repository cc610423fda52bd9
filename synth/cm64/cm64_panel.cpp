/*
 * Follows the MIDI stream to keep a record per channel and turns those records into the panel's
 * display. The module thread updates the live records in cm64_panel_track_midi; the UI thread asks
 * for a copy in cm64_panel_state, and cm64_panel_serve answers by adding names and publishing
 * through a triple buffer, so neither thread waits for the other. A display therefore usually
 * shows the answer to an earlier request, and reset values before the first one. The meter levels
 * live outside the snapshots and fall with the time between display calls.
 */
#include "synth/cm64/cm64_panel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "synth/cm64/cm64_module.hpp"

namespace {

// A flag above the two slot index bits of the control word: 6 is 4 | 2, slot 2 holding a snapshot
// not yet read.
constexpr uint32_t kNewSnapshot = 4;
constexpr uint32_t kSlotMask = 3;
constexpr int kShownChannel = 1;          // MIDI channel 2, where the LA part's part 1 listens
constexpr double kMeterFallMs = 40.0;     // one bar per 40 ms once the notes stop
constexpr double kFullScale = 2048383.0;  // 127^3
// Taken off before rounding up, so that a rounding error just above a whole number of bars does
// not light one more.
constexpr double kCeilingSlack = 1e-9;
constexpr int kBars = 16;

// Live records (sound-module thread), the triple buffer between the two threads, and the meters (UI thread).
struct PanelState {
    Cm64PanelSnapshot live;
    Cm64PanelSnapshot slots[3];
    // Writer, control and reader start with slots 1, 0 and 2 shared out among them, one each. Each
    // exchange swaps indices, so no slot is ever held by two sides.
    std::atomic<uint32_t> control{1};
    uint32_t writer = 0;
    uint32_t reader = 2;
    Cm64PanelSnapshot reader_copy;
    std::atomic<bool> published{false};
    std::atomic<bool> request{false};
    // Kept as fractions of a bar, so that falls shorter than one bar add up between calls.
    double level[kCm64PanelChannels] = {};
    uint64_t last_ms = 0;
};

void reset_snapshot(Cm64PanelSnapshot& snapshot) {
    std::fill(std::begin(snapshot.channel), std::end(snapshot.channel), cm64_panel_channel_reset());
}

// Built on first use, with every snapshot at its reset values. It is never deleted, so it stays
// usable during program exit.
PanelState& panel() {
    static PanelState* const state = [] {
        auto* s = new PanelState;
        reset_snapshot(s->live);
        for (Cm64PanelSnapshot& slot : s->slots) reset_snapshot(slot);
        reset_snapshot(s->reader_copy);
        return s;
    }();
    return *state;
}

bool bytes_match(const uint8_t* bytes, std::initializer_list<std::pair<int, uint8_t>> expected) {
    return std::all_of(expected.begin(), expected.end(), [&](const auto& e) { return bytes[e.first] == e.second; });
}

// GS reset, GM System On and XG System On, each with any device byte.
bool is_reset_sysex(const uint8_t* b, uint32_t length) {
    if (length > 7 && bytes_match(b, {{1, 0x41}, {3, 0x42}, {4, 0x12}, {5, 0x40}, {6, 0x00}, {7, 0x7F}})) return true;
    if (length >= 5 && bytes_match(b, {{1, 0x7E}, {3, 0x09}, {4, 0x01}})) return true;
    return length >= 7 && bytes_match(b, {{1, 0x43}, {3, 0x4C}, {4, 0x00}, {5, 0x00}, {6, 0x7E}});
}

void note_off(Cm64PanelChannel& r) {
    // A note off without a counted note is ignored, so the count does not go below zero.
    if (r.notes > 0) --r.notes;
}

void control_change(Cm64PanelChannel& r, uint8_t controller, uint8_t value) {
    switch (controller) {
        case 7:
            r.volume = value;
            break;
        case 10:
            r.pan = value;
            break;
        case 11:
            r.expression = value;
            break;
        case 91:
            r.reverb = value;
            break;
        case 93:
            r.chorus = value;
            break;
        case 120:
        case 123:
            r.notes = 0;
            break;
        // Resets expression alone; volume, pan, reverb and chorus keep their values.
        case 121:
            r.expression = 127;
            break;
        default:
            break;
    }
}

void track_channel_message(Cm64PanelChannel& r, uint8_t status, uint8_t data1, uint8_t data2) {
    switch (status & 0xF0) {
        case 0x80:
            note_off(r);
            break;
        case 0x90:
            // A note on with velocity 0 is a note off in MIDI, and it leaves the last velocity as
            // it was.
            if (data2 == 0) {
                note_off(r);
            } else {
                // One velocity per channel: the newest note sets the meter height for all notes
                // held.
                r.velocity = data2;
                if (r.notes < 255) ++r.notes;
            }
            break;
        case 0xB0:
            control_change(r, data1, data2);
            break;
        case 0xC0:
            r.program = data1;
            break;
        default:
            break;
    }
}

void copy_name(char (&name)[kCm64PanelNameBytes], const char* text) {
    // strncpy writes no terminator when the text fills the space, hence the explicit one below.
    std::strncpy(name, text, kCm64PanelNameBytes - 1);
    name[kCm64PanelNameBytes - 1] = '\0';
}

void put_field(uint8_t* field, size_t width, const char* format, int value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    // The terminator is not copied, and text longer than the field is cut.
    std::memcpy(field, text, std::min(width, std::strlen(text)));
}

// The product of expression, volume and velocity, scaled so that 127 for all three gives 16 bars.
// With expression 127, volume 100 and velocity 100 it is 9.92, rounded up to 10.
uint8_t meter_target(const Cm64PanelChannel& r) {
    if (r.notes == 0) return 0;
    const double loudness = double(r.expression) * (double(r.volume) * (double(r.velocity) * 16.0));
    return uint8_t(std::ceil(loudness / kFullScale - kCeilingSlack));
}

void format_meters(const Cm64PanelSnapshot& snapshot, mac::PanelDisplay& display, uint64_t now_ms) {
    PanelState& state = panel();
    // No fall on the first call after a reset, when last_ms is 0, or when the clock has not
    // advanced, where the unsigned difference could wrap.
    const double fall =
        now_ms > state.last_ms && state.last_ms != 0 ? double(now_ms - state.last_ms) / kMeterFallMs : 0;
    state.last_ms = now_ms;
    for (int i = 0; i < kCm64PanelChannels; ++i) {
        // Rises at once and falls slowly: from 10 bars with no notes held, 20 ms gives 9.5, still
        // shown as 10, and 40 ms gives 9.
        state.level[i] = std::max(state.level[i] - fall, double(meter_target(snapshot.channel[i])));
        const double bar = std::ceil(state.level[i] - kCeilingSlack);
        display.bar_levels[i] = uint8_t(std::clamp(bar, 0.0, double(kBars)));
    }
}

}  // namespace

Cm64PanelChannel cm64_panel_channel_reset() {
    Cm64PanelChannel r{};
    r.volume = 100;
    r.expression = 127;
    r.pan = 64;
    r.reverb = 40;
    return r;
}

void cm64_panel_track_midi(const uint8_t* bytes, uint32_t length) {
    if (length == 0 || !bytes) return;
    PanelState& state = panel();
    if (bytes[0] == 0xF0) {
        if (is_reset_sysex(bytes, length)) reset_snapshot(state.live);
        return;
    }
    // Statuses from 0xD0 up, such as pitch bend, change nothing shown here, and stray data bytes
    // are dropped.
    if (bytes[0] < 0x80 || bytes[0] > 0xCF || length < 2) return;
    // A two-byte message, such as a program change, gets 0 as its second data byte.
    const uint8_t data2 = length > 2 ? bytes[2] : 0;
    track_channel_message(state.live.channel[bytes[0] & 0x0F], bytes[0], bytes[1], data2);
}

const Cm64PanelSnapshot& cm64_panel_live() {
    return panel().live;
}

void cm64_panel_reset_channels() {
    // Changes the live records only; the display follows with the next published snapshot.
    reset_snapshot(panel().live);
}

// The first melodic part listening on the channel wins, then the rhythm part. Only a melodic part
// replaces the program number; otherwise the one tracked from MIDI stays.
void cm64_panel_channel_name(const Cm64Module& module, int channel, Cm64PanelChannel& record) {
    const LaControllerState& s = *module.la->memory->state;
    for (int part = 0; part < kLaMelodicParts; ++part) {
        if (s.system.midi_channel[part] != channel) continue;
        const LaTimbre& timbre = s.timbre_temp[part];
        for (size_t i = 0; i < sizeof timbre.name; ++i) {
            // Bytes outside printable ASCII become spaces, so the name keeps its length and cannot
            // end early.
            const uint8_t c = timbre.name[i];
            record.name[i] = c >= 0x20 && c <= 0x7E ? char(c) : ' ';
        }
        record.name[sizeof timbre.name] = '\0';
        const LaPatchTemp& patch = s.patch_temp[part];
        // Two groups of 64 timbres form one number: group 1, timbre 5 gives 69, which the display
        // shows as 70.
        record.program = uint8_t((patch.timbre_group & 1) * 64 + (patch.timbre_number & 0x3F));
        return;
    }
    if (s.system.midi_channel[kLaRhythmPart] == channel) {
        copy_name(record.name, "Rhythm");
        return;
    }
    copy_name(record.name, module.model == Cm64Model::Cm64 ? "PCM" : "");
}

void cm64_panel_publish(const Cm64Module& module, const Cm64PanelSnapshot& live, Cm64PanelSnapshot& slot) {
    for (int i = 0; i < kCm64PanelChannels; ++i) {
        Cm64PanelChannel& record = slot.channel[i];
        record = live.channel[i];
        record.name[0] = '\0';
        cm64_panel_channel_name(module, i, record);
        record.name[kCm64PanelNameBytes - 1] = '\0';
    }
}

void cm64_panel_serve(const Cm64Module& module) {
    PanelState& state = panel();
    // Taking the request also clears it, so names are gathered once per request and a call without
    // one costs a single exchange.
    if (!state.request.exchange(false, std::memory_order_acq_rel)) return;
    cm64_panel_publish(module, state.live, state.slots[state.writer]);
    // Hands over the filled slot and takes back the one in the control word. On the first call
    // control goes from 1 to 4 and the writer moves to slot 1. The release half makes the slot's
    // contents visible to the reader.
    state.writer = state.control.exchange(state.writer | kNewSnapshot, std::memory_order_acq_rel) & kSlotMask;
    state.published.store(true, std::memory_order_release);
}

bool cm64_panel_state(mac::PanelDisplay* display, uint64_t now_ms) {
    if (!display || !cm64_active_module()) return false;
    PanelState& state = panel();
    state.request.store(true, std::memory_order_release);
    if (state.published.load(std::memory_order_acquire)) {
        // Swapping without the flag would hand the reader an older slot in place of the newest.
        if (state.control.load(std::memory_order_acquire) & kNewSnapshot) {
            // Storing the bare reader index also clears the flag. After the first publish this
            // takes 4, so the reader moves to slot 0 and leaves slot 2 for the writer.
            state.reader = state.control.exchange(state.reader, std::memory_order_acq_rel) & kSlotMask;
        }
        state.reader_copy = state.slots[state.reader];
    }
    cm64_panel_format(state.reader_copy, kShownChannel, *display, now_ms);
    display->backlight_colour = kCm64PanelBackground;
    display->dot_colour = kCm64PanelUnlitDot;
    return true;
}

// Fields are blanked first because put_field leaves the rest of a field untouched when its text is
// shorter.
void cm64_panel_format(const Cm64PanelSnapshot& snapshot, int index, mac::PanelDisplay& display, uint64_t now_ms) {
    const Cm64PanelChannel& r = snapshot.channel[index];
    display.on = 1;
    for (uint8_t* field : {display.part, display.level, display.pan, display.reverb, display.chorus, display.key_shift,
                           display.midi_channel}) {
        std::memset(field, ' ', 3);
    }
    std::memset(display.instrument, ' ', sizeof display.instrument);
    std::memset(display.user_glyphs, 0, sizeof display.user_glyphs);
    std::memset(display.bar_levels, 0, sizeof display.bar_levels);
    display.bars_show_glyphs = 0;

    put_field(display.part, 3, "%3d", index + 1);
    char instrument[32];
    // Three digits, a space and a name padded to 12 make 16 characters; the program is shown from
    // 1.
    std::snprintf(instrument, sizeof instrument, "%3d %-12s", r.program + 1, r.name);
    std::memcpy(display.instrument, instrument, std::min(sizeof display.instrument, std::strlen(instrument)));
    put_field(display.level, 3, "%3d", r.volume);
    // Shown relative to the centre: 64 gives 0, and 0 gives -64.
    put_field(display.pan, 3, "%3d", int(r.pan) - 64);
    put_field(display.reverb, 3, "%3d", r.reverb);
    put_field(display.chorus, 3, "%3d", r.chorus);
    put_field(display.key_shift, 3, "%3d", 0);
    put_field(display.midi_channel, 3, "%3d", index + 1);
    format_meters(snapshot, display, now_ms);
}

void cm64_panel_reset_meters() {
    PanelState& state = panel();
    std::fill(std::begin(state.level), std::end(state.level), 0.0);
    // Zero marks that there is no earlier time, so the next call applies no fall.
    state.last_ms = 0;
}
