/*
 * Turns a part's channel messages into changes of controller state and queued generator commands,
 * then hands those commands over with times that reflect the work done. A note start chooses its
 * timbre and allocates partials, if need be after a wait that renders blocks until a slot is free.
 * Releases walk the part's note list and each note's chain of partials, marking both so that
 * nothing is released twice. The release functions only fill the queue and return a count; their
 * caller must pass that count to la_hand_over, which charges the time and empties the queue.
 */
#include "synth/cm64/la/la_channel_messages.hpp"

#include <algorithm>
#include <cstring>

#include "synth/cm64/la/la_block_service.hpp"
#include "synth/cm64/la/la_command_schedule.hpp"
#include "synth/cm64/la/la_partial_alloc.hpp"
#include "synth/cm64/la/la_partial_envelopes.hpp"

namespace {

constexpr uint64_t kNoteOnCost = 863;
constexpr uint64_t kNoteOffCost = 346;
constexpr uint64_t kControlCost = 292;
constexpr uint64_t kBendCost = 353;
constexpr uint64_t kTimbreLoadCost = 979;
constexpr uint64_t kTimbreLoadTail = 17888;
constexpr uint64_t kSynthGroupCost = 2308;
constexpr uint64_t kPcmGroupCost = 1864;
// Set in a note's stored key when its note-off came while the hold pedal was down. Key 60 becomes
// 188, so a plain comparison with 60 no longer finds it.
constexpr uint8_t kHeldKey = 0x80;
constexpr uint8_t kReleasedNote = 0x40;

// Consecutive 2048-unit time words for the partials one message releases.
struct ReleaseClock {
    uint64_t start;
    uint32_t count = 0;
    uint16_t next() {
        // Equals (start + 391 * count) >> 11, cut to 16 bits. From start 4000 the first word is 1,
        // the next five are 2 and the seventh is 3.
        const uint16_t word = uint16_t((start >> 11) + (((start & 0x7FF) + 391 * uint64_t(count)) >> 11));
        ++count;
        return word;
    }
};

uint32_t releaseNote(LaController& c, int slot, ReleaseClock& clock) {
    LaControllerState& s = *c.memory->state;
    LaCommandQueue& q = *c.memory->queue;
    uint32_t released = 0;
    int guard = 0;
    // Links come two to a partial, hence x / 2. The chain ends at an index past the last link, and
    // guard bounds the walk even if the links form a loop.
    for (uint8_t x = s.notes.first_partial[slot]; x < 2 * kLaMaxPartials && guard < kLaMaxPartials;
         x = s.links.next[x], ++guard) {
        la_release_partial(s, q, x / 2, clock.next());
        // Only the first release of a link lowers the part's count, so a repeated one cannot take
        // it down twice. The returned total still includes it.
        if (s.links.state[x] != kLaLinkReleased) {
            LaPartRuntime& run = s.part[s.partial.part[x / 2] % kLaPartCount];
            if (run.partials_sounding > 0) --run.partials_sounding;
        }
        s.links.state[x] = kLaLinkReleased;
        ++released;
    }
    s.notes.flags[slot] |= kReleasedNote;
    return released;
}

template <typename Pick>
uint32_t releaseNotes(LaController& c, int part, uint64_t time, Pick pick) {
    LaControllerState& s = *c.memory->state;
    ReleaseClock clock{time};
    uint32_t released = 0;
    for (uint8_t n = s.part[part].note_head; n != kLaListEnd;) {
        // Read before the release, so the walk does not depend on what releasing does to the list.
        const uint8_t next = s.notes.next[n];
        // The released flag is tested first, so pick never sees a released note. That matters to
        // la_all_notes_off, whose pick also changes the note.
        if (!(s.notes.flags[n] & kReleasedNote) && pick(n)) released += releaseNote(c, n, clock);
        n = next;
    }
    return released;
}

uint8_t controllerLevel(const LaControlRomMap& map, uint8_t value) {
    return la_map_entry(map.controller_level_table, value);
}

}  // namespace

