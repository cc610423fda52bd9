/*
 * Tracks which voices and notes are free and which part, note and partner each busy voice belongs
 * to. Free voices and free notes sit in singly linked lists, and each part chains its sounding
 * notes from oldest to newest. sc55_take_note_and_voices fails when voices are short, so
 * sc55_steal_voices has to make room before it. Kills go through sc55_kill_note, which frees the
 * voices in the table and asks the generator to fade them.
 */
#include "synth/sc55/voices/sc55_voice_allocation.hpp"

#include <algorithm>
#include <bitset>

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/generator/sc55_generator.hpp"

// Returns false without touching the table when a count is outside 1..128.
bool sc55_note_table_init(Sc55NoteTable& table, uint32_t voice_count, uint32_t note_count) {
    if (voice_count < 1 || voice_count > 128 || note_count < 1 || note_count > 128) return false;
    table.voice_count = uint8_t(voice_count);
    for (uint32_t v = 0; v < 128; ++v) {
        table.voice_next[v] = kSc55None;
        table.voice_prev[v] = kSc55None;
        Sc55VoiceSlot& slot = table.voices[v];
        slot.release = 0;
        slot.state = kSc55FreeSlot;
        // Free voices are chained downwards: with 24 voices the head is 23, then 22, and voice 0
        // ends the list. Slots at or above the count stay out of it.
        slot.next_free = v < voice_count && v > 0 ? uint8_t(v - 1) : kSc55None;
    }
    table.free_voice_head = uint8_t(voice_count - 1);
    table.free_voice_tail = 0;
    table.free_voice_count = uint8_t(voice_count);
    for (uint32_t n = 0; n < note_count; ++n) {
        Sc55NoteSlot& note = table.notes[n];
        note.next = n + 1 < note_count ? uint8_t(n + 1) : kSc55None;
        note.prev = kSc55None;
        note.state = kSc55FreeSlot;
        note.key = kSc55None;
        table.note_voice1[n] = kSc55None;
        table.note_voice2[n] = kSc55None;
    }
    table.free_note_head = 0;
    // Mono parts play legato until the switch is turned off.
    table.legato_enabled = 1;
    for (uint32_t p = 0; p < kSc55Parts; ++p) {
        table.part_head[p] = kSc55None;
        table.part_tail[p] = kSc55None;
        // 127 stands for an empty part, so the first lower key replaces it.
        table.part_lowest_key[p] = 127;
        table.part_voice_count[p] = 0;
        table.part_hold[p] &= uint8_t(~1u);
        // By default the steal chain runs from the highest part down and ends at part 0.
        table.steal_next_part[p] = p == 0 ? kSc55None : uint8_t(p - 1);
    }
    return true;
}

// Leaves both free lists empty, so no note can be taken until sc55_note_table_init builds them.
void sc55_note_table_clear(Sc55NoteTable& table, std::array<Sc55SostenutoRecord, kSc55Parts>& sostenuto) {
    table = Sc55NoteTable{};
    table.voice_next.fill(kSc55None);
    table.voice_prev.fill(kSc55None);
    table.voice_owner.fill(kSc55None);
    table.voice_partner.fill(kSc55None);
    table.note_voice2.fill(kSc55None);
    table.note_voice1.fill(kSc55None);
    table.free_note_head = kSc55None;
    table.free_voice_head = kSc55None;
    table.free_voice_tail = kSc55None;
    table.voice_count = 24;
    for (Sc55SostenutoRecord& record : sostenuto) {
        record = Sc55SostenutoRecord{};
        // inSostenuto stops at the first kSc55None, so a zeroed record would read as holding key
        // 0.
        record.keys.fill(kSc55None);
    }
}

