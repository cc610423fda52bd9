#pragma once
// The panel's snapshot of the synth and its exchange between the threads: the sound-module thread takes a
// snapshot when the panel asked for one and publishes it through a latest-value triple buffer; the UI thread
// asks and takes the newest.

#include <array>
#include <cstdint>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/module/sc55_display_replay.hpp"
#include "synth/sc55/module/sc55_synth.hpp"

struct Sc55PanelPart {
    uint8_t rx_channel;  // 16 = off
    uint8_t program;
    uint8_t level;
    uint8_t pan;
    uint8_t reverb_send;
    uint8_t chorus_send;
    uint8_t key_shift;
    std::array<char, 12> name;
    uint16_t meter;  // filled on the panel side
};

struct Sc55PanelVoice {
    uint16_t amp_level;
    uint16_t env_level;
    uint8_t part;
    uint8_t valid;
};

struct Sc55PanelSnapshot {
    std::array<Sc55PanelPart, kSc55Parts> parts;  // controller part-index order
    std::array<Sc55PanelVoice, 128> voices;
    uint8_t selected_part;
    uint8_t stopped;
    Sc55DisplayLogCopy display_log;
};

// The snapshot of one moment of the synth (sound-module thread).
void sc55_panel_snapshot(const Sc55Synth& synth, Sc55PanelSnapshot& snapshot);

// Called after each render: when the panel asked, publishes one fresh snapshot.
void sc55_panel_serve(const Sc55Synth& synth);

// The UI thread asks for a fresh snapshot, and takes the newest published one into `into`; false while none has
// been published.
void sc55_panel_request_snapshot();
bool sc55_panel_take_newest(Sc55PanelSnapshot& into);
