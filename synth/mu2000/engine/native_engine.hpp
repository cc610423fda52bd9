#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "synth/mu2000/effect_bus/ad_input_stage.hpp"
#include "synth/mu2000/effect_bus/effect_block.hpp"
#include "synth/mu2000/effect_bus/effect_bus.hpp"
#include "synth/mu2000/effect_bus/multi_eq.hpp"
#include "synth/mu2000/effect_bus/reverb_unit.hpp"
#include "synth/mu2000/engine/midi_input.hpp"
#include "synth/mu2000/engine/render_loop.hpp"
#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/native_fx/aligned_buffer.hpp"
#include "synth/mu2000/native_fx/dump_only_values.hpp"
#include "synth/mu2000/native_fx/program_rom.hpp"
#include "synth/mu2000/native_fx/effect_type_words.hpp"
#include "synth/mu2000/notes/engine_core.hpp"
#include "synth/mu2000/parameters/effect_contexts.hpp"
#include "synth/mu2000/parameters/param_memory.hpp"
#include "synth/mu2000/sysex/performance.hpp"
#include "synth/mu2000/sysex/yamaha_prefilter.hpp"
#include "synth/mu2000/tone_generator/tone_generator.hpp"

namespace smu2000 {

inline constexpr size_t wave_rom_size = 0x800000;
inline constexpr size_t sample_memory_size = 0x2000000;
inline constexpr size_t extra_sample_memory_size = 0x400000;
inline constexpr size_t quarter_sine_size = 32768;
inline constexpr size_t eq_type_count = 5;
inline constexpr size_t eq_preset_size = 20;
inline constexpr int32_t max_sub_block = 32;
inline constexpr uint32_t tick_period_quarters = 1764;
inline constexpr uint32_t power_on_tick_phase = 2093;

// Sees every SysEx body that the engine builds and runs itself. For tests and tools; the engine runs without one.
class sysex_probe {
public:
    virtual void internal_sysex(std::span<const uint8_t> body) = 0;

protected:
    ~sysex_probe() = default;
};

using wave_roms = std::array<std::reference_wrapper<const std::vector<uint8_t>>, 4>;

// The whole MU2000 tone-generator module: parameter image, wave memory, the core that turns MIDI into voices, the
// MIDI input, the effect section with every effect object built in advance, and the output stage. Everything it
// needs while rendering is allocated by the constructor; MIDI input and rendering never allocate.
class alignas(32) native_engine : private drum_channel_test {
public:
    native_engine();
    native_engine(const native_engine&) = delete;
    native_engine& operator=(const native_engine&) = delete;
    ~native_engine();

    // Attaches the program ROM (taken over) and the four wave ROMs (ic49, ic50, ic53, ic54) and brings the engine
    // to its power-on state. False, with nothing changed, when a size does not fit.
    bool load(std::vector<uint8_t> program, const wave_roms& waves);

    void receive_midi_byte(uint8_t byte, int32_t port);

    // Renders frames of 44.1 kHz float output; the optional inputs feed the A/D input stage.
    void render_block(float* left, float* right, int32_t frames, const float* in_left = nullptr,
                      const float* in_right = nullptr);
    // One mixing pass of 1 to 32 frames.
    void mix_block(int32_t frames, float* left, float* right, const float* in_left, const float* in_right);
    // Moves the voice tick grid by n quarter periods and re-times what is pending; the shift in samples.
    uint32_t rephase_ticks(uint32_t n);
    // Applies pending oscillator words and runs both banks as far as the power-on settling would have.
    void flush_lfo_banks();

