#include "synth/sc55/voices/sc55_note_on.hpp"

#include "synth/sc55/controller/sc55_controller.hpp"
#include "synth/sc55/controller/sc55_voice_control_queries.hpp"
#include "synth/sc55/voices/sc55_note_off.hpp"
#include "synth/sc55/voices/sc55_voice_start.hpp"

namespace {

constexpr uint8_t kRhythmBit = 0x10;
constexpr uint8_t kPolyBit = 0x80;
constexpr uint8_t kMap1Bit = 0x20;
constexpr uint8_t kMelodicClass = 0x80;
constexpr uint8_t kSpecialToneClass = 0x81;
constexpr uint8_t kLastOrdinaryKey = 124;
constexpr size_t kProgram127Table = 16424;

enum class Outcome { kWait, kDropped, kSilent, kStarted, kFailed };

// What the roads hand the common allocation and start.
struct NotePlan {
    uint8_t part;
    uint8_t key;  // the key the note is filed under
    uint8_t velocity;
    uint16_t instrument;
    uint8_t note_class;
    uint8_t pitch_key;
    uint8_t base;
    uint8_t map;  // 0xFF melodic
    bool glide;
    uint8_t glide_from;     // the key every partial glides from; 0xFF = the part's last keys
    uint8_t pair_wave_key;  // the key that picks the wave of a pair's second partial; 0xFF = `key`
};

uint8_t clampKey(int32_t value) {
    return uint8_t(value < 0 ? 0 : value > 127 ? 127 : value);
}

uint8_t melodicPitchKey(const Sc55Controller& c, uint8_t part, uint8_t key) {
    const Sc55PartParams& p = c.parts[part];
    uint8_t k = clampKey(int32_t(key) + p.coarse_tune + p.key_shift - 64);
    if (c.system.master_key_shift != 0) k = clampKey(int32_t(k) + c.system.master_key_shift - 64);
    return k;
}

// Kills on copies and writes back only when every kill succeeded.
template <typename Kill>
bool killOnCopies(Sc55Controller& c, Kill kill) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55NoteTable table = v.note_table;
    Sc55VoiceRequests requests = v.voice_requests;
    if (!kill(table, requests)) return false;
    v.note_table = table;
    v.voice_requests = requests;
    return true;
}

bool assignStep(Sc55Controller& c, const NotePlan& plan) {
    Sc55VoiceControl& v = c.voice_control;
    const uint8_t mode = c.part_routing[plan.part].mode;
    const Sc55SostenutoRecord& sostenuto = v.sostenuto[plan.part];
    return killOnCopies(c, [&](Sc55NoteTable& t, Sc55VoiceRequests& r) {
        if (plan.map < 2 && sc55_kill_exclusive_group(t, r, plan.part, plan.note_class, *c.generator) < 0) return false;
        const uint8_t assignMode = plan.map < 2 ? uint8_t(mode | kPolyBit) : mode;
        return sc55_apply_assign_mode(t, r, plan.part, plan.key, plan.note_class, assignMode, sostenuto, *c.generator);
    });
}

// The voice request of the taken note: its voices for the partials that play, in partial order, each with the
// level its curve maps the velocity to; `flags` is every partial's key-record flags.
Sc55NoteStart noteStart(const Sc55Controller& c, const NotePlan& plan, const Sc55TakenNote& taken,
                        const Sc55PartialChoice& choice, const Sc55Instrument& instrument, uint8_t flags) {
    const Sc55VoiceControl& v = c.voice_control;
    Sc55NoteStart start{};
    start.part = plan.part;
    start.note = taken.note;
    start.key = plan.key;
    start.velocity = plan.velocity;
    start.instrument = plan.instrument;
    start.map = plan.map;
    start.portamento = plan.glide ? v.part_notes[plan.part].portamento_time : uint8_t(0x80);
    start.request = kSc55RequestVoicesChosen;
    start.request_valid = 1;
    start.pair_valid = 1;
    start.enables = choice.enables;
    start.voice_pair = int16_t(taken.voice2 == kSc55None ? 0xFF00 | taken.voice1 : taken.voice2 << 8 | taken.voice1);
    const uint8_t voices[2] = {taken.voice1, taken.voice2};
    uint32_t next = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        Sc55PartialStart& partial = start.partials[i];
        partial.voice = kSc55None;
        partial.portamento_key = kSc55None;
        if (((choice.enables >> i) & 1) == 0) continue;
        partial.voice = voices[next++];
        partial.in_use = 1;
        partial.flags = flags;
        partial.level = choice.partials[i].mapped;
        if (plan.glide)
            partial.portamento_key = plan.glide_from < 128 ? plan.glide_from : v.portamento_from[plan.part][i];
        const bool pairWave = i == 1 && choice.count == 2 && plan.pair_wave_key < 128;
        const uint8_t waveKey = pairWave ? plan.pair_wave_key : plan.key;
        partial.wave = sc55_partial_setup_keyed(instrument.partials[i], plan.pitch_key, waveKey, partial.portamento_key,
                                                c.parts[plan.part].scale_tuning, (*c.sound_data)->sample_bank);
    }
    return start;
}

