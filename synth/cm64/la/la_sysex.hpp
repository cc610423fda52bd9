#pragma once
// Roland data-set SysEx into the controller's memory areas: part settings and rhythm setup, the timbres being
// played, the patch and timbre memories, the system area, and the all reset. Writing is all there is: data
// requests and handshakes are not answered.

#include <cstdint>

#include "synth/cm64/la/la_controller.hpp"

inline constexpr uint8_t kLaSysexIgnored = 255;

struct LaSysexResult {
    uint8_t area = kLaSysexIgnored;
    bool all_reset = false;
    uint16_t timbre_changed = 0;  // bit per part: its timbre selection was written
    uint16_t key_shift_changed = 0;
    uint16_t channel_changed = 0;
    bool system_written = false;
    uint32_t stored = 0;
};

uint64_t la_sysex(LaController& controller, uint64_t time, const uint8_t* bytes, uint32_t length);
LaSysexResult la_sysex_store(const LaControlRomMap& map, LaControllerState& state, LaPartMemory& memory,
                             const uint8_t* bytes, uint32_t length);
void la_apply_system_area(LaControllerState& state, uint8_t (&reverb_image)[3], LaCommandQueue& queue);
uint64_t la_all_reset(LaController& controller, uint64_t time);
