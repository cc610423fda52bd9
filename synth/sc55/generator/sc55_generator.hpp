#pragma once
// The SC-55 sound generator: 128 voice records reading delta-coded wave banks, the pitch-step table, the
// active-voice mask, four mix buses and the effects unit. Runs at 32000 Hz. The controller writes voices,
// pitch steps and the mask; the block renderer (sc55_generator_render.hpp) makes the sound.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "synth/sc55/generator/sc55_effects.hpp"

inline constexpr size_t kSc55Voices = 128;
inline constexpr size_t kSc55WaveBankWords = 0x100000;
inline constexpr size_t kSc55MaxBlock = 128;
inline constexpr uint32_t kSc55WaveAddressMask = 0xFFFFF;

// A level moving toward a target once per sample, or once per 4, 16, 64 or 128 samples. The controller
// derives every field from `control` (sc55_ramp_set_control); the generator only reads them.
struct Sc55Ramp {
    int32_t current;  // 19 bits; bits 5..18 give the Q14 multiplier
    int32_t target;
    int32_t step;
    uint16_t control;  // high byte target level, low byte rate code
    uint8_t shift;
    uint8_t tick_mask;  // the ramp moves on samples whose tick has all these bits 0
    uint8_t linear;
};
static_assert(sizeof(Sc55Ramp) == 20);
static_assert(offsetof(Sc55Ramp, control) == 12);
static_assert(offsetof(Sc55Ramp, linear) == 16);

struct Sc55Voice {
    const uint32_t* wave;  // the voice's wave bank, or the one silent word
    uint32_t wave_mask;    // 0xFFFFF with a bank, 0 without
    uint32_t address;      // 20-bit wave address
    uint32_t loop_start;
    uint32_t loop_end;  // last address of the forward leg
    uint8_t alternate;  // 1 = back-and-forth loop
    uint8_t reverse;    // 1 = the address steps by -1
    uint8_t backward;   // current leg of an alternating loop
    uint16_t phase;     // 14-bit address fraction
    uint8_t pitch_slot;
    int32_t base_sample;  // 20-bit sample just before `address`
    int32_t filter_low;
    int32_t filter_band;
    uint32_t filter_q;  // damping 0..127, applied as q / 64
    uint8_t filter_high_pass;
    Sc55Ramp amp;
    Sc55Ramp level;
    Sc55Ramp cutoff;
    std::array<uint32_t, 4> sends;  // Q6 gains: dry left, dry right, reverb, chorus
    uint8_t running;                // 0 = restart at the next block
    uint8_t report_loop;
    uint8_t loop_reported;
    uint64_t start_time;
};
static_assert(offsetof(Sc55Voice, wave_mask) == 8);
static_assert(offsetof(Sc55Voice, alternate) == 24);
static_assert(offsetof(Sc55Voice, phase) == 28);
static_assert(offsetof(Sc55Voice, pitch_slot) == 30);
static_assert(offsetof(Sc55Voice, base_sample) == 32);
static_assert(offsetof(Sc55Voice, filter_q) == 44);
static_assert(offsetof(Sc55Voice, amp) == 52);
static_assert(offsetof(Sc55Voice, level) == 72);
static_assert(offsetof(Sc55Voice, cutoff) == 92);
static_assert(offsetof(Sc55Voice, sends) == 112);
static_assert(offsetof(Sc55Voice, running) == 128);
static_assert(offsetof(Sc55Voice, start_time) == 136);
static_assert(sizeof(Sc55Voice) == 144);

enum Sc55Bus : size_t { kSc55BusLeft = 0, kSc55BusRight = 1, kSc55BusReverb = 2, kSc55BusChorus = 3 };

struct Sc55Generator {
    std::vector<std::vector<uint32_t>> wave_banks;  // each exactly 0x100000 delta words
    std::array<std::array<uint8_t, 256>, 3> wave_headers;
    std::array<Sc55Voice, kSc55Voices> voices;
    std::array<uint16_t, kSc55Voices> pitch_steps;  // 0x4000 = one wave sample per output sample
    uint32_t voice_limit;
    std::array<uint32_t, 4> active_mask;
    std::unique_ptr<Sc55Effects> effects;
    uint8_t effects_warm;
    uint8_t started;
    uint8_t allow_x8;
    std::array<int32_t, 4> output;  // last mixed sample: left, right, reverb input, chorus input
    uint16_t delay_position;        // 14 bits, down one per sample
    uint16_t noise;                 // LFSR stepped once per sample
    uint64_t sample_count;
    int32_t reported_voice;  // -1 = none
    std::array<std::array<int32_t, kSc55MaxBlock>, 4> mix;
};

// The interpolation kernel: per phase >> 7, the cumulative weights applied to the delta words at a, a + 1
// and a + 2 (4096 = 1.0).
using Sc55InterpRow = std::array<int32_t, 3>;
using Sc55InterpTable = std::array<Sc55InterpRow, 128>;

Sc55InterpTable sc55_build_interp_table();
bool sc55_detect_avx2();

extern const Sc55InterpTable sc55_interp_table;
extern const bool sc55_cpu_has_avx2;
// What a voice without a bank reads.
extern const uint32_t sc55_silent_wave_word;

// Builds the generator in `generator` from three waveform images and a voice limit (capped at 128).
void sc55_generator_init(Sc55Generator& generator, std::span<const uint8_t> image0, std::span<const uint8_t> image1,
                         std::span<const uint8_t> image2, uint32_t voice_limit);

// Appends a bank of delta words, cut or zero-extended to exactly 0x100000 words.
void sc55_generator_add_wave_bank(Sc55Generator& generator, std::vector<uint32_t> bank);

// The wave words of one waveform image (exactly 0x100000; words past the image stay 0).
std::vector<uint32_t> sc55_wave_words(std::span<const uint8_t> image);

// Sets a ramp's control word and derives its target, step, shift, tick mask and kind from it.
void sc55_ramp_set_control(Sc55Ramp& ramp, uint16_t control);

inline bool sc55_voice_active(const Sc55Generator& generator, uint32_t voice) {
    return (generator.active_mask[voice >> 5] >> (voice & 31)) & 1u;
}
