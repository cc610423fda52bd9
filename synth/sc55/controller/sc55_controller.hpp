#pragma once
// The SC-55 controller: the firmware-level state of the module. MIDI input and its event ring, the clock,
// sixteen parts with their GS parameters, the system parameters, reverb and chorus settings, the rhythm sets
// and melodic preset map of the control ROM, and the voice control. Part index 0 is MIDI part 10 (the rhythm
// part by default), 1..9 are parts 1..9 and 10..15 are parts 11..16, as in the GS address blocks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "synth/sc55/controller/sc55_display_log.hpp"
#include "synth/sc55/controller/sc55_effects_control.hpp"
#include "synth/sc55/controller/sc55_event_ring.hpp"
#include "synth/sc55/controller/sc55_sysex_assembly.hpp"
#include "synth/sc55/generator/sc55_generator.hpp"
#include "synth/sc55/sound_data/sc55_control_rom_tables.hpp"
#include "synth/sc55/sound_data/sc55_sound_data.hpp"
#include "synth/sc55/voices/sc55_lfo.hpp"
#include "synth/sc55/voices/sc55_voice_allocation.hpp"
#include "synth/sc55/voices/sc55_voice_part_values.hpp"
#include "synth/sc55/voices/sc55_voice_start.hpp"
#include "synth/sc55/voices/sc55_voice_state.hpp"
#include "synth/sc55/voices/sc55_voice_update.hpp"

inline constexpr size_t kSc55SystemImageSize = 1864;
inline constexpr size_t kSc55SystemRecordSize = 1896;  // the image and 32 further ROM bytes
inline constexpr size_t kSc55SystemBytes = 72;
inline constexpr size_t kSc55PartEntrySize = 112;
inline constexpr uint32_t kSc55InstrumentValid = 0x10000;
inline constexpr uint32_t kSc55TicksPerSample = 625;

struct Sc55PartParams {
    uint8_t program;
    uint8_t level;
    uint8_t expression;
    uint8_t pan;
    uint8_t reverb_send;
    uint8_t chorus_send;
    uint8_t rpn_msb;
    uint8_t rpn_lsb;
    uint8_t nrpn_msb;
    uint8_t nrpn_lsb;
    uint8_t nrpn_selected;
    int8_t coarse_tune;
    uint8_t bend_range;
    uint16_t fine_tune_raw;
    int16_t fine_tune;  // 0.1 cent
    uint8_t soft_pedal;
    // vibrato rate, vibrato depth, TVF cutoff, TVF resonance, attack, decay, release, vibrato delay
    std::array<uint8_t, 8> tone_modify;
    uint8_t bank;  // the bank the current program was chosen with
    uint8_t key_shift;
    uint8_t pitch_fine_offset;
    uint8_t pending_bank;  // the last CC0, taken over by the next program change
    uint8_t key_low;
    uint8_t key_high;
    uint8_t velocity_depth;
    uint8_t velocity_offset;
    std::array<uint8_t, 12> scale_tuning;
};

// Receive switches of Sc55PartRouting::rx_switches.
enum Sc55RxSwitch : uint16_t {
    kSc55RxRpn = 0x0001,
    kSc55RxModulation = 0x0002,
    kSc55RxVolume = 0x0004,
    kSc55RxPan = 0x0008,
    kSc55RxExpression = 0x0010,
    kSc55RxPortamento = 0x0040,
    kSc55RxSoft = 0x0100,
    kSc55RxNotes = 0x0200,
    kSc55RxPolyPressure = 0x0400,
    kSc55RxControlChange = 0x0800,
    kSc55RxProgramChange = 0x1000,
    kSc55RxChannelPressure = 0x2000,
    kSc55RxPitchBend = 0x4000,
    kSc55RxNrpn = 0x8000,
};

struct Sc55PartRouting {
    uint8_t rx_channel;  // 0..15, 16 = off
    uint16_t rx_switches;
    // bits 0..1 assign mode (0 single, 1 limited-multi, 2 full-multi); bit 4 rhythm part; bit 5 rhythm map 1;
    // bit 6 rhythm map 2; bit 7 poly
    uint8_t mode;
};

// Controller blocks of Sc55PartControls, in their order there.
enum Sc55ControlSource : size_t {
    kSc55SourcePolyPressure = 0,
    kSc55SourceModulation = 1,
    kSc55SourcePitchBend = 2,
    kSc55SourceChannelPressure = 3,
    kSc55SourceCc1 = 4,
    kSc55SourceCc2 = 5,
};

// Each block: pitch control, TVF cutoff control, amplitude control, LFO1 rate, LFO1 pitch depth, LFO1 TVF
// depth, LFO1 TVA depth, LFO2 rate, LFO2 pitch depth, LFO2 TVF depth, LFO2 TVA depth.
using Sc55ControlBlock = std::array<uint8_t, 11>;

struct Sc55PartControls {
    std::array<uint8_t, 128> poly_pressure;
    std::array<Sc55ControlBlock, 6> blocks;
    uint8_t cc1_number;
    uint8_t cc2_number;
    std::array<std::array<int16_t, 11>, 5> outputs;
};