void la_read_part_timbre(LaController& c, int part) {
    const LaControlRomMap& map = *c.memory->map;
    LaControllerState& s = *c.memory->state;
    if (part >= kLaMelodicParts) return;
    const LaPatchTemp& patch = s.patch_temp[part];
    LaTimbre& temp = s.timbre_temp[part];
    if (patch.timbre_group == kLaGroupMemory) {
        const LaTimbre& source = s.timbre_memory[patch.timbre_number & 63].timbre;
        const uint8_t* from = reinterpret_cast<const uint8_t*>(&source);
        uint8_t* to = reinterpret_cast<uint8_t*>(&temp);
        // Timbre memory is copied byte by byte, each value capped at the limit for its offset, so
        // the part's copy stays in range whatever the memory holds.
        for (size_t i = 0; i < sizeof(LaTimbre); ++i) to[i] = std::min(from[i], la_map_timbre_limit(map, i));
        return;
    }
    // In the rhythm group, numbers from 64 up count from 0 again: 70 reads timbre 6.
    const uint32_t number = patch.timbre_group == kLaGroupRhythm && patch.timbre_number > 63 ? patch.timbre_number - 64u
                                                                                             : patch.timbre_number;
    la_map_read_timbre(map, temp, patch.timbre_group, number);
}

namespace {

uint64_t programChange(LaController& c, int part, uint8_t program, uint64_t t) {
    if (part >= kLaMelodicParts) return t;
    LaControllerState& s = *c.memory->state;
    // Overwrites only the leading sizeof(LaPatch) bytes; anything the patch temp holds beyond them
    // is kept. The timbre load that follows reads its selection from here, so the copy must come
    // first.
    std::memcpy(&s.patch_temp[part], &s.patch_memory[program & 127], sizeof(LaPatch));
    return la_load_part_timbre(c, t, part);
}

uint64_t pitchBend(LaController& c, int part, const LaMessage& m, uint64_t t) {
    LaControllerState& s = *c.memory->state;
    // The two 7-bit halves form 0..16383 with 8192 as the centre, which gives a bend of 0.
    const int32_t v = int32_t(m.data2) << 7 | m.data1;
    const int64_t scaled = int64_t(v - 8192) * 683 * s.patch_temp[part].bender_range;
    // Floor division: a negative bend rounds away from zero.
    const int64_t bend = scaled >= 0 ? scaled / 16384 : -((-scaled + 16383) / 16384);
    s.part[part].pitch_bend = int16_t(bend);
    return t + kBendCost;
}

int findNoteWithKey(const LaControllerState& s, int part, uint8_t key) {
    for (uint8_t n = s.part[part].note_head; n != kLaListEnd; n = s.notes.next[n]) {
        // The mask drops the held mark, so a note kept by the pedal also counts as the same key.
        if ((s.notes.key[n] & 0x7F) == (key & 0x7F)) return n;
    }
    return -1;
}

// Prepares the note: its timbre, stored key and partials needed; false when it is not to sound. Cuts a note of
// the same key where the assign mode asks for it.
bool noteSetup(LaController& c, int part, uint8_t key, uint8_t velocity, LaNoteContext& note, uint64_t t) {
    const LaControlRomMap& map = *c.memory->map;
    LaControllerState& s = *c.memory->state;
    note = {part, key, velocity, 0, -1, nullptr, nullptr};
    if (part < kLaMelodicParts) {
        note.key = la_transpose_key(s, part, key);
        note.timbre = &s.timbre_temp[part];
    } else {
        // Keys outside the rhythm setup have no entry and are ignored before any state of the part
        // is changed.
        if (key < kLaFirstRhythmKey || key >= kLaFirstRhythmKey + kLaRhythmKeys) return false;
        const LaRhythmKey& entry = s.rhythm_setup[key - kLaFirstRhythmKey];
        note.rhythm = &entry;
        const uint8_t f = entry.timbre;
        // Bit 6 selects the ROM's rhythm timbres, otherwise timbre memory; the low six bits are
        // the number in either.
        if (f & 0x40) {
            const uint8_t number = f & 63;
            note.timbre = &map.rhythm_timbres[number];
            if (number == 6 || number == 7) {
                // Timbres 6 and 7 share one voice: a new one cuts a sounding timbre 7.
                note.key = number == 6 ? 1 : 0;
                ReleaseClock clock{t};
                for (uint8_t n = s.part[part].note_head; n != kLaListEnd; n = s.notes.next[n]) {
                    // Key 0 is what timbre 7 is stored under, and timbre 6 is stored under 1. A
                    // sounding timbre 6 is therefore not released here.
                    if (!(s.notes.flags[n] & kReleasedNote) && s.notes.key[n] == 0) {
                        releaseNote(c, n, clock);
                        break;
                    }
                }
            }
        } else {
            note.timbre = &s.timbre_memory[f & 63].timbre;
        }
    }
    LaPartRuntime& run = s.part[part];
    run.envelope_mode = note.timbre->envelope_mode;
    run.partials_needed = la_map_entry(map.partial_count_table, note.timbre->partial_mute & 15);
    // With all partials muted there is nothing to allocate. The caller still hands over the queue,
    // as a release may have been queued above.
    if (run.partials_needed == 0) return false;
    // With bit 1 clear, a note of the same key is cut and its slot waited for; allocation is then
    // left to la_note_on. With the bit set, the new note is allocated without looking for the old
    // one.
    if (!(s.patch_temp[part].assign_mode & 2)) {
        const int same = findNoteWithKey(s, part, note.key);
        if (same >= 0) {
            la_cut_note(s, *c.memory->queue, same);
            note.wait_slot = same;
            note.waiting = 1;
            return true;
        }
    }
    la_allocate(map, s, *c.memory->queue, note);
    return true;
}

bool isPitchOff(const LaSynthCommand& cmd) {
    // The pitch word is stored low byte first. The value 0xFFFF opens a partial's start group,
    // which is how the hand-over finds the group boundaries.
    return cmd.alternative == kLaCommandPitch && (cmd.payload[2] | cmd.payload[3] << 8) == 0xFFFF;
}

// Hands the note's set-up over: the leading commands at t, each partial-start group after the time the
// firmware spends setting up its partial, and the pitch commands that sound the partials one block later.
uint64_t handOverNoteSetup(LaController& c, uint64_t t) {
    LaCommandQueue& q = *c.memory->queue;
    LaSynth& synth = *c.synth;
    uint64_t k = 0;
    for (; k < q.count && !isPitchOff(q.commands[k]); ++k) la_schedule_command(synth, t, kLaFromMessage, q.commands[k]);
    uint64_t groupEnd = k;
    while (k < q.count && isPitchOff(q.commands[k])) {
        groupEnd = k + 1;
        bool pcm = false;
        // A group runs up to the next pitch command of either kind, so the final pitch commands
        // stay out of the last group.
        while (groupEnd < q.count && q.commands[groupEnd].alternative != kLaCommandPitch) {
            pcm |= q.commands[groupEnd].alternative == kLaCommandStartPcm;
            ++groupEnd;
        }
        // The cost is added before the group is scheduled. From t = 1000, a synth group goes out
        // at 3308 and a PCM group after it at 5172.
        t += pcm ? kPcmGroupCost : kSynthGroupCost;
        for (; k < groupEnd; ++k) la_schedule_command(synth, t, kLaFromMessage, q.commands[k]);
    }
    // The hold kind keeps later commands for the partial at least one block behind its pitch
    // command.
    for (; k < q.count; ++k) la_schedule_command(synth, t, kLaHoldPartial, q.commands[k]);
    q.count = 0;
    return t;
}

}  // namespace