    // Back to the power-on parameter state: kind 0 XG or GM, 1 GS.
    void system_reset(int32_t kind);
    void reset_drum_setup(int32_t setup, uint8_t kit);
    void select_part_voice(int32_t part);
    void update_ad_gains();
    // The effect section takes the changed parameters: every block is switched and configured, its oscillator
    // words take effect latency samples later (or at the block's switch time), then routing, master EQ and reverb
    // follow.
    void apply_dirty(uint32_t latency);
    // Insertions 2-4 have no fallback for a kind without a flow and switch on a grid of their own.
    void update_insertion_block(insertion_block& insertion, uint32_t latency);
    // The return gains of all seven blocks and the insertion links, from the parts the blocks serve.
    void update_effect_routing();
    void update_insertion_routing();
    // Block s numbered as a source of returns: 0-3 insertions 1-4, 4 variation, 5 chorus (not the reverb).
    effect_block& block_by_number(int32_t s);
    // The A/D inputs into the second bus area; either input may be empty.
    void mix_ad_inputs(int32_t frames, const float* in_left, const float* in_right);

    // Every system-exclusive message, from outside or built inside (sysex_from_panel set), as its body.
    void handle_sysex(std::span<const uint8_t> body);
    // An XG parameter change built inside: 43 10 4C, the address and at most 58 data bytes.
    void send_xg_param(uint8_t high, uint8_t mid, uint8_t low, std::span<const uint8_t> data);
    void send_internal_sysex(std::span<const uint8_t> body);
    // One reverb, chorus, effect-return or multi EQ byte (XG 02 01 ll or 02 40 ll), seven bits.
    void set_effect1_param(uint32_t mid, uint32_t low, uint8_t value);
    void update_part_level(int32_t part);
    // Every part's levels; the all-parts form (after master volume) also refreshes every voice.
    void update_part_levels();
    void update_all_part_levels();

    // A channel message on the performance channel in performance mode: true when it acted on the performance
    // (program change, bank select, volume, pan, the part-offset controllers) and goes no further.
    bool handle_performance_control(const timed_event& event);
    // A channel message for one part whose receive channel matched.
    void channel_event(const timed_event& event, int32_t part);
    // Whether the part takes a note-on: receive switch, mute, note and velocity limits, the drum note's switch.
    bool note_receivable(int32_t part, uint8_t note, uint8_t velocity) const;
    bool drum_note_receivable(int32_t part, int32_t note) const;
    // A received note-on of a part that takes it: to the drum path or to the part's voice.
    void start_note(int32_t part, int32_t key, int32_t velocity);
    uint32_t note_on(int32_t part, int32_t key, int32_t velocity, uint32_t voice_offset, int32_t drum_key);
    // Whether the part takes the controller: the channel mode messages and bank select always, the rest by the
    // part's receive switches.
    bool controller_receivable(int32_t part, uint8_t controller) const;
    void control_change(int32_t part, uint8_t controller, uint8_t value);
    // A data entry MSB for the part's selected RPN or NRPN.
    void data_entry(int32_t part, uint8_t value);
    // The front panel's part mute: newly muted parts end their notes; A/D bits mute the A/D parts.
    void mute_parts(uint64_t mask, uint8_t ad_bits);
    // Replaces the performance in use with a stored one (bank 0 presets, 1 the user bank; number held to 0-99) and
    // applies it, keeping an edited performance as the undo copy.
    void recall_performance(int32_t bank, int32_t number);
    // The performance in use carried out: its parameter changes, the effects rebuilt, its parts' on flags as mutes.
    void apply_performance_buffer();
    // One effect parameter of a position (0 reverb, 1 chorus, 2 variation, 3-6 insertions 1-4, 7 the multi EQ) by
    // its number 1-16, or an extra by 256 plus its XG address low; and one sent (chorus parameters 11-16 are stored
    // and applied without a message).
    int32_t effect_param_value(int32_t position, int32_t id) const;
    void send_effect_param(int32_t position, int32_t id, std::span<const uint8_t> data);
    // The program ROM's default of a drum note parameter (by its XG address low) for the part's kit.
    int32_t drum_default_param(int32_t part, int32_t note, uint32_t low) const;
    // Whether a bank-select LSB names a bank of its own for the pending MSB.
    bool bank_lsb_valid(uint8_t msb, uint8_t lsb) const;