struct Sc55VoiceReserve {
    std::array<uint8_t, kSc55Parts> reserve;
    std::array<uint8_t, kSc55Parts> steal_mode;
    uint8_t steal_chain_start;
    uint8_t oldest_first;
};
static_assert(sizeof(Sc55VoiceReserve) == 34);

struct Sc55SystemParams {
    uint16_t master_tune;  // 24..2024, 1024 = A 440
    uint8_t master_volume;
    uint8_t master_key_shift;  // 40..88, 64 = none
    uint8_t master_pan;
    uint8_t portamento_control_cc;
    uint8_t gs_reset_byte;
    Sc55ReverbValues reverb;
    Sc55ChorusValues chorus;
    uint8_t reverb_macro;
    uint8_t chorus_macro;
    Sc55VoiceReserve voice_reserve;
    std::array<char, 16> patch_name;
};

struct Sc55RhythmKeyTable {
    std::array<uint16_t, 128> instrument;  // 0xFFFF = none
    std::array<uint8_t, 128> assign_group;
    std::array<uint8_t, 128> flags;  // bit 0 receive note off, bit 4 receive note on
    std::array<uint8_t, 128> pitch;
};

using Sc55RhythmSet = std::array<uint8_t, kSc55RhythmSetSize>;

// System-image bytes with no other home: bytes 7, 41, 49 and 58..71, and per part entry bytes 24, 25 and
// byte 3 of each controller block.
struct Sc55ImageExtras {
    std::array<uint8_t, 17> system;
    std::array<std::array<uint8_t, 8>, kSc55Parts> parts;
};

struct Sc55PartCommand {
    uint32_t sub;
    uint8_t part;
    uint8_t data1;
    uint8_t data2;
    uint32_t value;
    uint8_t kind;
};

struct Sc55PartNoteState {
    uint8_t last_key;
    uint8_t last_velocity;
    uint8_t control_key;  // portamento-control key, 0xFF = none
    uint8_t portamento;
    uint8_t portamento_time;
    std::array<uint32_t, 4> keys_down;  // bit k = key k of the part is held
};

// The one note-on that waits for its voices; only one is pending at a time.
struct Sc55PendingNote {
    uint32_t sub;
    uint8_t part;
    uint8_t key;
    uint8_t velocity;
    uint32_t instrument;  // bit 16 valid, bits 0..15 instrument number
    uint32_t returning;   // a mono part's return to a key still held
    uint32_t predecessor_released;
    uint8_t assign_done;
    uint8_t legato_voice;  // 0xFF = none
    uint8_t active;
    uint16_t drum;  // a rhythm note's drum instrument once its assign step has run
};

inline constexpr size_t kSc55CommandQueueSize = 128;

struct Sc55VoiceControl {
    std::array<Sc55VoiceState, 128> voice_slots;
    std::array<Sc55VoicePartValues, 128> voice_part_values;
    std::array<Sc55VoiceVibrato, 128> voice_vibrato;
    Sc55LfoSet lfo1;
    Sc55LfoSet lfo2;
    std::array<uint8_t, 128> lfo2_source;  // the voice whose LFO2 this voice shares, 128 = none
    Sc55VoiceWriteBatch voice_write_batch;
    uint8_t start_pending;
    uint8_t job_active;
    Sc55VoiceStartJob start_job;
    Sc55VoiceWriteBatch pending_batch;  // the batch the job builds until its commit posts it
    std::array<Sc55ControllerAmounts, 2> pending_amounts;
    std::array<Sc55VoiceAssignment, 128> assignments;
    uint8_t update_active;
    uint8_t cycle_periods;  // the update periods the running cycle covers
    Sc55GroupScan group_scan;
    std::array<uint32_t, 4> updated_voices;
    uint8_t finished_voice;  // 0x80 = none
    uint8_t voice_failed;
    Sc55NoteTable note_table;
    std::array<Sc55SostenutoRecord, kSc55Parts> sostenuto;
    std::array<Sc55VoiceRequest, 128> voice_requests;
    uint32_t update_period;
    uint32_t update_phase;
    uint8_t update_periods;
    uint8_t update_due;
    std::array<Sc55PartNoteState, kSc55Parts> part_notes;
    std::array<std::array<uint8_t, 2>, kSc55Parts> fixed_keys;
    std::array<std::array<uint8_t, 2>, kSc55Parts> portamento_from;  // per partial; 0xFF = none
    uint8_t last_pitch_key;
    std::array<uint8_t, 128> voice_map;  // rhythm map of the voice's note, 0xFF melodic
    std::array<uint8_t, 128> voice_key;
    std::array<Sc55PartCommand, kSc55CommandQueueSize> commands;
    uint64_t command_head;
    uint64_t command_count;
    Sc55PendingNote pending_note;
    std::array<uint32_t, 4> pending_voices;  // voices of a posted start that the generator has not taken
    uint16_t program_changed;
    uint16_t damp_parts;
    uint8_t effects_snapshot_valid;
    uint64_t voice_step_deadline;
    uint8_t voice_step_deadline_armed;
    std::array<uint32_t, 4> finished_voices;
    uint8_t voice_halted;
};

