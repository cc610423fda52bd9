#pragma once
// The per-tick voice update cycle. Once update periods have passed, a cycle walks the sounding voices in
// groups (the one or two voices of a note), group by group in descending voice order: the group's controller
// amounts and its first LFO, then per voice a pending release, the second LFO, the amplitude envelope, the
// filter envelope, the pitch and the level, pan and sends, and finally the new values in the generator. A pass
// handles one group in at most 28 small steps; a call runs at most 129 passes. A cycle that must wait (a
// finished voice to free while a note-on or part commands are pending) goes on at the next tick.

#include <array>
#include <cstdint>

#include "synth/sc55/voices/sc55_envelope.hpp"

struct Sc55Controller;

enum Sc55VoiceUpdateCode : uint32_t {
    kSc55UpdateNothing = 0,
    kSc55UpdateBusy = 1,
    kSc55UpdateDone = 3,
    kSc55UpdateFailed = 4,
    kSc55UpdateWaiting = 5,
};

inline constexpr uint32_t kSc55GroupStepBudget = 28;
inline constexpr uint32_t kSc55PassBudget = 129;

// Where a cycle stands: the voices handled so far, where the next search begins and the group in hand.
struct Sc55GroupScan {
    std::array<uint8_t, 128> done;  // 0xFF for a voice handled in this cycle
    int16_t scan_start;             // 127 at the start of a cycle; -1 once voice 0 was passed
    uint8_t first;
    uint8_t second;
    uint8_t count;  // 1 or 2
    int16_t next_start;
    uint8_t member;
    uint32_t group_state;           // 0 select, 1 first LFO, 2 copy, 3 release, 4 tick, 5 write
    Sc55ControllerAmounts amounts;  // the group's controller amounts
};

struct Sc55VoiceUpdateResult {
    uint32_t code;
    uint8_t periods;                 // the update periods the cycle covers
    std::array<uint32_t, 4> voices;  // the voices updated in the cycle so far
};

Sc55VoiceUpdateResult sc55_update_voices(Sc55Controller& controller);

// The quick damp of a sounding voice: its louder generator ramp falls and its state becomes a damp code.
void sc55_damp_voice_state(Sc55Controller& controller, uint32_t voice);