uint8_t la_transpose_key(const LaControllerState& s, int part, uint8_t key) {
    int k = int(key) + int(s.patch_temp[part].key_shift);
    while (k < 36) k += 12;
    while (k > 132) k -= 12;
    // Folding by octaves left k in 36..132, so the result is 12..108. Key 60 with shift 24 stays
    // 60; key 127 with shift 48 gives 175, folds to 127 and returns 103.
    return uint8_t(k - 24);
}

uint64_t la_channel_message(LaController& c, int part, const LaMessage& m, uint64_t t) {
    switch (m.status >> 4) {
        case 0x8:
            return la_note_off(c, t, part, m.data1);
        case 0x9:
            // A note-on with velocity 0 is a note-off, as MIDI defines it.
            return m.data2 == 0 ? la_note_off(c, t, part, m.data1) : la_note_on(c, t, part, m.data1, m.data2);
        case 0xB: {
            const uint32_t released = la_control_change(c, part, m.data1, m.data2, t + kControlCost);
            return la_hand_over(c, t + kControlCost, released);
        }
        case 0xC:
            return programChange(c, part, m.data1, t);
        case 0xE:
            return pitchBend(c, part, m, t);
        default:
            return t;  // aftertouch and channel pressure are not heard
    }
}

uint64_t la_note_on(LaController& c, uint64_t t, int part, uint8_t key, uint8_t velocity) {
    t += kNoteOnCost;
    LaNoteContext note;
    if (!noteSetup(c, part, key, velocity, note, t)) {
        // An ignored note may still have released a sounding rhythm timbre 7.
        la_hand_over_queue(c, t, kLaFromMessage);
        return t;
    }
    while (note.waiting) {
        // The queued cuts must reach the generator before the wait, or the partials it waits for
        // would not start to fade.
        la_hand_over_queue(c, t, kLaFromMessage);
        t = la_wait_partials(c, t, note.wait_slot);
        // Allocation may ask for another wait, so this repeats until it leaves waiting at 0.
        la_allocate(*c.memory->map, *c.memory->state, *c.memory->queue, note);
    }
    return handOverNoteSetup(c, t);
}