struct Sc55Controller {
    std::unique_ptr<Sc55SoundData>* sound_data;  // the synth holder's slot; null content = none
    uint8_t work_pending;
    uint64_t clock;
    Sc55Generator* generator;
    Sc55VoiceControl voice_control;
    Sc55EventRing ring;
    uint8_t input_seen;
    uint8_t sensing_active;
    uint8_t skip_data;
    uint8_t sensing_phase;
    uint32_t sensing_ticks;
    uint8_t sensing_timeout_seen;
    uint64_t sensing_resets;
    std::array<Sc55PartParams, kSc55Parts> parts;
    std::array<Sc55PartRouting, kSc55Parts> part_routing;
    std::array<uint8_t, kSc55SystemRecordSize> system_image;
    uint8_t system_image_valid;
    Sc55EffectTables effect_block;
    uint8_t effects_valid;
    Sc55ReverbControl reverb_update;
    Sc55ChorusControl chorus_update;
    std::array<uint8_t, kSc55RhythmBlockSize> rhythm_bank;
    uint8_t rhythm_bank_valid;
    std::array<uint16_t, kSc55MelodicPresets> melodic_presets;
    uint8_t melodic_presets_valid;
    std::array<uint32_t, kSc55Parts> part_instrument;  // bit 16 valid, bits 0..15 instrument number
    std::array<Sc55RhythmSet, 2> rhythm_maps;
    std::array<Sc55RhythmKeyTable, 2> rhythm_key_tables;
    std::array<uint8_t, kSc55Parts> rhythm_part_muted;
    std::array<uint8_t, kSc55Parts> rhythm_part_set;
    std::array<uint8_t, 2> rhythm_map_program;
    Sc55SysexAssembly sysex;
    uint64_t ignored_messages;
    uint8_t device_id;
    uint8_t rx_exclusive;
    uint8_t rx_gs_reset;
    uint8_t ignore_checksum;
    uint8_t rx_program_change;
    Sc55DisplayState display;
    Sc55DisplayLog display_log;
    Sc55SystemParams system;
    Sc55ImageExtras image_extras;
    std::array<Sc55PartControls, kSc55Parts> part_controls;
    std::array<uint16_t, 47> pitch_coarse;  // Q15 ratios in 25.6-cent steps
    std::array<int32_t, 256> pitch_fine;    // Q22 excess of the ratio over 1 in 0.1-cent steps
    std::array<uint8_t, 130> sine_table;
    uint8_t failed;
    uint8_t reset_pending;
    uint8_t reset_phase;  // the voice reset's phase while a GS reset runs
};

// The ROM pieces a controller is built from. An empty `melodic_presets` means none (the built-in program
// table serves bank 0).
struct Sc55ControllerRom {
    std::span<const uint8_t> system_defaults;  // 1896 bytes
    std::span<const uint8_t> rhythm_block;     // 16,552 bytes
    std::span<const uint16_t> melodic_presets;
    const Sc55EffectTables* effect_block;  // null = none
};

// Builds `controller` (zeroed by the caller); a failure sets `failed`.
void sc55_controller_init(Sc55Controller& controller, std::unique_ptr<Sc55SoundData>* sound_data_slot,
                          Sc55Generator* generator, const Sc55ControllerRom& rom);

bool sc55_controller_stopped(const Sc55Controller& controller);

uint32_t sc55_lookup_instrument(const Sc55Controller& controller, uint32_t bank, uint32_t program);
// The instrument word of the built-in program table: bank 0 only, else 0 (invalid).
uint32_t sc55_builtin_program(uint32_t bank, uint32_t program);

void sc55_default_parts(std::array<Sc55PartParams, kSc55Parts>& parts,
                        std::array<Sc55PartRouting, kSc55Parts>& routing);
void sc55_parts_from_image(std::span<const uint8_t> image, std::array<Sc55PartParams, kSc55Parts>& parts,
                           std::array<Sc55PartRouting, kSc55Parts>& routing);
void sc55_controls_from_image(std::span<const uint8_t> image, std::array<Sc55PartControls, kSc55Parts>& controls);
void sc55_effects_from_image(Sc55Controller& controller);
void sc55_update_fixed_keys(Sc55Controller& controller, uint32_t part);
// The fixed keys of `part` for the instrument named by `word`, as sc55_update_fixed_keys computes them.
void sc55_fixed_keys_for(Sc55Controller& controller, uint32_t part, uint32_t word);
// The controller values that a reset-controllers message, a channel change and a GS reset put back.
void sc55_reset_controllers(Sc55Controller& controller, uint32_t part);

void sc55_voice_control_reset(Sc55VoiceControl& voice_control);

// Rhythm set `set` (below 14) into both maps, with their key tables.
void sc55_load_rhythm_set(Sc55Controller& controller, size_t set);

// The sound data's instrument named by a valid instrument word, or null.
const Sc55Instrument* sc55_part_instrument(const Sc55Controller& controller, uint32_t word);

// One reverb step and one chorus step when their changes are in progress; false when either has none for its
// state (the caller sets `failed`).
bool sc55_effects_control(Sc55Controller& controller);