    // The program ROM, or an empty view before load.
    native_fx::program_rom rom_bytes() const;

    shared_rom program_rom;
    param_memory params;
    std::vector<uint8_t> sample_memory;
    std::vector<uint8_t> extra_sample_memory;
    std::vector<uint16_t> quarter_sine;
    tone_generator tg;
    smu2000::mix_buses mix_buses{};
    std::array<float, max_sub_block> work_left{};
    std::array<float, max_sub_block> work_right{};
    std::array<float, 2> dac_hold{};
    engine_core core;
    midi_input midi;
    std::array<std::array<uint8_t, 3>, part_count> pending_program{};
    std::array<std::array<uint8_t, 4>, part_count> param_select{};
    uint32_t tick_phase = power_on_tick_phase;
    uint8_t output_enabled = 0;
    std::array<uint8_t, eq_type_count * eq_preset_size> eq_type_presets{};
    std::array<lfo_bank, 2> lfo_banks{};
    multi_eq master_eq;
    std::array<float, 2> output_gain{};
    std::array<float, 2> eq_output_gain{1.0f, 1.0f};  // the master EQ design's output gains
    std::array<insertion_block, 3> insertion_blocks{insertion_block(0), insertion_block(1), insertion_block(2)};
    native_fx::aligned_buffer effect_memory_b;
    effect_block chorus_block{8};
    effect_block insertion1_block{12};
    effect_block variation_block{18};
    native_fx::aligned_buffer effect_memory_a;
    smu2000::effect_bus bus;
    reverb_unit reverb;
    uint32_t reverb_silent_samples = 0;
    ad_input_stage ad_input;
    uint32_t override_latency = 0;  // set around a performance recall: the switch times follow it
    std::array<uint16_t, 8> return_codes{};
    // Working storage for a block's setup while it is configured.
    std::unique_ptr<native_fx::effect_type_words> setup_work;
    uint8_t performance_mode = 0;
    performance_record current_performance{};
    uint8_t performance_edited = 0;
    int32_t performance_channel = 0;
    uint32_t performance_select_bank = 0;
    uint8_t sysex_from_panel = 0;
    bool prefilter_done = false;
    std::vector<uint8_t> user_performances;
    uint64_t now = 0;
    render_probe* probe = nullptr;
    sysex_probe* internal_sysex_probe = nullptr;
    panel_event_ring panel_events;