namespace {

constexpr uint8_t kDampRequest = 4;
constexpr uint8_t kLimitedMultiTag = 0x04;

bool countsValid(const Sc55NoteTable& t) {
    return t.free_voice_count <= 128;
}

// Adding at the tail keeps the oldest note at the head, which stealing in mode 0 relies on.
void appendNote(Sc55NoteTable& t, uint8_t part, uint8_t note) {
    Sc55NoteSlot& slot = t.notes[note];
    slot.prev = t.part_tail[part];
    slot.next = kSc55None;
    if (t.part_tail[part] == kSc55None) {
        t.part_head[part] = note;
    } else {
        t.notes[t.part_tail[part]].next = note;
    }
    t.part_tail[part] = note;
}

// Does not check for an empty list; the caller must have confirmed that enough voices are free.
uint8_t takeVoice(Sc55NoteTable& t, uint8_t part, uint8_t note) {
    const uint8_t v = t.free_voice_head;
    t.free_voice_head = t.voices[v].next_free;
    if (t.free_voice_head == kSc55None) t.free_voice_tail = kSc55None;
    --t.free_voice_count;
    t.voices[v] = {part, note, 0, 0, 0, kSc55None};
    t.voice_partner[v] = kSc55None;
    ++t.part_voice_count[part];
    return v;
}

// With `to_head` the voice is the next one takeVoice hands out; otherwise it waits behind all the
// other free voices.
void releaseVoiceSlot(Sc55NoteTable& t, uint8_t v, bool to_head) {
    Sc55VoiceSlot& slot = t.voices[v];
    slot.state = kSc55FreeSlot;
    slot.release = 0;
    slot.release_tag = 0;
    if (t.free_voice_head == kSc55None) {
        slot.next_free = kSc55None;
        t.free_voice_head = t.free_voice_tail = v;
    } else if (to_head) {
        slot.next_free = t.free_voice_head;
        t.free_voice_head = v;
    } else {
        slot.next_free = kSc55None;
        t.voices[t.free_voice_tail].next_free = v;
        t.free_voice_tail = v;
    }
    ++t.free_voice_count;
}

bool recomputeLowestKey(Sc55NoteTable& t, uint8_t part) {
    uint8_t lowest = 127;
    uint8_t n = t.part_head[part];
    for (int steps = 0; n != kSc55None; ++steps) {
        // The step limit ends the walk if the links form a loop. False means a damaged chain, and
        // the stored lowest key is then left as it was.
        if (steps > 128 || n >= 128) return false;
        lowest = std::min(lowest, t.notes[n].key);
        n = t.notes[n].next;
    }
    t.part_lowest_key[part] = lowest;
    return true;
}

// The note's own links stay stale here, so the caller must follow with appendNote or reset the
// slot.
void unlinkNote(Sc55NoteTable& t, uint8_t part, uint8_t n) {
    const Sc55NoteSlot& note = t.notes[n];
    if (note.prev == kSc55None) {
        t.part_head[part] = note.next;
    } else {
        t.notes[note.prev].next = note.next;
    }
    if (note.next == kSc55None) {
        t.part_tail[part] = note.prev;
    } else {
        t.notes[note.next].prev = note.prev;
    }
}

// Unlinking has to come first, because the slot's `next` is then reused as the free-list link.
bool freeNote(Sc55NoteTable& t, uint8_t n, uint8_t part) {
    Sc55NoteSlot& note = t.notes[n];
    unlinkNote(t, part, n);
    const uint8_t key = note.key;
    note = Sc55NoteSlot{t.free_note_head, kSc55None, kSc55FreeSlot, kSc55None, 0, 0, 0};
    t.free_note_head = n;
    t.note_voice1[n] = t.note_voice2[n] = kSc55None;
    // `key` was saved before the slot was reset. The chain is rescanned only when the freed note
    // held the lowest key.
    return key != t.part_lowest_key[part] || recomputeLowestKey(t, part);
}

// Ramps the louder of the two envelopes down to 0 and leaves the other as it is; on a tie the
// level ramp is used. It changes only the request and the generator's voice, not the note table.
void quickDamp(Sc55VoiceRequests& requests, Sc55Generator& generator, uint8_t v) {
    Sc55Voice& voice = generator.voices[v];
    const bool ampLouder = voice.amp.current > voice.level.current;
    Sc55VoiceRequest& request = requests[v];
    request.envelope.fill(ampLouder ? kSc55DampStageAmp : kSc55DampStageLevel);
    request.damp_control[0] = kSc55DampRate;
    request.request = kDampRequest;
    Sc55Ramp& ramp = ampLouder ? voice.amp : voice.level;
    ramp.target = 0;
    ramp.control = 0x00B6;
    ramp.step = 0x2C00;
    ramp.shift = 4;
    ramp.linear = 0;
}

// The part's notes from the head, at most 128.
template <typename Visit>
bool walkPart(const Sc55NoteTable& t, uint8_t part, Visit visit) {
    uint8_t n = t.part_head[part];
    for (int steps = 0; n != kSc55None; ++steps) {
        if (steps >= 128 || n >= 128) return false;
        // Read before the visit, so the visitor may change this note's links. A visitor that stops
        // early still yields true; false means a bad link or a chain longer than 128.
        const uint8_t next = t.notes[n].next;
        if (!visit(n)) return true;
        n = next;
    }
    return true;
}

bool inSostenuto(const Sc55SostenutoRecord& record, uint8_t key) {
    for (uint8_t k : record.keys) {
        if (k == kSc55None) return false;
        if (k == key) return true;
    }
    return false;
}

// Kills the part's notes that `pick` names, one at a time from the head.
template <typename Pick>
int32_t killWhere(Sc55NoteTable& t, Sc55VoiceRequests& requests, uint8_t part, Sc55Generator& generator, bool to_head,
                  Pick pick) {
    std::bitset<128> visited;
    int32_t killed = 0;
    // Each kill replaces the table and unlinks the note, so the search starts again from the head.
    // On -1 the kills already made stay in effect.
    for (int round = 0; round < 128; ++round) {
        uint8_t found = kSc55None;
        if (!walkPart(t, part, [&](uint8_t n) {
                if (visited[n] || !pick(n)) return true;
                found = n;
                return false;
            })) {
            return -1;
        }
        if (found == kSc55None) return killed;
        visited[found] = true;
        if (!sc55_kill_note(t, requests, found, part, generator, to_head).ok) return -1;
        ++killed;
    }
    return -1;
}

// A note counts as loud as its quieter voice: 40 and 70 give 40. Without voices it returns 0xFF.
uint8_t noteLoudness(const Sc55NoteTable& t, uint8_t n) {
    uint8_t loudness = 0xFF;
    for (uint8_t v : {t.note_voice1[n], t.note_voice2[n]}) {
        if (v < 128) loudness = std::min(loudness, t.voice_loudness[v]);
    }
    return loudness;
}

// The quietest note of the pass: released notes, then notes off the lowest key, then those on it.
uint8_t pickStealNote(const Sc55NoteTable& t, uint8_t part) {
    // A later pass runs only if the earlier ones found nothing, so the lowest key is given up
    // last.
    for (int pass = 1; pass <= 3; ++pass) {
        uint8_t best = kSc55None;
        uint8_t bestLoudness = 0;
        walkPart(t, part, [&](uint8_t n) {
            const Sc55NoteSlot& note = t.notes[n];
            const bool lowest = note.key == t.part_lowest_key[part];
            const bool eligible = pass == 1 ? note.state == 2 : pass == 2 ? !lowest : lowest;
            // The strict comparison keeps the earlier note on a tie: loudnesses 40, 20, 20 select
            // the second.
            if (eligible && (best == kSc55None || noteLoudness(t, n) < bestLoudness)) {
                best = n;
                bestLoudness = noteLoudness(t, n);
            }
            return true;
        });
        if (best != kSc55None) return best;
    }
    return kSc55None;
}

// Kills notes of part q until enough voices are free (true) or q is down to `floor` voices (false).
bool stealFromPart(Sc55NoteTable& t, Sc55VoiceRequests& requests, uint8_t q, uint8_t mode, uint8_t floor,
                   Sc55Generator& generator, bool& valid) {
    // sc55_kill_note lowers both voices_to_free and the part's voice count, which moves the two
    // exit tests along. The floor is tested before a kill, so a two-voice note can go past it:
    // with floor 2 and 3 voices, killing a pair leaves 1.
    for (int round = 0; round < 128; ++round) {
        if (t.voices_to_free <= 0) return true;
        if (t.part_voice_count[q] <= floor) return false;
        // Mode 0 takes the oldest note and mode 2 the one chosen by pickStealNote. Any other mode
        // finds no note and ends as invalid.
        const uint8_t n = mode == 0 ? t.part_head[q] : mode == 2 ? pickStealNote(t, q) : kSc55None;
        if (n == kSc55None || !sc55_kill_note(t, requests, n, q, generator).ok) {
            valid = false;
            return false;
        }
    }
    return t.voices_to_free <= 0;
}

}  // namespace

