/*
 * Brings a note whose voices are already chosen to the point where its partials are bound to them.
 * The plan checks the request and tries each assignment on copies, the assign step repeats it on
 * the real tables for one partial and posts a bound request for the voice, and the binding takes
 * those requests off the table again. The binding therefore relies on what the assign step wrote,
 * and the `assigned` flags tell it and the unassigned checks which partials took that step.
 */
#include "synth/sc55/voices/sc55_voice_binding.hpp"

#include "synth/sc55/controller/sc55_controller.hpp"

namespace {

// Serves twice: the state of a new assignment, and through it the request value that the binding
// accepts at the top of the table.
constexpr uint8_t kBound = 2;
// Set in the free state 0x94 and clear in the 0 that an assignment writes, so one bit tells free
// from taken.
constexpr uint8_t kFreeBit = 0x80;

bool used(const Sc55PartialStart& start) {
    return start.in_use == 1;
}

// The voice partial `index` is expected on, from the request's pair: partial 1 shares the low byte in the
// one-voice form.
uint8_t pairVoice(const Sc55NoteStart& note, uint32_t index) {
    // A pair of 0x0503 gives voice 3 to partial 0 and voice 5 to partial 1; a negative pair whose
    // low byte is 3 gives voice 3 to both.
    const uint16_t pair = uint16_t(note.voice_pair);
    return index == 0 || note.voice_pair < 0 ? uint8_t(pair & 0xFF) : uint8_t(pair >> 8);
}

bool inUseAsDerived(const Sc55NoteStart& note, const Sc55Instrument& instrument) {
    for (uint32_t i = 0; i < 2; ++i) {
        const Sc55PartialStart& start = note.partials[i];
        const bool expected = ((note.enables >> i) & 1) != 0 && instrument.partials[i].present;
        // `used` takes a value of 2 or more for unused, so such a value has to be refused
        // separately or it would pass for a partial that is rightly off.
        if (used(start) != expected || start.in_use > 1) return false;
        if (expected && start.voice != pairVoice(note, i)) return false;
    }
    return true;
}

// Indexes the slot directly, so the caller must have ruled out voices above 127 first, as the plan
// does.
bool ownedByNote(const Sc55NoteTable& t, const Sc55NoteStart& note, uint8_t voice) {
    const Sc55VoiceSlot& slot = t.voices[voice];
    return (slot.state & kFreeBit) == 0 && slot.part == note.part && slot.note == note.note;
}

Sc55VoiceAssignment assignmentOf(const Sc55NoteStart& note, uint32_t index) {
    const Sc55PartialStart& start = note.partials[index];
    const uint8_t fresh = (start.flags & kSc55FreshStart) != 0 ? 1 : 0;
    return {note.instrument, start.wave.sample_id, uint8_t(index), note.part, note.key, note.velocity, fresh, kBound};
}

// The store of one assignment; a silent zone hands the voice back to the free list instead.
bool assign(Sc55NoteTable& t, std::array<Sc55VoiceAssignment, 128>& assignments, const Sc55NoteStart& note,
            uint32_t index) {
    const uint8_t voice = note.partials[index].voice;
    if (voice > 127 || note.part > 15 || index > 1) return false;
    // The voice goes to the tail of the free list, and its assignment entry keeps its old content.
    if (note.partials[index].wave.silent) return sc55_free_voice(t, voice, note.note, note.part, false);
    assignments[voice] = assignmentOf(note, index);
    t.voices[voice].state = 0;
    t.voices[voice].release = 0;
    return true;
}

// The damp of a voice that a fresh start takes while it may still sound: the louder ramp falls at rate 182
// and the request carries the matching stage words.
void dampForFreshStart(Sc55Controller& c, uint8_t voice) {
    Sc55VoiceRequest& request = c.voice_control.voice_requests[voice];
    // The answer picks both halves of the request: with the amp ramp louder the envelope is all 18
    // and damp_control[0] gets 182, otherwise the envelope is all 20 and damp_control[1] gets it.
    const bool amp = sc55_damp_generator_voice(*c.generator, voice);
    request.envelope.fill(amp ? kSc55DampStageAmp : kSc55DampStageLevel);
    request.damp_control[amp ? 0 : 1] = kSc55DampRate;
}

bool assignedTo(const Sc55NoteStart& note, const std::array<uint8_t, 2>& assigned, uint32_t index, uint8_t voice) {
    return assigned[index] != 0 && note.partials[index].voice == voice;
}

// The voices of the group that starts at the topmost request: a chain neighbour joins it.
std::array<uint8_t, 2> groupOf(const Sc55NoteTable& t, uint8_t voice, uint32_t& size) {
    const uint8_t next = t.voice_next[voice];
    const uint8_t prev = t.voice_prev[voice];
    size = 2;
    // Links of 128 and above, such as 0xFF, mean no neighbour. The next link wins over the
    // previous one: voice 9 with next 5 gives the group 5, 9.
    if (next < 128) return {next, voice};
    if (prev < 128) return {voice, prev};
    size = 1;
    return {voice, kSc55None};
}

// Highest voice with any kind of request, or -1 when the table holds none.
int32_t topRequest(const Sc55VoiceRequests& requests) {
    for (int32_t voice = 127; voice >= 0; --voice) {
        if (requests[size_t(voice)].request != 0) return voice;
    }
    return -1;
}

bool bindable(const Sc55NoteStart& note, uint32_t i, const Sc55VoiceAssignment& a) {
    const Sc55PartialStart& start = note.partials[i];
    // The entry must still describe this very partial; one that differs in instrument, partial or
    // sample belongs to another start and must not be claimed.
    return start.voice < 128 && (start.wave.sample_id & kSc55SilentZone) == 0 && a.instrument == note.instrument &&
           a.partial == i && a.sample_id == start.wave.sample_id && ((note.enables >> i) & 1) != 0;
}

}  // namespace