void noteStarted(Sc55Controller& c, const NotePlan& plan) {
    Sc55VoiceControl& v = c.voice_control;
    v.last_pitch_key = plan.pitch_key;
    v.portamento_from[plan.part] = {plan.pitch_key, plan.pitch_key};
    // The mono return to a held key needs the part's current note and its velocity.
    Sc55PartNoteState& notes = v.part_notes[plan.part];
    notes.last_key = plan.key;
    notes.last_velocity = plan.velocity;
}

Outcome takeAndStart(Sc55Controller& c, const NotePlan& plan, const Sc55PartialChoice& choice,
                     const Sc55Instrument& instrument) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55NoteTable table = v.note_table;
    const Sc55TakenNote taken =
        sc55_take_note_and_voices(table, {plan.part, plan.note_class, plan.key, 1, choice.count});
    if (!taken.valid) return Outcome::kFailed;
    const Sc55NoteStart start = noteStart(c, plan, taken, choice, instrument, kSc55FreshStart);
    for (const Sc55PartialStart& partial : start.partials) {
        if (partial.voice != kSc55None && !partial.wave.valid) return Outcome::kDropped;
    }
    v.note_table = table;
    const uint32_t status = sc55_voice_start(c, start);
    if (status != kSc55StartStarted && status != kSc55StartSilent) return Outcome::kFailed;
    noteStarted(c, plan);
    return Outcome::kStarted;
}

Outcome play(Sc55Controller& c, const NotePlan& plan) {
    Sc55VoiceControl& v = c.voice_control;
    const Sc55SoundData& data = **c.sound_data;
    // Rhythm sets and tone numbers written by SysEx may name an instrument the sound data lacks.
    const Sc55Instrument* instrument = sc55_instrument(data, plan.instrument);
    if (instrument == nullptr) return Outcome::kDropped;
    const Sc55PartialChoice choice =
        sc55_select_partials(instrument->common[6] & 3, plan.velocity, instrument->partials[0], instrument->partials[1],
                             plan.base, c.parts[plan.part].soft_pedal >= 64, data.curves);
    if (choice.count == 0) return Outcome::kSilent;
    Sc55PendingNote& pending = v.pending_note;
    if (pending.assign_done == 0) {
        if (!assignStep(c, plan)) return Outcome::kFailed;
        pending.assign_done = 1;
        if (sc55_voice_requests_pending(v)) return Outcome::kWait;
    }
    if (v.note_table.free_voice_count < choice.count) {
        Sc55StealResult stolen{};
        const bool ok = killOnCopies(c, [&](Sc55NoteTable& t, Sc55VoiceRequests& r) {
            stolen = sc55_steal_voices(t, r, c.system.voice_reserve, plan.part, choice.count, *c.generator);
            return stolen.valid;
        });
        if (!ok) return Outcome::kFailed;
        // A drum that finds no voice ends silently; a melodic note is counted as dropped.
        if (!stolen.enough) return plan.map < 2 ? Outcome::kSilent : Outcome::kDropped;
        if (sc55_voice_requests_pending(v) || v.note_table.free_voice_count < choice.count) return Outcome::kWait;
    }
    return takeAndStart(c, plan, choice, *instrument);
}

bool soundDataReady(const Sc55Controller& c) {
    return c.sound_data != nullptr && *c.sound_data != nullptr;
}

