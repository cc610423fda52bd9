#pragma once
// The voice start: turns an accepted note into one or two voices that are ready to sound. Each partial that
// plays is bound to the voice the allocator reserved for it, its initial state is computed (amplitude and
// filter envelopes, pitch and its envelope, pan and sends) and a voice-write batch is posted, which the
// controller tick's voice writer loads into the generator once the voices are silent.

#include <array>
#include <cstdint>

#include "synth/sc55/voices/sc55_lfo.hpp"
#include "synth/sc55/voices/sc55_partial_keying.hpp"

struct Sc55Controller;
struct Sc55Generator;
struct Sc55VoiceLoad;

inline constexpr uint8_t kSc55FreshStart = 0x80;  // key-record flag: the voice is damped and starts anew
inline constexpr uint8_t kSc55RequestVoicesChosen = 4;

struct Sc55PartialStart {
    uint8_t voice;  // 0xFF = the partial does not play
    Sc55KeyedPartial wave;
    uint8_t portamento_key;  // the key the partial glides from, 0xFF = none
    uint8_t in_use;          // the request's in-use byte: the partial plays on `voice`
    uint8_t flags;           // kSc55FreshStart, or clear: the voice keeps sounding into this note
    uint8_t level;           // the velocity as the partial's level curve maps it
};

struct Sc55NoteStart {
    uint8_t part;
    uint8_t note;
    uint8_t key;  // the played key
    uint8_t velocity;
    uint16_t instrument;
    uint8_t map;         // rhythm map 0 or 1 of a rhythm note, 0xFF melodic
    uint8_t portamento;  // time byte; bit 7 set = none
    std::array<Sc55PartialStart, 2> partials;
    // The voice request: its status (kSc55RequestVoicesChosen), its validity and that of the voice pair, the
    // enable bits of the partials that play and the pair itself (partial 0's voice in the low byte, partial
    // 1's in the high byte; negative = one voice, in the low byte).
    uint8_t request;
    uint8_t request_valid;
    uint8_t pair_valid;
    uint8_t enables;
    int16_t voice_pair;
};

enum Sc55VoiceStartStatus : uint32_t {
    kSc55StartIdle = 0,
    kSc55StartBusy = 1,
    kSc55StartStarted = 5,
    kSc55StartSilent = 6,
    kSc55StartFailed = 7,
    kSc55StartMoreSteps = 8,
};

inline constexpr uint32_t kSc55StartStepBudget = 5;

// What the voice start has bound to a voice: the entry of the voice assignment table.
struct Sc55VoiceAssignment {
    uint16_t instrument;
    uint16_t sample_id;
    uint8_t partial;
    uint8_t part;
    uint8_t key;
    uint8_t velocity;
    uint8_t sounding;  // the key record asked for a fresh start: the voice is damped first
    uint8_t state;     // 2 = bound
};

// The job of one voice start, kept in the voice control while its steps run: partial 0 is assigned, then
// partial 1 with the parameter set-up, then the LFO set-up, then one finishing step per partial, the last one
// with the commit that posts the voice-write batch.
struct Sc55VoiceStartJob {
    Sc55NoteStart note;
    uint32_t step;  // the next partial to assign: 0, 1, 2 = done
    std::array<uint8_t, 2> assigned;
    uint8_t finishing;
    uint32_t job_steps;                   // the partials that play
    uint32_t job_count;                   // finishing steps done
    std::array<uint8_t, 2> job_partials;  // the partial index of each playing entry
};

// Busy while an earlier start is in flight or its batch is posted; silent partials are the caller's to free; a
// structural failure sets the voice control's failed flag. Runs every step of the job in this one call.
uint32_t sc55_voice_start(Sc55Controller& controller, const Sc55NoteStart& note);
// One step of the job in hand; kSc55StartMoreSteps while more steps remain.
uint32_t sc55_voice_start_step(Sc55Controller& controller);

// Loads one voice into the generator: wave bank and addresses, loop, pitch step and the three ramps.
void sc55_load_voice(Sc55Generator& generator, const Sc55VoiceLoad& load);

// A voice that keeps sounding into a new note: its new phase step and, onto a new wave, that wave's addresses;
// its ramps run on.
void sc55_continue_voice(Sc55Generator& generator, const Sc55VoiceLoad& load);

// The LFO tables of the controller's sound data (which must be present).
Sc55LfoTables sc55_controller_lfo_tables(const Sc55Controller& controller);

// The generator voice's louder amplitude ramp falls quickly to silence; true when that was the amp ramp.
bool sc55_damp_generator_voice(Sc55Generator& generator, uint32_t voice);
