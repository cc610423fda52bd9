#pragma once
// How a voice start takes hold of its voices: the plan's checks of the request against the note table, the
// assignment of each partial to its voice (a fresh start damps the voice first, a silent zone gives its voice
// back), the checks of the partials left unassigned, and the binding that claims the bound voices' requests
// from the top of the voice request table.

#include <array>
#include <cstdint>

struct Sc55Controller;
struct Sc55NoteStart;

// The request is startable: status, validity bytes, the partials in use and their voices as the enables and
// the pair derive them, every used partial's wave found and its voice owned by the note; the assignments are
// tried on copies, so that a refused plan leaves nothing bound.
bool sc55_voice_start_plan(const Sc55Controller& controller, const Sc55NoteStart& note);

// Partial `index` takes its voice: the assignment entry and the `request` byte 2 (bound); a fresh start damps
// the voice at once on its louder ramp, and a silent zone frees the voice from its note instead.
bool sc55_voice_assign_step(Sc55Controller& controller, const Sc55NoteStart& note, uint32_t index);

// Every partial in use that was not assigned must have a silent zone and, unless its voice went to the other
// partial, a free voice without a request.
bool sc55_voice_unassigned_checks(const Sc55Controller& controller, const Sc55NoteStart& note,
                                  const std::array<uint8_t, 2>& assigned);

struct Sc55BoundPartials {
    std::array<uint8_t, 2> bound;  // per partial: 1 = bound to its voice
    uint32_t count;
    bool valid;
};

// Binds the assigned partials: the voice requests are claimed from voice 127 down, each the bound request of
// one of the partials' voices (grouped with its chain neighbour); any other request refuses the binding.
// Partial 0 yields when both partials name one voice. The claimed requests are cleared only on success.
Sc55BoundPartials sc55_voice_bind_partials(Sc55Controller& controller, const Sc55NoteStart& note,
                                           const std::array<uint8_t, 2>& assigned);
