#pragma once
// The LA controller's memory, laid out like the device's: the six areas SysEx addresses, the run-time records
// of the nine parts, and the note and partial bookkeeping of the allocator. Every change for the sound generator
// leaves as a command appended to the queue, which the run loop hands over with time stamps.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "synth/cm64/la/la_control_rom_map.hpp"
#include "synth/cm64/la/la_synth_command.hpp"

inline constexpr int kLaPartCount = 9;  // parts 1-8, then the rhythm part
inline constexpr int kLaRhythmPart = 8;
inline constexpr int kLaMelodicParts = 8;
inline constexpr int kLaMaxPartials = 64;
inline constexpr int kLaRhythmKeys = 85;  // keys 24..108
inline constexpr int kLaFirstRhythmKey = 24;
inline constexpr size_t kLaCommandQueueCapacity = 1024;
inline constexpr uint8_t kLaListEnd = 0xFF;
inline constexpr uint8_t kLaChainStart = 0xFE;
inline constexpr uint8_t kLaPairFlag = 0x80;
inline constexpr uint8_t kLaLinkFree = 0x80;
inline constexpr uint8_t kLaLinkAllocated = 32;
inline constexpr uint8_t kLaLinkReleased = 64;

struct LaPatchTemp {
    uint8_t timbre_group;  // 0 preset A, 1 preset B, 2 memory, 3 rhythm
    uint8_t timbre_number;
    uint8_t key_shift;  // 24 = none
    uint8_t fine_tune;  // 50 = none
    uint8_t bender_range;
    uint8_t assign_mode;
    uint8_t reverb_switch;
    uint8_t reserved;
    uint8_t output_level;  // 0..100
    uint8_t panpot;        // 0..14
    uint8_t extra[6];      // written only by SysEx
};
static_assert(sizeof(LaPatchTemp) == 16);

struct LaRhythmKey {
    uint8_t timbre;  // bit 6 set: rhythm timbre (number & 63) of the map; clear: timbre memory entry
    uint8_t output_level;
    uint8_t panpot;
    uint8_t reverb_switch;
};
static_assert(sizeof(LaRhythmKey) == 4);

struct LaPatch {
    uint8_t timbre_group;
    uint8_t timbre_number;
    uint8_t key_shift;
    uint8_t fine_tune;
    uint8_t bender_range;
    uint8_t assign_mode;
    uint8_t reverb_switch;
    uint8_t reserved;
};
static_assert(sizeof(LaPatch) == 8);

struct LaTimbreMemoryEntry {
    LaTimbre timbre;
    uint8_t unused[10];
};
static_assert(sizeof(LaTimbreMemoryEntry) == 256);

struct LaSystemArea {
    uint8_t master_tune;
    uint8_t reverb_mode;
    uint8_t reverb_time;
    uint8_t reverb_level;
    uint8_t partial_reserve[kLaPartCount];
    uint8_t midi_channel[kLaPartCount];  // 0..15; a larger value matches no channel
    uint8_t master_volume;               // 0..100
};
static_assert(sizeof(LaSystemArea) == 23);
static_assert(offsetof(LaSystemArea, partial_reserve) == 4);
static_assert(offsetof(LaSystemArea, midi_channel) == 13);

struct LaPartRuntime {
    uint8_t second_level;  // 100 after every reset
    uint8_t expression;
    uint8_t modulation;
    uint8_t hold;
    uint8_t partials_needed;
    uint8_t partials_sounding;
    uint8_t partials_allocated;
    uint8_t note_head;  // kLaListEnd = no notes
    uint8_t partial_reserve;
    uint8_t envelope_mode;
    uint8_t rpn_deselected;
    uint8_t unused;
    int16_t pitch_bend;
    uint8_t rpn_lsb;
    uint8_t rpn_msb;
};
static_assert(sizeof(LaPartRuntime) == 16);
static_assert(offsetof(LaPartRuntime, pitch_bend) == 12);