bool sc55_voice_start_plan(const Sc55Controller& c, const Sc55NoteStart& note) {
    if (note.request != kSc55RequestVoicesChosen || note.request_valid != 1 || note.pair_valid != 1) return false;
    if (note.part >= kSc55Parts || note.note >= 128 || c.sound_data == nullptr || !*c.sound_data) return false;
    const Sc55Instrument* instrument = sc55_instrument(**c.sound_data, note.instrument);
    if (instrument == nullptr || !inUseAsDerived(note, *instrument)) return false;
    const Sc55VoiceControl& v = c.voice_control;
    // The trial runs on these copies, so partial 1 is checked against a table that partial 0 has
    // already changed, just as in the real steps.
    Sc55NoteTable table = v.note_table;
    std::array<Sc55VoiceAssignment, 128> assignments = v.assignments;
    for (uint32_t i = 0; i < 2; ++i) {
        const Sc55PartialStart& start = note.partials[i];
        if (!used(start)) continue;
        if (!start.wave.valid || start.wave.pitch.key >= 128 || start.wave.zone_key >= 128) return false;
        // A used partial without a real voice doesn't refuse the plan; it has nothing to assign
        // here.
        if (start.voice >= 128) continue;
        if (!ownedByNote(table, note, start.voice) || !assign(table, assignments, note, i)) return false;
    }
    return true;
}

bool sc55_voice_assign_step(Sc55Controller& c, const Sc55NoteStart& note, uint32_t index) {
    Sc55VoiceControl& v = c.voice_control;
    if (!assign(v.note_table, v.assignments, note, index)) return false;
    // A silent zone has just given its voice back, so no request may be posted for it; the binding
    // would find one that no partial claims.
    if (note.partials[index].wave.silent) return true;
    const uint8_t voice = note.partials[index].voice;
    Sc55VoiceRequest& request = v.voice_requests[voice];
    // Reads the entry that `assign` has just stored, so it must come after it.
    if (v.assignments[voice].sounding != 0) dampForFreshStart(c, voice);
    request.loop_reported = 0;
    // Copies the entry's state, 2, which marks the voice for the binding.
    request.request = v.assignments[voice].state;
    return true;
}

bool sc55_voice_unassigned_checks(const Sc55Controller& c, const Sc55NoteStart& note,
                                  const std::array<uint8_t, 2>& assigned) {
    const Sc55VoiceControl& v = c.voice_control;
    for (uint32_t i = 0; i < 2; ++i) {
        const Sc55PartialStart& start = note.partials[i];
        if (!used(start) || assigned[i] != 0 || start.voice >= 128) continue;
        if (!start.wave.silent) return false;
        // The other partial legitimately holds this voice with a request pending, so the
        // free-voice test below would wrongly fail.
        if (assignedTo(note, assigned, 1 - i, start.voice)) continue;
        const bool free = (v.note_table.voices[start.voice].state & kFreeBit) != 0;
        if (!free || v.voice_requests[start.voice].request != 0) return false;
    }
    return true;
}

Sc55BoundPartials sc55_voice_bind_partials(Sc55Controller& c, const Sc55NoteStart& note,
                                           const std::array<uint8_t, 2>& assigned) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55BoundPartials out{};
    std::array<uint8_t, 2> wanted{};
    uint32_t unbound = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        if (assigned[i] == 0) continue;
        if (!bindable(note, i, v.assignments[note.partials[i].voice])) return out;
        wanted[i] = 1;
    }
    if (wanted[0] != 0 && wanted[1] != 0 && note.partials[0].voice == note.partials[1].voice) wanted[0] = 0;
    unbound = uint32_t(wanted[0]) + wanted[1];
    // Claims are made on a copy; each early return below leaves the real requests as they were and
    // `valid` false.
    Sc55VoiceRequests requests = v.voice_requests;
    for (uint32_t round = 0; unbound > 0; ++round) {
        const int32_t top = topRequest(requests);
        // Refuses when the requests run out before the partials do, or when the topmost one is of
        // another kind, such as a release.
        if (round >= 128 || top < 0 || requests[size_t(top)].request != kBound) return out;
        uint32_t size = 0;
        const std::array<uint8_t, 2> group = groupOf(v.note_table, uint8_t(top), size);
        // A linked pair can't be claimed when only one partial is left to bind. Unlinked voices 9
        // and 5 take two rounds, 9 first; linked ones go in a single round.
        if (size > unbound) return out;
        for (uint32_t g = 0; g < size; ++g) {
            const uint8_t voice = group[g];
            requests[voice].request = 0;
            // Partial 1 is only the fallback here; the next line checks that it really is wanted,
            // still unbound and on this voice.
            const uint32_t i = wanted[0] != 0 && out.bound[0] == 0 && note.partials[0].voice == voice ? 0 : 1;
            if (wanted[i] == 0 || out.bound[i] != 0 || note.partials[i].voice != voice) return out;
            out.bound[i] = 1;
            --unbound;
        }
    }
    out.count = uint32_t(out.bound[0]) + out.bound[1];
    out.valid = true;
    v.voice_requests = requests;
    return out;
}
