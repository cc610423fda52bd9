#pragma once
// Part-wide note releases on the note table: a released note's voices are asked to enter their release and
// the note stays until they end; hold sustains released notes and the sostenuto list exempts its keys. Every
// operation works on the caller's scratch copy of the table; false means refused (the caller fails).

#include <cstdint>

#include "synth/sc55/voices/sc55_voice_allocation.hpp"

inline constexpr uint8_t kSc55SustainedByHold = 0x01;
inline constexpr uint8_t kSc55NoteHeld = 0;
inline constexpr uint8_t kSc55NoteReleased = 2;

// The release request {release 1, tag 0xFF} for the note's voice and its partner.
void sc55_release_pair(Sc55NoteTable& table, uint8_t note);
bool sc55_in_sostenuto(const Sc55SostenutoRecord& record, uint8_t key);

// Hold up: sustained notes are released (unless sostenuto holds their key), then the sostenuto notes, and the
// sostenuto pedal is off.
bool sc55_release_hold(Sc55NoteTable& table, Sc55SostenutoRecord& sostenuto, uint8_t part);
bool sc55_release_sostenuto(Sc55NoteTable& table, Sc55SostenutoRecord& sostenuto, uint8_t part);
// All notes off: held notes become released (on a rhythm part only those whose key is down), sustained instead
// while hold is down, kept when sostenuto holds their key.
bool sc55_release_all_notes(Sc55NoteTable& table, const Sc55SostenutoRecord& sostenuto, uint8_t part, bool rhythm);