// Per-partial controller state, one entry per partial.
struct LaPartialState {
    uint8_t structure_flags[kLaMaxPartials];  // bit 0: PCM
    uint8_t part[kLaMaxPartials];
    uint8_t key[kLaMaxPartials];
    uint8_t velocity[kLaMaxPartials];
    uint8_t output_flags[kLaMaxPartials];
    uint8_t wave_flags[kLaMaxPartials];
    uint8_t filter_value[kLaMaxPartials];  // cutoff byte, or the PCM wave's first table byte
    uint16_t pitch_base[kLaMaxPartials];
    uint8_t tvf_depth[kLaMaxPartials];
    uint8_t tvf_level[kLaMaxPartials];
    uint8_t tvf_phase[kLaMaxPartials];
    int16_t tvf_time_keyfollow[kLaMaxPartials];
    uint8_t tva_bias[kLaMaxPartials];
    int16_t tva_velocity[kLaMaxPartials];
    int16_t tva_base[kLaMaxPartials];
    uint8_t tva_phase[kLaMaxPartials];
    int16_t tva_level[kLaMaxPartials];
    uint8_t tva_rate[kLaMaxPartials];
    int16_t tva_time_keyfollow[kLaMaxPartials];
    uint16_t pitch_velocity_factor[kLaMaxPartials];
    int16_t pitch_current[kLaMaxPartials];
    int16_t pitch_start[kLaMaxPartials];
    uint8_t pitch_phase[kLaMaxPartials];
    int16_t pitch_lfo[kLaMaxPartials];
    int16_t pitch_time_keyfollow[kLaMaxPartials];
    int16_t pitch_step[kLaMaxPartials];
    uint8_t pitch_shift[kLaMaxPartials];
    uint16_t pitch_end_tick[kLaMaxPartials];
    uint8_t note_slot[kLaMaxPartials];
    uint8_t envelope_mode[kLaMaxPartials];
    const uint8_t* params[kLaMaxPartials];            // the partial's 58-byte parameter block
    const LaRhythmKey* rhythm_entry[kLaMaxPartials];  // null for melodic parts
};

struct LaNoteSlots {
    uint8_t next[kLaMaxPartials];
    uint8_t previous[kLaMaxPartials];
    uint8_t first_partial[kLaMaxPartials];
    uint8_t key[kLaMaxPartials];  // bit 7: held by the hold pedal
    uint8_t velocity[kLaMaxPartials];
    uint8_t part[kLaMaxPartials];
    uint8_t flags[kLaMaxPartials];  // bit 6: released
    uint8_t envelope_mode[kLaMaxPartials];
    uint8_t free_head;
};

// Indexed by partial position (twice the partial number).
struct LaPartialLinks {
    uint8_t next[2 * kLaMaxPartials];
    uint8_t previous[2 * kLaMaxPartials];
    uint8_t state[2 * kLaMaxPartials];  // kLaLinkFree, kLaLinkAllocated or kLaLinkReleased
    uint8_t output_flags[2 * kLaMaxPartials];
    uint8_t free_head;
    uint8_t free_count;
};

struct LaControllerState {
    int32_t partial_count;  // 32..64
    LaPatchTemp patch_temp[kLaPartCount];
    LaRhythmKey rhythm_setup[kLaRhythmKeys];
    LaTimbre timbre_temp[kLaMelodicParts];
    LaPatch patch_memory[128];
    LaTimbreMemoryEntry timbre_memory[64];
    LaSystemArea system;
    LaPartRuntime part[kLaPartCount];
    LaPartialState partial;
    LaNoteSlots notes;
    LaPartialLinks links;
    uint8_t master_volume;
    int16_t master_tune_offset;
};

struct LaCommandQueue {
    LaSynthCommand commands[kLaCommandQueueCapacity];
    uint64_t count;
    int32_t dropped;
};

struct LaPartMemory {
    const LaControlRomMap* map;
    std::unique_ptr<LaControllerState> state;
    std::unique_ptr<LaCommandQueue> queue;
    uint8_t reverb_image[3];
};

// Appends a command; a full queue counts the command as dropped.
void la_queue_push(LaCommandQueue& queue, const LaSynthCommand& command);

void la_part_memory_create(LaPartMemory& memory, const LaControlRomMap& map);
void la_part_memory_reset(LaPartMemory& memory);

void la_state_reset(LaControllerState& state, const LaControlRomMap& map);
void la_memory_defaults(LaControllerState& state, const LaControlRomMap& map, bool keep_volume);
void la_lists_reset(LaControllerState& state);
void la_queue_generator_init(const LaControllerState& state, LaCommandQueue& queue);

// The reverb setting command derived from the reverb control image.
LaSynthCommand la_reverb_command(const uint8_t (&image)[3]);

// The master gain attenuation of the current master volume.
uint8_t la_master_attenuation(const LaControlRomMap& map, const LaControllerState& state);

// Command builders shared by the controller's parts.
LaSynthCommand la_pitch_command(int partial, uint16_t pitch);
LaSynthCommand la_master_gain_command(uint8_t attenuation);