Sc55TakenNote sc55_take_note_and_voices(Sc55NoteTable& t, const Sc55NoteRequest& r) {
    if (r.part >= kSc55Parts || r.partial_count < 1 || r.partial_count > 2 || !countsValid(t)) return {0, 0, 0, false};
    // Everything is checked before the first change, so a refused request leaves the table as it
    // was.
    if (t.free_note_head >= 128 || t.free_voice_count < r.partial_count || t.free_voice_head >= 128) {
        return {0, 0, 0, false};
    }
    const uint8_t n = t.free_note_head;
    t.free_note_head = t.notes[n].next;
    appendNote(t, r.part, n);
    Sc55NoteSlot& note = t.notes[n];
    note.note_class = r.note_class;
    note.key = r.key;
    note.held = r.held;
    note.flags = 0;
    note.state = 0;
    // A new note can only lower the stored key; raising it again is left to recomputeLowestKey
    // when a note goes.
    if (t.part_lowest_key[r.part] != kSc55None && r.key < t.part_lowest_key[r.part]) t.part_lowest_key[r.part] = r.key;
    const uint8_t v1 = takeVoice(t, r.part, n);
    t.note_voice1[n] = v1;
    uint8_t v2 = kSc55None;
    if (r.partial_count == 2) {
        v2 = takeVoice(t, r.part, n);
        t.note_voice2[n] = v2;
        // The partners point at each other; sc55_free_voice clears both links when either voice
        // goes.
        t.voice_partner[v1] = v2;
        t.voice_partner[v2] = v1;
    }
    return {n, v1, v2, true};
}

