#pragma once
// The synth panel's view of the module: it has no display of its own to model, so the module watches the MIDI it
// receives, keeps a small record per MIDI channel, names each channel after the LA part's timbre on it and hands a
// copy to the UI thread through a latest-value triple buffer. The UI side shows MIDI channel 2's line and one
// meter per channel whose bar falls with elapsed time.

#include <cstddef>
#include <cstdint>

#include "synth/common/panel_display.hpp"

struct Cm64Module;

inline constexpr int kCm64PanelChannels = 16;
inline constexpr size_t kCm64PanelNameBytes = 13;  // at most 12 characters and a NUL
inline constexpr uint32_t kCm64PanelBackground = 0x00A8E01E;
inline constexpr uint32_t kCm64PanelUnlitDot = 0x007EA816;

struct Cm64PanelChannel {
    uint8_t program;  // last program change; in a snapshot, the program shown
    uint8_t volume;
    uint8_t expression;
    uint8_t pan;
    uint8_t reverb;
    uint8_t chorus;
    uint8_t velocity;                // of the last note on
    uint8_t notes;                   // note ons minus note offs, 0..255
    char name[kCm64PanelNameBytes];  // empty in the live records; the channel's name in a snapshot
};
static_assert(sizeof(Cm64PanelChannel) == 21);
static_assert(offsetof(Cm64PanelChannel, name) == 8);

struct Cm64PanelSnapshot {
    Cm64PanelChannel channel[kCm64PanelChannels];  // MIDI channels 1 to 16
};

Cm64PanelChannel cm64_panel_channel_reset();

// The live records, updated from every message the module receives (sound-module thread).
void cm64_panel_track_midi(const uint8_t* bytes, uint32_t length);
const Cm64PanelSnapshot& cm64_panel_live();
void cm64_panel_reset_channels();

// Names a channel after the LA part's part on it and sets the program shown.
void cm64_panel_channel_name(const Cm64Module& module, int channel, Cm64PanelChannel& record);
void cm64_panel_publish(const Cm64Module& module, const Cm64PanelSnapshot& live, Cm64PanelSnapshot& slot);

// At the end of a render call: publishes one snapshot when the panel asked for one.
void cm64_panel_serve(const Cm64Module& module);

// The host's panel export (UI thread, under the module mutex): false without a module; otherwise fills the
// display with the newest snapshot's channel 2 line and meters.
bool cm64_panel_state(mac::PanelDisplay* display, uint64_t now_ms);

// The display of one channel's line and the sixteen meters at a moment (UI thread: the meters keep their state).
void cm64_panel_format(const Cm64PanelSnapshot& snapshot, int index, mac::PanelDisplay& display, uint64_t now_ms);

// Returns the meters to rest and forgets the time of the last call (tests).
void cm64_panel_reset_meters();