Outcome rhythmNote(Sc55Controller& c, const Sc55PendingNote& n) {
    const Sc55PartParams& part = c.parts[n.part];
    if (c.rhythm_bank_valid != 1 || n.key >= 128 || n.velocity == 0 || part.program >= 128) return Outcome::kDropped;
    const uint8_t map = (c.part_routing[n.part].mode & kMap1Bit) != 0 ? 0 : 1;
    const Sc55RhythmKeyTable& table = c.rhythm_key_tables[map];
    const uint16_t drum = table.instrument[n.key];
    if ((drum & 0x8000) != 0) return Outcome::kSilent;
    // A note that waited after its assign step ends silently when the rhythm set changed the key's drum.
    Sc55PendingNote& pending = c.voice_control.pending_note;
    if (pending.assign_done == 1 && pending.drum != drum) return Outcome::kSilent;
    pending.drum = drum;
    NotePlan plan{};
    plan.part = n.part;
    plan.key = n.key;
    plan.velocity = n.velocity;
    plan.instrument = drum;
    plan.note_class = table.assign_group[n.key];
    plan.map = map;
    plan.base = part.program == 127 ? c.rhythm_bank[kProgram127Table + n.key] : 0;
    const int32_t shift = int32_t(part.key_shift) + part.coarse_tune - 64;
    const int32_t pitch = int32_t(table.pitch[n.key]) + shift;
    plan.pitch_key = pitch < 0 || pitch > 127 ? (shift < 0 ? 0 : 127) : uint8_t(pitch);
    // A drum's second partial takes its wave from the drum's source key, unless the key is classed as a
    // melodic note or special tone.
    const bool ownWave = plan.note_class == kMelodicClass || plan.note_class == kSpecialToneClass;
    plan.pair_wave_key = ownWave ? kSc55None : table.pitch[n.key];
    return play(c, plan);
}

NotePlan melodicPlan(const Sc55Controller& c, const Sc55PendingNote& n) {
    NotePlan plan{};
    plan.part = n.part;
    plan.key = n.key;
    plan.velocity = n.velocity;
    plan.instrument = uint16_t(n.instrument);
    plan.note_class = kMelodicClass;
    plan.map = kSc55None;
    plan.glide = c.voice_control.part_notes[n.part].portamento != 0 && n.key <= kLastOrdinaryKey;
    plan.pitch_key = melodicPitchKey(c, n.part, n.key);
    plan.glide_from = kSc55None;
    plan.pair_wave_key = kSc55None;
    return plan;
}

// Keys 125..127 play the instrument's special tones; a tone with its top bit set is silent.
Outcome specialTone(Sc55Controller& c, const Sc55PendingNote& n) {
    const Sc55Instrument* instrument = sc55_instrument(**c.sound_data, n.instrument & 0xFFFF);
    if ((n.instrument & kSc55InstrumentValid) == 0 || instrument == nullptr) return Outcome::kFailed;
    const size_t i = size_t(n.key - 125);
    const uint16_t tone = uint16_t(instrument->common[8 + 2 * i] << 8 | instrument->common[9 + 2 * i]);
    if ((tone & 0x8000) != 0) return Outcome::kSilent;
    NotePlan plan = melodicPlan(c, n);
    plan.instrument = tone;
    plan.key = clampKey(instrument->common[14 + i]);
    plan.note_class = kSpecialToneClass;
    plan.pitch_key = melodicPitchKey(c, n.part, plan.key);
    plan.glide = false;
    return play(c, plan);
}

// The voices of the part's held note can carry a new note of `choice`: each plays the instrument's partial
// that the choice needs next, in partial order, and still sounds before its release.
bool reusable(const Sc55VoiceControl& v, uint8_t note, const Sc55PartialChoice& choice, uint16_t instrument) {
    const Sc55NoteTable& t = v.note_table;
    if (note >= 128 || t.notes[note].state != 0 || t.notes[note].note_class != kMelodicClass) return false;
    const uint8_t voices[2] = {t.note_voice1[note], t.note_voice2[note]};
    uint32_t next = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        if (((choice.enables >> i) & 1) == 0) continue;
        const uint8_t voice = voices[next++];
        if (voice >= 128) return false;
        const Sc55VoiceState& s = v.voice_slots[voice];
        if (s.active == 0 || s.partial != i || s.instrument != instrument || s.state_code > kSc55CodeSounding ||
            s.tva.segment >= kSc55TvaRelease) {
            return false;
        }
    }
    return next == 2 || voices[next] == kSc55None;
}

