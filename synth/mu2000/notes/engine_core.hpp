#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "synth/mu2000/native_fx/program_rom.hpp"
#include "synth/mu2000/notes/note_on.hpp"
#include "synth/mu2000/notes/voice_setup.hpp"
#include "synth/mu2000/notes/voice_slot.hpp"
#include "synth/mu2000/notes/voice_values.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {

inline constexpr int32_t voice_count = 128;
inline constexpr int32_t part_count = 64;

// A key-on that the voice time step issues when its time comes.
struct scheduled_keyon {
    std::array<uint64_t, 2> voices{};
    uint64_t time = 0;
};

inline constexpr size_t scheduled_keyon_capacity = 512;

// The pending key-ons in the order they were scheduled, in a fixed store.
class scheduled_keyon_list {
public:
    bool push(const scheduled_keyon& entry);
    // Takes out every entry due at `now` (the others keep their order) and returns their combined mask.
    std::array<uint64_t, 2> take_due(uint64_t now);
    void clear() { count_ = 0; }
    size_t size() const { return count_; }
    scheduled_keyon* begin() { return entries_.data(); }
    scheduled_keyon* end() { return entries_.data() + count_; }
    const scheduled_keyon* begin() const { return entries_.data(); }
    const scheduled_keyon* end() const { return entries_.data() + count_; }
    const scheduled_keyon& operator[](size_t i) const { return entries_[i]; }

private:
    std::array<scheduled_keyon, scheduled_keyon_capacity> entries_{};
    size_t count_ = 0;
};

struct part_control {
    int32_t portamento_time = 0;
    int32_t portamento_source_key = -1;
    int32_t last_key = -1;
    uint8_t portamento_switch = 0;
    int32_t pitch_bend = 8192;
    uint8_t mono = 0;
    uint8_t hold = 0;
    uint8_t sostenuto = 0;
    uint8_t soft_pedal = 0;
    uint8_t channel_pressure = 0;
    uint8_t ac1 = 0;
    uint8_t ac2 = 0;
};

struct param_memory;
using drum_note_record = std::array<uint8_t, 23>;

// What a mono note with portamento takes over from a voice of the note before: its element, level, filter base
// and filter-envelope state.
struct legato_capture {
    const uint8_t* element = nullptr;
    int32_t level = 0;
    uint16_t filter_base_register = 0;
    int32_t filter_value = 0;
    int32_t filter_target = 0;
    int32_t filter_step = 0;
    int32_t filter_segment = 0;
    int32_t filter_rate_offset = 0;
    uint64_t filter_due = 0;
    uint32_t filter_offset = 0;
};

inline constexpr size_t legato_capture_limit = 8;

// How the core reaches the tone generator; installed when the engine loads its ROMs, empty before.
struct tg_callbacks {
    tone_generator* tg = nullptr;

    void write_voice_register(int32_t voice, int32_t reg, uint16_t value) const {
        tg->write_register(voice, reg, value);
    }
    void key_on_voices(int32_t group, uint64_t mask) const { tg->key_on_voices(group, mask); }
    bool voice_register_settled(int32_t voice) const { return tg->voice_register_settled(voice); }
    bool voice_active(int32_t voice) const { return tg->voice_active(voice); }
    bool voice_not_decayed(int32_t voice) const { return tg->voice_not_decayed(voice); }
    int32_t voice_level(int32_t voice) const { return tg->voice_level(voice); }
};

// The fade position at which each vibrato depth value is reached, for XG and for GS parts.
struct vibrato_fade_table {
    std::array<uint8_t, 128> xg{};
    std::array<uint8_t, 128> gs{};
};

// The firmware-level core that turns MIDI into voices: voice and part records and the timing state of their work.
class engine_core {
public:
    engine_core();

    // Every voice idle, every part controller reset, nothing scheduled.
    void init_voice_slots();
    void build_vibrato_fade_table(std::span<const uint8_t> program_rom);
    // Every part's controllers back to their reset values and nothing scheduled.
    void silence_all_parts();