// Gives a sounding note a new key while it keeps its voices. Both voices must still name this part
// and note, or nothing is changed.
Sc55TakenNote sc55_reuse_note_voices(Sc55NoteTable& t, uint8_t part, uint8_t note, uint8_t key, uint8_t note_class) {
    if (part >= kSc55Parts || note >= 128 || key >= 128 || !countsValid(t)) return {0, 0, 0, false};
    const std::array<uint8_t, 2> voices = {t.note_voice1[note], t.note_voice2[note]};
    if (t.notes[note].state == kSc55FreeSlot || voices[0] >= 128) return {0, 0, 0, false};
    for (uint8_t v : voices) {
        if (v != kSc55None && (v >= 128 || t.voices[v].part != part || t.voices[v].note != note))
            return {0, 0, 0, false};
    }
    // The work is done on a copy, so a chain found damaged by recomputeLowestKey leaves the real
    // table untouched.
    Sc55NoteTable copy = t;
    // Moving the note to the tail makes it the part's newest, and so the last to be stolen in mode
    // 0.
    unlinkNote(copy, part, note);
    appendNote(copy, part, note);
    Sc55NoteSlot& slot = copy.notes[note];
    slot.state = 0;
    slot.key = key;
    slot.flags = 0;
    slot.note_class = note_class;
    slot.held = 1;
    // The old key may have been the lowest, so the minimum is rebuilt rather than compared.
    if (!recomputeLowestKey(copy, part)) return {0, 0, 0, false};
    t = copy;
    return {note, voices[0], voices[1], true};
}

// `n` and `p` must be the note and part that own `v`. The note is freed together with its last
// voice.
bool sc55_free_voice(Sc55NoteTable& t, uint8_t v, uint8_t n, uint8_t p, bool to_head) {
    if (n > 127 || p > 15 || v > 127 || t.part_voice_count[p] == 0 || t.free_voice_count >= 128) return false;
    if (t.note_voice1[n] == v) {
        // The second voice moves up, so an empty note_voice1 means no voices are left. With voices
        // 5 and 9, freeing 5 leaves 9 in the first place, and freeing 9 then frees the note.
        t.note_voice1[n] = t.note_voice2[n];
        t.note_voice2[n] = kSc55None;
    } else if (t.note_voice2[n] == v) {
        t.note_voice2[n] = kSc55None;
    } else {
        return false;
    }
    const uint8_t partner = t.voice_partner[v];
    if (partner < 128) t.voice_partner[partner] = kSc55None;
    t.voice_partner[v] = kSc55None;
    releaseVoiceSlot(t, v, to_head);
    --t.part_voice_count[p];
    return t.note_voice1[n] != kSc55None || freeNote(t, n, p);
}

// Frees a note with up to two voices and returns the note that followed it in the part. Changes go
// to a copy and damping waits until both voices are freed, so a failure alters neither the table
// nor the generator.
Sc55KillResult sc55_kill_note(Sc55NoteTable& t, Sc55VoiceRequests& requests, uint8_t n, uint8_t p,
                              Sc55Generator& generator, bool to_head) {
    if (n >= 128 || p >= kSc55Parts || t.notes[n].state == kSc55FreeSlot) return {kSc55None, false};
    // Saved now, because freeing the note overwrites its link.
    const uint8_t next = t.notes[n].next;
    Sc55NoteTable copy = t;
    std::array<uint8_t, 2> freed{kSc55None, kSc55None};
    for (size_t i = 0; i < freed.size() && copy.note_voice1[n] != kSc55None; ++i) {
        // The loop reads note_voice1 each time, since sc55_free_voice moves the second voice into
        // it.
        const uint8_t v = copy.note_voice1[n];
        if (v >= 128 || !sc55_free_voice(copy, v, n, p, to_head)) return {kSc55None, false};
        copy.voice_loudness[v] = 0;
        // Counts down the shortage that stealFromPart watches. sc55_steal_voices sets it anew
        // before use, so other kills do not upset it.
        --copy.voices_to_free;
        freed[i] = v;
    }
    if (copy.note_voice1[n] != kSc55None) return {kSc55None, false};
    for (uint8_t v : freed) {
        if (v != kSc55None) quickDamp(requests, generator, v);
    }
    t = copy;
    return {next, true};
}