// A voice of the part's first note plays another instrument than the pending note.
bool predecessorDiffers(const Sc55VoiceControl& v, uint8_t note, uint16_t instrument) {
    const Sc55NoteTable& t = v.note_table;
    for (uint8_t voice : {t.note_voice1[note], t.note_voice2[note]}) {
        if (voice < 128 && voice != v.pending_note.legato_voice && v.voice_slots[voice].instrument != instrument) {
            return true;
        }
    }
    return false;
}

// Legato: the new note takes over the held note's voices, which keep sounding into it without a new attack.
Outcome legatoNote(Sc55Controller& c, uint8_t predecessor, const NotePlan& plan, const Sc55PartialChoice& choice,
                   const Sc55Instrument& instrument) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55NoteTable table = v.note_table;
    const Sc55TakenNote taken = sc55_reuse_note_voices(table, plan.part, predecessor, plan.key, kMelodicClass);
    if (!taken.valid) return Outcome::kFailed;
    const Sc55NoteStart start = noteStart(c, plan, taken, choice, instrument, 0);
    for (const Sc55PartialStart& partial : start.partials) {
        if (partial.voice != kSc55None && (!partial.wave.valid || partial.wave.silent)) return Outcome::kDropped;
    }
    v.note_table = table;
    const uint32_t status = sc55_voice_start(c, start);
    if (status != kSc55StartStarted) return Outcome::kFailed;
    noteStarted(c, plan);
    return Outcome::kStarted;
}

Outcome cutPartNotes(Sc55Controller& c, uint8_t part) {
    Sc55VoiceControl& v = c.voice_control;
    v.program_changed = uint16_t(v.program_changed & ~(1u << part));
    const bool killed = killOnCopies(
        c, [&](Sc55NoteTable& t, Sc55VoiceRequests& r) { return sc55_kill_part_notes(t, r, part, *c.generator); });
    return killed ? Outcome::kWait : Outcome::kFailed;
}

// The partials of the pending note's instrument that its velocity plays, with their levels.
Sc55PartialChoice choiceOf(const Sc55Controller& c, const Sc55PendingNote& n, const Sc55Instrument& instrument) {
    return sc55_select_partials(instrument.common[6] & 3, n.velocity, instrument.partials[0], instrument.partials[1], 0,
                                c.parts[n.part].soft_pedal >= 64, (*c.sound_data)->curves);
}

// A mono part plays one note: a new key while the part's note is held moves that note's voices there (legato)
// when the note table's legato switch is on and they play the same instrument; a program change, another
// instrument or the switch off cut the part's notes first, and the note starts fresh one pass later.
Outcome monoNote(Sc55Controller& c, Sc55PendingNote& n) {
    Sc55VoiceControl& v = c.voice_control;
    if ((n.instrument & kSc55InstrumentValid) == 0) return Outcome::kSilent;
    const Sc55Instrument* instrument = sc55_instrument(**c.sound_data, n.instrument & 0xFFFF);
    if (instrument == nullptr) return Outcome::kFailed;
    Sc55PartNoteState& notes = v.part_notes[n.part];
    if (n.returning == 0) notes.keys_down[n.key >> 5] |= uint32_t(1) << (n.key & 31);
    const NotePlan plan = melodicPlan(c, n);
    const Sc55PartialChoice choice = choiceOf(c, n, *instrument);
    const uint8_t head = v.note_table.part_head[n.part];
    if (choice.count == 0) {
        // A return to a held key that plays nothing ends the sounding note as its key's release would.
        notes.control_key = kSc55None;
        if (n.returning == 0 || head == kSc55None) return Outcome::kSilent;
        Sc55NoteTable& t = v.note_table;
        const bool released = sc55_release_key(t, v.sostenuto[n.part], n.part, t.notes[head].key, kMelodicClass);
        return released ? Outcome::kSilent : Outcome::kFailed;
    }
    const bool changed = ((v.program_changed >> n.part) & 1) != 0;
    if (changed || (head != kSc55None && predecessorDiffers(v, head, plan.instrument))) return cutPartNotes(c, n.part);
    if (head == kSc55None) return play(c, plan);
    if (v.note_table.legato_enabled == 0 || !reusable(v, head, choice, plan.instrument)) {
        return cutPartNotes(c, n.part);
    }
    return legatoNote(c, head, plan, choice, *instrument);
}

// The newest note of the part on `key`, searched from the tail, or none.
uint8_t newestOnKey(const Sc55NoteTable& t, uint8_t part, uint8_t key) {
    uint32_t steps = 0;
    for (uint8_t n = t.part_tail[part]; n != kSc55None && steps < 128; n = t.notes[n].prev, ++steps) {
        if (n >= 128) return kSc55None;
        if (t.notes[n].key == key && t.notes[n].note_class == kMelodicClass) return n;
    }
    return kSc55None;
}