    // The voice slot for a new element of the part's note, initialised for it: a free slot from next_voice on,
    // else the oldest voice released in the last 8 s, else the oldest sounding voice.
    int32_t allocate_voice(int32_t part, int32_t key, uint64_t now);
    // The note-on of a part with the voice record at `offset`: one voice per element that answers the key and
    // velocity, keyed after the modelled processing time. drum_key is 64 for a drum instrument voice, else -1.
    // 1 when a voice was allocated.
    uint32_t note_on(int32_t part, int32_t key, int32_t velocity, uint32_t offset, int32_t drum_key, uint64_t now);
    // The note-on of a drum part: alternate groups, then the kit's instrument voice or direct-wave drum for the key.
    uint32_t drum_note_on(int32_t part, int32_t key, int32_t velocity, uint64_t now);
    // Cuts the part's voices on other keys of the alternate group and kills them 1,010 samples later; how many.
    int32_t release_alternate_group(int32_t part, int32_t key, int32_t group, uint64_t now);

    // The register image of an element voice from its element, key zone and part (empty without a key zone).
    void build_element_registers(int32_t voice, register_image& image) const;
    void write_register_image(int32_t voice, const register_image& image) const;
    uint16_t filter_cutoff_register(const uint8_t* element, int32_t key, int32_t velocity, bool check, int32_t attack,
                                    int32_t curve_velocity) const;

    // The note-off of one voice, with hold 1, sostenuto and the drum key's receive-note-off switch.
    void release_voice(int32_t voice);
    // Every voice of the part: the all-notes-off family, or with sound_off all sound off and mono/poly.
    void release_part_voices(int32_t part, bool sound_off);
    // A note-off: the oldest note on the received key of the part ends, all its element voices together.
    void note_off(int32_t part, int32_t key);
    uint16_t release_register_value(int32_t voice, int32_t part, int32_t key) const;
    int32_t voice_total_level(int32_t voice, int32_t part) const;
    int32_t controller_amount(int32_t part, int32_t key, int32_t destination, int32_t wheel) const;
    // Byte `slot` of a drum key's parameters (keys 13-91) for the part: its drum setup's entry, its kit's record or
    // the default record, as far as each supplies the slot.
    uint8_t drum_note_byte(int32_t part, int32_t note, size_t slot) const;
    // The same, -1 for keys outside 13-91.
    int32_t drum_param_raw(int32_t part, int32_t key, size_t slot) const;
    // A drum parameter by its drum-setup address code; 64 when the code has no slot or the key has none.
    int32_t drum_param(int32_t part, int32_t key, uint32_t code) const;
    // The program-ROM offset of the key's record in the part's kit, or -1.
    int64_t kit_note_record(int32_t part, int32_t key) const;
    // The key by which a drum instrument's element is key-scaled.
    int32_t drum_note_key(int32_t part, int32_t key, int32_t sounding_key) const;
    void drum_eq_registers(register_image& image, int32_t part, int32_t key) const;
    // The pitch-envelope register value of a level for the element and velocity.
    // extra_cents moves the level's pitch before it is converted.
    uint16_t pitch_envelope_value(const uint8_t* element, int32_t level, int32_t velocity,
                                  int32_t extra_cents = 0) const;

    // Issues the key-ons of the voices in the mask, writes their pending glide targets and carries out the
    // note-offs that arrived before them.
    void start_voices(const std::array<uint64_t, 2>& mask);
    // Schedules a key-on; with the store full it is issued at once and counted.
    void schedule_keyon(const std::array<uint64_t, 2>& mask, uint64_t time);
    // The work of the passing of time at sample `now`: scheduled key-ons, alternate-group kills and the voices'
    // filter envelopes, LFO fades, pitch envelopes, sample-and-hold pitch and portamento.
    void time_step(uint64_t now);
    // The next value of the random sequence that random pan, filter-LFO starts and sample-and-hold share.
    uint8_t next_random();
    // The sample offset of the voice's group on the 441-sample tick grid.
    uint64_t grid_phase(int32_t voice) const;

