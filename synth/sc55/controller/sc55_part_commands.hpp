#pragma once
// The consumer of the part-command queue: note-ons become the pending note, and note-offs, pedals,
// portamento control, all notes or sounds off, pedal resets, program changes and mono/poly switches act on
// the note table and the voices. Each step works on copies and fails the controller when a step is refused.

#include <cstdint>

struct Sc55Controller;

enum Sc55CommandKind : uint8_t {
    kSc55CommandNote = 0,
    kSc55CommandPedal = 1,
    kSc55CommandPortamentoControl = 2,
    kSc55CommandNotesOff = 3,
    kSc55CommandResetPedals = 4,
    kSc55CommandProgram = 5,
    kSc55CommandMonoPoly = 6,
};

// One step: takes the next command when no note is pending and no voice start or voice request is in
// progress, then gives the pending note one pass.
void sc55_part_command_step(Sc55Controller& controller);

// Copies the release requests of the note table into the voices; false when a requested voice is not sounding.
bool sc55_apply_release_flags(Sc55Controller& controller);