Outcome releasePredecessor(Sc55Controller& c, Sc55PendingNote& n, uint8_t predecessor) {
    Sc55VoiceControl& v = c.voice_control;
    v.program_changed = uint16_t(v.program_changed & ~(1u << n.part));
    n.predecessor_released = 1;
    const bool killed = killOnCopies(c, [&](Sc55NoteTable& t, Sc55VoiceRequests& r) {
        return sc55_kill_note(t, r, predecessor, n.part, *c.generator).ok;
    });
    return killed ? Outcome::kWait : Outcome::kFailed;
}

// A polyphonic part with a portamento-control key: the new note glides from that key. The held note on the
// key hands its voices over (legato) as on a mono part, or gives way to fresh voices.
Outcome portamentoControlNote(Sc55Controller& c, Sc55PendingNote& n) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55PartNoteState& notes = v.part_notes[n.part];
    const Sc55Instrument* instrument = sc55_instrument(**c.sound_data, n.instrument & 0xFFFF);
    if (instrument == nullptr) return Outcome::kFailed;
    const Sc55PartialChoice choice = choiceOf(c, n, *instrument);
    if (choice.count == 0) {
        notes.control_key = kSc55None;
        return Outcome::kSilent;
    }
    NotePlan plan = melodicPlan(c, n);
    plan.glide = true;
    plan.glide_from = melodicPitchKey(c, n.part, notes.control_key);
    const uint8_t predecessor =
        n.predecessor_released == 0 ? newestOnKey(v.note_table, n.part, notes.control_key) : kSc55None;
    Outcome outcome = Outcome::kWait;
    if (predecessor == kSc55None) {
        outcome = play(c, plan);
    } else if (((v.program_changed >> n.part) & 1) != 0 || predecessorDiffers(v, predecessor, plan.instrument) ||
               v.note_table.legato_enabled == 0 || !reusable(v, predecessor, choice, plan.instrument)) {
        return releasePredecessor(c, n, predecessor);
    } else {
        outcome = legatoNote(c, predecessor, plan, choice, *instrument);
    }
    if (outcome != Outcome::kWait) notes.control_key = kSc55None;
    return outcome;
}

// Without an instrument word the fresh road takes the built-in program table's instrument for the part's
// program, in bank 0 only; any other bank drops the note.
Outcome programNote(Sc55Controller& c, const Sc55PendingNote& n) {
    const Sc55PartParams& part = c.parts[n.part];
    const uint32_t word = sc55_builtin_program(part.bank, part.program);
    if ((word & kSc55InstrumentValid) == 0) return Outcome::kDropped;
    NotePlan plan = melodicPlan(c, n);
    plan.instrument = uint16_t(word);
    return play(c, plan);
}

Outcome melodicNote(Sc55Controller& c, Sc55PendingNote& n) {
    const uint8_t mode = c.part_routing[n.part].mode;
    if (n.key <= kLastOrdinaryKey && (mode & kPolyBit) == 0) return monoNote(c, n);
    if (n.key > kLastOrdinaryKey) return specialTone(c, n);
    const bool control = c.voice_control.part_notes[n.part].control_key < 128;
    if ((n.instrument & kSc55InstrumentValid) == 0) return control ? Outcome::kSilent : programNote(c, n);
    if (control) return portamentoControlNote(c, n);
    return play(c, melodicPlan(c, n));
}

}  // namespace

void sc55_note_on(Sc55Controller& c) {
    Sc55VoiceControl& v = c.voice_control;
    Sc55PendingNote& n = v.pending_note;
    if (n.active != 1 || sc55_voice_start_in_progress(v) || sc55_voice_requests_pending(v)) return;
    if (n.part >= kSc55Parts || !soundDataReady(c)) {
        n.active = 0;
        c.failed = 1;
        return;
    }
    const bool rhythm = (c.part_routing[n.part].mode & kRhythmBit) != 0;
    const Outcome outcome = rhythm ? rhythmNote(c, n) : melodicNote(c, n);
    if (outcome == Outcome::kWait) return;
    n.active = 0;
    if (outcome == Outcome::kDropped) ++c.ignored_messages;
    if (outcome == Outcome::kFailed) c.failed = 1;
}