    controller_inputs controller_inputs_of(int32_t part, int32_t key) const;
    int32_t lfo_pitch_depth_sum(int32_t part, int32_t key) const;
    int32_t lfo_filter_depth_sum(int32_t part, int32_t key) const;
    int32_t lfo_amp_depth_sum(int32_t part, int32_t key) const;
    int32_t cutoff_mod_sum(int32_t part, int32_t key) const;
    int32_t pitch_mod_cents(int32_t part, int32_t key) const;
    // The LFO register value with the controllers' LFO pitch depth.
    uint16_t lfo_register_value(uint16_t value, int32_t part, int32_t key) const;
    // The pitch of a voice with element in cents (6,528 plays the wave at its own rate) and as its register.
    int32_t voice_pitch_cents(int32_t voice) const;
    uint16_t voice_pitch_value(int32_t voice) const;
    // The low-pass register from a filter base value, with the part's cutoff, the resonance check and modulation.
    uint16_t cutoff_register_value(uint16_t base, int32_t part, const uint8_t* element, int32_t velocity,
                                   int32_t modulation) const;
    int32_t resonance_term(int32_t part, const uint8_t* element, int32_t velocity) const;
    uint16_t pan_register_value(int32_t voice, int32_t part) const;
    // send01_reg (which 0) or send23_reg (which 1) from the voice's send base value.
    uint16_t send_register_value(int32_t voice, int32_t part, int32_t which, uint16_t base) const;
    uint8_t variation_send_value(int32_t voice, int32_t part, uint16_t base) const;

    // A released voice that still sounds: released at most 8 s ago, not decayed, active, with an element.
    bool alive_released(int32_t voice) const;
    // Rewrites level, pan, LFO, sends and filter of a sounding voice (its part feeding an insertion or not); an
    // alive released voice gets its release word.
    void refresh_voice(int32_t voice, bool insertion);
    void refresh_voice_level(int32_t voice);
    void refresh_voice_pitch(int32_t voice);
    // The part's sounding and alive voices rewrite their pitch at the next time step.
    void flag_part_pitch_refresh(int32_t part);

    void refresh_voice_lfo_rate(int32_t voice);
    void refresh_voice_lfo_register(int32_t voice);
    void refresh_voice_amp_lfo_depth(int32_t voice);
    void refresh_voice_filter_lfo_depth(int32_t voice);
    // The attack registers of the part's sounding voices after a change of its attack time.
    void refresh_voice_eg_rates(int32_t part);

    // A controller or channel mode message for the part, after the part record has taken its value.
    void controller(int32_t part, uint8_t number, uint8_t value);
    void assignable_controller(int32_t part, uint8_t number, uint8_t value);
    // A multi-part parameter of the part has changed to `value`.
    void part_param_changed(int32_t part, uint32_t address, uint8_t value);
    void refresh_part_voices(int32_t part);
    void refresh_part_modulation(int32_t part);
    void refresh_part_pitch(int32_t part);
    // Hold 1 lifted: the held notes end, releasing voices get their own rate back.
    void refresh_hold(int32_t part);
    void release_sostenuto(int32_t part);
    // Hold 1 pressed: releasing voices go on at the slower hold rate.
    void refresh_part_filter_release(int32_t part);
    // Every sounding voice of the part on the key ends: keyed ones now, the others at their key-on.
    void end_note_of(int32_t part, int32_t key);
    // Whether the part feeds an insertion block or the variation block in insertion.
    bool part_feeds_insertion(int32_t part) const;
    // A pitch bend: the bend's other controls at once, the pitch on the next point of the tick grid.
    void pitch_bend(int32_t part, int32_t value, uint64_t now);
    void refresh_due_pitches(uint64_t now);