// Deals with notes already sounding on the same key. Nothing happens when bit 7 of `mode` is clear
// or the low bits are 2.
bool sc55_apply_assign_mode(Sc55NoteTable& t, Sc55VoiceRequests& requests, uint8_t part, uint8_t key,
                            uint8_t note_class, uint8_t mode, const Sc55SostenutoRecord& sostenuto,
                            Sc55Generator& generator) {
    if (part >= kSc55Parts) return false;
    const uint8_t assign = mode & 0x03;
    if ((mode & 0x80) == 0 || assign == 2) return true;
    if (assign == 0) {
        // Assign 0 kills every note on the key, whatever its class, and puts the freed voices
        // first in line for reuse. The sostenuto test comes later, so it does not protect notes
        // here.
        return killWhere(t, requests, part, generator, true, [&](uint8_t n) { return t.notes[n].key == key; }) >= 0;
    }
    // In the remaining modes a key in the sostenuto record is neither tagged nor killed.
    if (inSostenuto(sostenuto, key)) return true;
    uint8_t tagged = kSc55None;
    const bool walked = walkPart(t, part, [&](uint8_t n) {
        Sc55NoteSlot& note = t.notes[n];
        if (note.key != key || note.note_class != note_class) return true;
        // Untagged matches are tagged and keep sounding; the first one already tagged is picked
        // for killing. With one untagged note on the key, the first repeat only tags it and the
        // next kills it.
        if (note.flags & kLimitedMultiTag) {
            tagged = n;
            return false;
        }
        note.flags |= kLimitedMultiTag;
        return true;
    });
    if (!walked) return false;
    // The kill waits until the walk is over, since it rewrites the chain being walked.
    return tagged == kSc55None || sc55_kill_note(t, requests, tagged, part, generator).ok;
}

// Returns the number of notes killed, or -1 on failure. Class 0 belongs to no group and kills
// nothing; freed voices go to the end of the free list.
int32_t sc55_kill_exclusive_group(Sc55NoteTable& t, Sc55VoiceRequests& requests, uint8_t part, uint8_t note_class,
                                  Sc55Generator& generator) {
    if (part >= kSc55Parts) return -1;
    if (note_class == 0) return 0;
    return killWhere(t, requests, part, generator, false,
                     [&](uint8_t n) { return t.notes[n].note_class == note_class; });
}

Sc55StealResult sc55_steal_voices(Sc55NoteTable& t, Sc55VoiceRequests& requests, const Sc55VoiceReserve& reserve,
                                  uint8_t p, uint8_t count, Sc55Generator& generator) {
    if (p >= kSc55Parts || count < 1 || count > 2 || reserve.steal_chain_start >= kSc55Parts || !countsValid(t)) {
        return {false, false};
    }
    if (t.free_voice_count >= count) return {true, true};
    // Only the shortage is stolen: with 2 wanted and 1 free, this is 1.
    t.voices_to_free = int8_t(count - t.free_voice_count);
    // The search starts at part 15 when the configured start is 0 or lies below p: for p = 9, a
    // start of 5 gives 15 while 12 stays 12.
    uint8_t q = reserve.steal_chain_start == 0 || reserve.steal_chain_start < p ? 15 : reserve.steal_chain_start;
    std::bitset<kSc55Parts> seen;
    bool valid = true;
    // `seen` ends the search if the chain loops back. Voices freed from one part remain freed and
    // reduce what the next must give.
    while (q < kSc55Parts && !seen[q]) {
        seen[q] = true;
        // Only parts holding more voices than their reserve are asked, and only down to that
        // reserve.
        if (reserve.reserve[q] < t.part_voice_count[q] &&
            stealFromPart(t, requests, q, reserve.steal_mode[q], reserve.reserve[q], generator, valid)) {
            return {true, true};
        }
        if (!valid) return {false, false};
        q = t.steal_next_part[q];
    }
    // As a last resort the requesting part gives up its own oldest notes, ignoring its reserve. If
    // it has too few voices, the result is a valid refusal, not a table error.
    if (t.part_voice_count[p] >= t.voices_to_free) {
        const bool enough = stealFromPart(t, requests, p, 0, 0, generator, valid);
        return {enough, valid};
    }
    return {false, true};
}
