#pragma once
// The firmware's note-on: the tone's one or two voices chosen by structure, split and velocity, room made by
// stealing from parts over their reserve, the wait for stolen voices to fade, and each voice programmed in the
// sound (sample, routing into the effect DSP, mix levels, attack, pitch, key-on). Also the voice limit.

#include <array>
#include <cstdint>
#include <span>

#include "synth/cm64/cm32p/controller/cm32p_controller.hpp"
#include "synth/cm64/cm32p/controller/cm32p_part_state.hpp"

inline constexpr uint8_t kCm32pNoSample = 0xFF;
inline constexpr uint8_t kCm32pNoVoice = 255;

struct Cm32pSampleHeader {
    uint32_t start;  // 18-bit sample address
    uint16_t length;
    uint16_t loop_length;
    uint8_t bank_byte;  // header byte 2: bits 2-5 bank, 6 one-shot, 7 seam doubling
    int8_t coarse;
    uint8_t root;
    int8_t fine;

    uint16_t end_word() const { return uint16_t((start + length) / 4); }
    uint16_t loop_start_word() const { return uint16_t(end_word() - loop_length / 4); }
    uint16_t start_word() const { return uint16_t(start / 4); }
    uint16_t start_fraction() const { return uint16_t((start & 3) * 16384); }
    uint16_t bank_register() const { return uint16_t((bank_byte & 0xBC) * 256); }
    bool one_shot() const { return bank_byte & 0x40; }
};

Cm32pSampleHeader cm32p_read_sample_header(const Cm32pPartState& state, uint8_t sample);

struct Cm32pSplit {
    bool sounds;
    uint8_t sample;
    Cm32pSampleHeader header;
};

// The sample a partial plays for note n: the first of its eleven upper keys at or above n, else the twelfth split.
Cm32pSplit cm32p_tone_split(const Cm32pPartState& state, uint8_t group, uint8_t tone, int partial, int note);

struct Cm32pAllocation {
    bool ok = false;
    std::array<uint8_t, 3> force_off{kCm32pNoVoice, kCm32pNoVoice, kCm32pNoVoice};
    std::array<uint8_t, 3> wait_for{kCm32pNoVoice, kCm32pNoVoice, kCm32pNoVoice};
    uint8_t force_count = 0;
    uint8_t wait_count = 0;
    uint8_t first = kCm32pNoVoice;   // voice A
    uint8_t second = kCm32pNoVoice;  // voice B
};

Cm32pAllocation cm32p_allocate_voices(Cm32pPartState& state, int part, int need);
uint8_t cm32p_find_steal_voice(const Cm32pPartState& state, int part, uint8_t excluded);

void cm32p_note_on(Cm32pPartState& state, Cm32pClock& clock, int part, uint8_t key, uint8_t velocity);

struct Cm32pNotePitchVoice {
    Cm32pSampleHeader header;
    int8_t detune;  // -1, 0, +1
    int16_t word = 0;
    int16_t base = 0;
};

// Pitch words (256 per semitone) of one or two voices, lowered by whole octaves to stay under the ceiling.
void cm32p_note_pitch(const Cm32pPartState& state, std::span<Cm32pNotePitchVoice> voices, int note, uint8_t master,
                      uint8_t fine, uint8_t depth, bool key_mapped, uint8_t key_shift, int16_t bend_offset);

// Routes a voice (and a second of the same generator, or kCm32pNoVoice) into its effect DSP at the mix levels.
void cm32p_voice_dsp_route(Cm32pPartState& state, Cm32pClock& clock, int voice, int second, uint8_t mix_a,
                           uint8_t mix_b);

// Limits the voices to 31 (voices 1-31) up to 64; a change stops every voice.
void cm32p_set_voice_limit(Cm32pPartState& state, int limit, uint64_t time);