    template <class X_each>
    void for_each_part_voice(int32_t part, X_each each) {
        for (int32_t i = 0; i < voice_count; ++i) {
            if (voices[size_t(i)].part == part) each(i);
        }
    }

    // The earliest of the pitch refreshes, the next kill, the scheduled key-ons and a pending voice update.
    uint64_t next_deadline() const;

    tg_callbacks tg;
    const uint8_t* program_rom = nullptr;
    native_fx::program_rom rom;
    const param_memory* params = nullptr;
    const std::array<std::array<drum_note_record, 79>, 4>* drum_setups = nullptr;
    int32_t level_offset = 0;
    bool performance_send_pan = false;  // set in performance mode by the panel
    vibrato_fade_table vibrato_fade;
    std::array<voice_slot, voice_count> voices{};
    std::array<part_control, part_count> parts{};
    std::array<std::array<uint8_t, 128>, part_count> poly_pressure{};

    uint64_t clock = 0;
    uint8_t tick_grid_valid = 0;
    uint32_t tick_offset = 0;
    uint32_t tick_phase_quarters = 0;
    uint64_t keyon_settle_time = 0;
    uint8_t voices_need_update = 0;
    uint64_t next_voice_update = 0;
    uint64_t next_kill = no_time;
    std::array<uint64_t, part_count> pitch_refresh_due{};
    uint64_t pitch_refresh_min = no_time;
    uint64_t busy_until = 0;   // 1/64 sample
    uint64_t burst_start = 0;  // 1/64 sample
    uint32_t burst_shift = 0;
    uint64_t note_on_offset = 0;  // 24 while a note-on runs: its clock is that far ahead
    std::array<uint64_t, 2> keyed_voices{};
    scheduled_keyon_list scheduled;
    uint64_t keyons_issued_early = 0;  // key-ons that found the schedule full
    uint32_t next_voice = 0;
    uint32_t note_serial = 0;
    uint64_t allocation_counter = 0;
    uint8_t random_state = 0;
    uint16_t glide_flag = 0;  // bit 14 of the last element's pitch registers; direct-wave drums take it

private:
    int32_t pressure_lfo_pitch_sum(int32_t part, int32_t key) const;
    int32_t element_pan(const voice_slot& v) const;
    int32_t drum_pan(int32_t part, int32_t key) const;
    void start_filter_release(int32_t voice);
    const uint8_t* find_key_zone(const uint8_t* element, int32_t target) const;
    int32_t element_level_of(const uint8_t* element, int32_t key, int32_t voice_level) const;
    int32_t velocity_level_offset_of(const uint8_t* element, const uint8_t* zone, int32_t velocity) const;
    uint64_t element_start_delay(const uint8_t* element, uint64_t now) const;
    void end_voice_for_new_note(int32_t voice);
    void end_replaced_notes(int32_t part, int32_t key);
    int32_t sounding_key_of(int32_t part, int32_t key) const;
    note_voice start_element_voice(const element_note& note, const uint8_t* element, uint64_t now);
    // The register image of a new element voice and the engine-side state of its modulations, written.
    void set_up_voice_registers(int32_t voice, register_image& image, std::span<const legato_capture> captured);
    uint64_t charge_processing_time(int32_t count, int32_t fast, uint64_t now);
    void issue_note_keyons(std::span<const note_voice> list, uint64_t keyon, uint64_t now);
    int32_t key_follow_percentage(const uint8_t* element) const;
    int32_t filter_velocity_factor(const uint8_t* element, int32_t velocity) const;
    int32_t filter_start_level_index(const uint8_t* element, int32_t key, int32_t attack) const;
    int32_t resonance_velocity_term(const uint8_t* element, int32_t velocity) const;
    int32_t element_lfo_speed(const uint8_t* element, int32_t part) const;
    int32_t element_pitch_depth_code(const uint8_t* element, int32_t part) const;
    int32_t pitch_envelope_start_rate(const uint8_t* element, int32_t part, int32_t sounding_key,
                                      int32_t velocity) const;
    void build_amplitude_registers(register_image& image, const uint8_t* element, int32_t part, int32_t key) const;
    void build_zone_registers(register_image& image, const uint8_t* element, const uint8_t* zone) const;
    int32_t soft_velocity(int32_t part, int32_t velocity) const;
    void set_part_eq_registers(register_image& image, int32_t part) const;
    void start_pitch_release(int32_t voice);
    int32_t setup_key(const voice_slot& v) const;
    uint64_t grid_point_at_or_after(int32_t voice, uint64_t time) const;
    int32_t filter_level_target(const uint8_t* element, int32_t level_byte, int32_t velocity) const;
    int32_t filter_attack_step(int32_t voice) const;
    void init_filter_envelope(int32_t voice, uint64_t first_time);
    void filter_envelope_step(int32_t voice);
    void init_filter_lfo(int32_t voice);
    void init_voice_lfo(int32_t voice, register_image& image);
    void set_voice_pan(int32_t voice, register_image& image);
    uint16_t explicit_pan_word(int32_t pan) const;
    uint16_t insertion_routing_word(int32_t part) const;
    // A part feeding an insertion or the variation block in insertion: its routing, the pan word and send 3 cut.
    void apply_insertion_routing(int32_t part, register_image& image, uint16_t pan_word) const;
    void set_eq_registers(register_image& image, int32_t bass_frequency, int32_t bass_gain, int32_t treble_frequency,
                          int32_t treble_gain) const;
    int32_t detune_cents(int32_t part) const;
    void take_over_legato_voice(int32_t voice, register_image& image, std::span<const legato_capture> captured);
    uint32_t level_attenuation_of(int32_t voice) const;
    int32_t amplitude_modulation(int32_t voice, int32_t part) const;
    int32_t element_level_sum(int32_t voice, int32_t part, int32_t modulation) const;
    void start_portamento(int32_t voice, int32_t percentage);
    size_t capture_legato(int32_t part, int32_t key);
    void apply_drum_setup(voice_slot& v);
    int32_t pitch_rate_velocity_term(const uint8_t* element, int32_t rate, int32_t velocity) const;
    uint32_t start_direct_wave_drum(int32_t part, int32_t key, int32_t velocity, int64_t record, bool cut,
                                    uint64_t now);
    void build_drum_voice_registers(register_image& image, int32_t voice, int64_t record) const;
    uint8_t direct_wave_level(int32_t part, int32_t key, int32_t velocity, int64_t record) const;
    uint16_t drum_high_pass(int32_t part, int32_t key, int32_t record_byte) const;
    int32_t random_pitch_step(int32_t voice, uint64_t now, uint64_t& earliest);
    void voice_filter_tick(int32_t voice, uint64_t now, bool respect_settle);
    void write_filter_register(int32_t voice);
    void write_cutoff(int32_t voice);
    bool lfo_fading(const voice_slot& v) const;
    int32_t element_cutoff_term(const uint8_t* element, int32_t key) const;
    int32_t filter_lfo_wave_value(const voice_slot& v) const;
    void voice_lfo_fade_tick(int32_t voice, uint64_t now, uint64_t& earliest);
    uint16_t faded_lfo_register(const voice_slot& v) const;
    void advance_pitch_envelope(int32_t voice);
    void portamento_step(int32_t voice, uint64_t now);
    void step_sounding_voice(int32_t voice, uint64_t now, uint64_t& earliest, int32_t& work);
    void step_released_voice(int32_t voice, uint64_t now, uint64_t& earliest, int32_t& work);
    void run_voice_work(uint64_t now);

    std::array<legato_capture, legato_capture_limit> captured_{};
    size_t captured_count_ = 0;
};

}  // namespace smu2000
