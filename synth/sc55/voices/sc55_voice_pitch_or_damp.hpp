#pragma once
// What the tick does for a voice that the generator reported at its loop point: a one-shot voice (its
// `damp_flag` set) is damped quickly; any other voice takes its loop's tuning and gets its new phase step at
// once.

#include <cstdint>

#include "synth/sc55/voices/sc55_pitch.hpp"

struct Sc55Generator;
struct Sc55NoteTable;
struct Sc55VoiceState;

// Nothing for a voice that no longer sounds (state code above 13). False for a voice index above 127 or a
// note link that names no voice.
bool sc55_voice_pitch_or_damp(uint32_t voice, Sc55VoiceState& state, Sc55NoteTable& table,
                              const Sc55PitchTables& tables, Sc55Generator& generator);

// Cuts the pair link between voice v and the other voice of its note; false for a link that names no voice.
bool sc55_unlink_voice_pair(Sc55NoteTable& table, uint32_t voice);