uint64_t la_note_off(LaController& c, uint64_t t, int part, uint8_t key) {
    // Melodic notes are stored under their transposed key, so the note-off goes through the same
    // mapping. Rhythm keys are passed on unchanged.
    if (part < kLaMelodicParts) key = la_transpose_key(*c.memory->state, part, key);
    t += kNoteOffCost;
    return la_hand_over(c, t, la_release_key(c, part, key, t));
}

uint64_t la_load_part_timbre(LaController& c, uint64_t t, int part) {
    t += kTimbreLoadCost;
    // This release ignores the pedal, so held notes go too and hold can be cleared afterwards.
    // With nothing to release, the whole load costs 979 + 17888 = 18867 units.
    t = la_hand_over(c, t, la_release_part(c, part, t));
    c.memory->state->part[part].hold = 0;
    la_read_part_timbre(c, part);
    return t + kTimbreLoadTail;
}

uint32_t la_release_key(LaController& c, int part, uint8_t key, uint64_t time) {
    LaControllerState& s = *c.memory->state;
    for (uint8_t n = s.part[part].note_head; n != kLaListEnd; n = s.notes.next[n]) {
        // Notes already released or held, and those with a nonzero envelope mode, are passed over.
        // Only the first match is handled, so two notes on one key need two note-offs.
        if (s.notes.key[n] != key || (s.notes.flags[n] & kReleasedNote) || s.notes.envelope_mode[n] != 0) continue;
        if (s.part[part].hold & 0x40) {
            s.notes.key[n] |= kHeldKey;
            return 0;
        }
        ReleaseClock clock{time};
        return releaseNote(c, n, clock);
    }
    return 0;
}

uint32_t la_release_held(LaController& c, int part, uint64_t time) {
    const LaControllerState& s = *c.memory->state;
    // No envelope mode test is needed, since the held mark is only ever put on notes of mode 0.
    return releaseNotes(c, part, time, [&](int n) { return (s.notes.key[n] & kHeldKey) != 0; });
}

uint32_t la_release_part(LaController& c, int part, uint64_t time) {
    return releaseNotes(c, part, time, [](int) { return true; });
}

uint32_t la_all_notes_off(LaController& c, int part, uint64_t time) {
    LaControllerState& s = *c.memory->state;
    if (s.part[part].partials_sounding == 0) return 0;
    const bool hold = (s.part[part].hold & 0x40) != 0;
    return releaseNotes(c, part, time, [&](int n) {
        if (s.notes.envelope_mode[n] != 0) return false;
        if (hold) {
            // With the pedal down the note is only marked, and is released when the pedal comes
            // up.
            s.notes.key[n] |= kHeldKey;
            return false;
        }
        return true;
    });
}

uint32_t la_control_change(LaController& c, int part, uint8_t number, uint8_t d, uint64_t time) {
    const LaControlRomMap& map = *c.memory->map;
    LaControllerState& s = *c.memory->state;
    LaPartRuntime& run = s.part[part];
    LaPatchTemp& patch = s.patch_temp[part];
    switch (number) {
        case 1:
            run.modulation = d;
            return 0;
        case 6:
            // Data entry counts only while registered parameter 0/0 is selected, and the range is
            // capped at 24.
            if (!run.rpn_deselected && run.rpn_lsb == 0 && run.rpn_msb == 0)
                patch.bender_range = std::min<uint8_t>(d, 24);
            return 0;
        case 7:
            patch.output_level = controllerLevel(map, d);
            return 0;
        case 10:
            // Scales 0..127 to 0..14: 64 gives 7 and 127 gives 14.
            patch.panpot = uint8_t((uint32_t(d) * 7712) >> 16);
            return 0;
        case 11:
            run.expression = controllerLevel(map, d);
            return 0;
        case 64:
            run.hold = d;
            return (d & 0x40) ? 0 : la_release_held(c, part, time);
        case 98:
        case 99:
            // Selecting a non-registered parameter makes data entry ineffective until controller
            // 100 or 101 arrives.
            run.rpn_deselected = 1;
            return 0;
        case 100:
        case 101:
            (number == 100 ? run.rpn_lsb : run.rpn_msb) = d;
            run.rpn_deselected = 0;
            return 0;
        case 121:
            run.second_level = 100;
            run.expression = 100;
            run.modulation = 0;
            run.hold = 0;
            run.pitch_bend = 0;
            return la_release_held(c, part, time);
        case 123:
            return la_all_notes_off(c, part, time);
        case 124:
        case 125:
        case 126:
        case 127:
            // Cleared first, so that the call below releases the notes instead of marking them as
            // held.
            run.hold = 0;
            return la_all_notes_off(c, part, time);
        default:
            return 0;
    }
}