    native_fx::dump_only_values dump_values{};
    rom_view view;
    std::array<drum_setup, drum_setup_count> drum_setups{};
    effect_type_setting reverb_type{1, 0, {}};
    effect_type_setting chorus_type{65, 0, {}};
    eq_state eq_settings{};
    effect_block_params variation_params;
    effect_block_params insertion1_params;
    std::array<ad_part, 2> ad_parts{};
    std::array<float, 16> ad_gains{};
    uint8_t ad_mute_mask = 0;
    uint64_t muted_parts = 0;
    uint8_t eq_hold = 0;
    uint8_t ad_hold = 0;
    bool receive_sysex = true;
    bool receive_system_on = true;
    int32_t device_number = 16;
    // Utility settings that the panel hands over, and what the panel shows of the performance store.
    bool receive_bank_select = true;
    uint8_t voice_map_switch = 1;
    std::array<uint8_t, 2> ad_expression{127, 127};
    int32_t performance_bank = 0;
    int32_t performance_number = 0;
    uint8_t performance_loaded = 0;
    performance_record performance_undo{};
    int32_t performance_undo_bank = 0;
    int32_t performance_undo_number = 0;
    uint8_t undo_available = 0;
    uint8_t recall_pending = 0;  // the recall runs as part of entering performance mode
    uint32_t recall_counter = 0;
    // The GS reverb and chorus values that GS messages map onto XG.
    struct gs_effect_state {
        uint8_t reverb_character = 0;
        uint8_t reverb_pre_lpf = 0;
        uint8_t reverb_time = 0;
        uint8_t chorus_depth = 0;
        uint8_t chorus_delay = 0;
    } gs_effects;
    uint32_t reset_count = 0;
    uint8_t last_reset_kind = 0;
    uint32_t reset_delay = 0;
    uint8_t reset_follows_xg = 0;
    uint8_t reset_pending = 0;
    uint8_t chorus_reapplied = 0;
    uint8_t reset_seen = 0;
    uint32_t reset_counter = 0;
    // How often the effect section has been asked to take the settings, and the latency of the last request.
    struct effect_requests {
        uint32_t applies = 0;
        uint32_t last_latency = 0;
        uint32_t routing_updates = 0;
    } effect_section;

private:
    bool any_drum_part(uint8_t channel) const override;
    void fill_effect_slots();
    void configure_chorus(const system_effect_context& system, std::array<uint16_t, lfo_channels>& words);
    void configure_group_a_block(effect_block& block, const effect_block_params& params,
                                 std::array<uint16_t, lfo_channels>& words, int32_t first);
    void schedule_group_a_words(const std::array<uint16_t, lfo_channels>& words, uint32_t latency,
                                uint64_t variation_time, uint64_t insertion1_time);
    void set_return_codes(const native_fx::program_rom& rom);
    void interleave_wave_roms(const wave_roms& waves);
    void build_quarter_sine();
    void read_load_tables();
    void establish_tick_grid();
    void dispatch_due_events();
    void dispatch(const timed_event& event);
    void rephase_after_note_on();
    void retime_pending(uint32_t v);
    void set_core_tick_grid(uint32_t quarters);
    void advance_tick_grid_for_reset();
    void count_reset(int32_t kind);
    void reset_parts();
    void reset_gs_effect_state();
    void reset_system_effects();
    void reset_effect_blocks();
    uint8_t first_free_drum_mode(int32_t part) const;
    bool accepts_outside_sysex(std::span<const uint8_t> body);
    void handle_gm_system(uint8_t kind);
    void handle_xg_parameter_change(uint32_t hh, uint32_t mm, uint32_t ll, std::span<const uint8_t> data);
    static uint32_t data_address(uint32_t hh, uint32_t mm, uint32_t ll, size_t k);
    void store_data_bytes(uint32_t hh, uint32_t mm, uint32_t ll, std::span<const uint8_t> data);
    void handle_system_effect_bytes(uint32_t mm, uint32_t ll, std::span<const uint8_t> data);
    void handle_ad_part_bytes(uint32_t mm, uint32_t ll, std::span<const uint8_t> data);
    void handle_drum_setup_reset(uint8_t setup);
    void handle_drum_note_bytes(uint32_t setup, uint32_t note, uint32_t ll, std::span<const uint8_t> data);
    void handle_general_bytes(uint32_t hh, uint32_t mm, uint32_t ll, std::span<const uint8_t> data);
    void part_param_written(int32_t part, uint32_t low, uint8_t old, uint8_t value, bool first, bool last);
    void apply_attenuator();
    bool feeds_insertion(int32_t part) const;
    void set_multi_eq_param(uint32_t low, uint8_t value);
    void set_block_params(effect_block_params& block, bool insertion, uint32_t first, std::span<const uint8_t> data);
    void set_block_param(effect_block_params& block, int32_t number, int32_t value);
    void rebuild_block(effect_block_params& block, bool insertion);
    // The next time a sub-block must end at, given the oscillators' next change.
    uint64_t next_deadline(uint64_t lfo_deadline) const;
    void data_step(int32_t part, bool up);
    void set_fine_tune(int32_t part, int32_t value);
    void convert_output(float* out, const float* work, float gain, float& hold, int32_t frames);
};

}  // namespace smu2000
