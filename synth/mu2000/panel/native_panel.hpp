#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "synth/mu2000/panel/panel_tables.hpp"

namespace smu2000 {

class native_engine;
class rom_view;

inline constexpr int32_t panel_part_count = 66;  // the 64 parts and the two A/D input parts
inline constexpr int32_t first_ad_part = 64;

// The performance part byte that each bar view 0-6 shows: program, volume, pan, reverb, chorus and variation
// sends, note shift.
inline constexpr std::array<size_t, 7> performance_view_bytes = {0, 2, 3, 6, 5, 7, 8};

// What the UI thread composes the LCD from; written on the sound-module thread, every field a byte unless stated.
struct panel_snapshot {
    uint8_t mode = 0;
    uint8_t top_view = 0;
    uint8_t bar_view = 0;
    uint8_t top_cursor = 0;
    uint8_t menu_page = 0;
    uint8_t edit_page = 0;
    uint8_t job_kind = 0;
    uint8_t menu_item = 0;
    uint8_t edit_item = 0;
    uint8_t job_value = 0;
    uint8_t message_state = 0;
    uint8_t system_mode_choice = 0;
    uint8_t blink_on = 0;
    uint8_t selected_part = 0;
    uint8_t bank_msb = 0;
    uint8_t bank_lsb = 0;
    uint8_t program = 0;
    uint8_t part_mode = 0;
    uint8_t ad_preset = 0;
    uint8_t ad1_setting = 0;
    uint8_t voice_fallback = 0;
    uint8_t gs_mode = 0;
    uint8_t voice_map_switch = 0;
    uint8_t contrast = 0;
    uint8_t solo_on = 0;
    std::array<uint8_t, 7> spare_a{};
    uint64_t mute_mask = 0;
    uint8_t ad_mute = 0;
    uint8_t solo_part = 0;
    uint8_t part_volume = 0;
    uint8_t part_expression = 0;
    uint8_t part_pan = 0;
    uint8_t part_reverb_send = 0;
    uint8_t part_chorus_send = 0;
    uint8_t part_variation_send = 0;
    uint8_t part_note_shift = 0;
    std::array<uint8_t, panel_part_count> bars{};
    uint8_t meters_shown = 0;
    int32_t item_value = 0;
    uint8_t drum_note = 0;
    std::array<uint8_t, 3> spare_b{};
    uint32_t effect_type = 0;
    int32_t effect_part = 0;
    uint8_t variation_system = 0;
    std::array<uint8_t, 5> eq_gain{};
    std::array<uint8_t, 5> eq_freq{};
    uint8_t eq_type = 0;
    uint8_t edit_block = 0;
    uint8_t performance_on = 0;
    uint8_t perf_top_view = 0;
    uint8_t perf_bank = 0;
    uint8_t perf_number = 0;
    std::array<uint8_t, 12> perf_name{};
    std::array<uint8_t, 4> perf_part_flags{};
    std::array<uint8_t, 12> perf_part_voice{};  // bank MSB, bank LSB, program of performance parts 1-4
    uint8_t perf_volume = 0;
    uint8_t perf_pan = 0;
    uint8_t perf_reverb_send = 0;
    uint8_t perf_chorus_send = 0;
    uint8_t perf_variation_send = 0;
    uint8_t perf_note_shift = 0;
    uint8_t perf_part_volume = 0;
    uint8_t perf_part_view = 0;
    uint8_t perf_part_value = 0;
    uint8_t undo_bank = 0;
    uint8_t undo_number = 0;
    uint8_t name_cursor = 0;
    uint8_t confirm_kind = 0;
    uint8_t copy_bank = 0;
    uint8_t copy_source = 0;
    uint8_t copy_dest = 0;
    uint8_t copy_cursor = 0;
    uint8_t store_dest = 0;
    uint8_t all_muted = 0;
    uint8_t address_view = 0;
    uint8_t swallow_key = 0;
    uint8_t message_kind = 0;
    uint8_t message_value = 0;
    uint8_t job_progress = 0;
    std::array<uint8_t, 10> sysex_preview{};
    std::array<uint8_t, 5> spare_c{};
};
static_assert(sizeof(panel_snapshot) == 216);
static_assert(offsetof(panel_snapshot, mute_mask) == 32);
static_assert(offsetof(panel_snapshot, bars) == 49);
static_assert(offsetof(panel_snapshot, item_value) == 116);
static_assert(offsetof(panel_snapshot, effect_type) == 124);
static_assert(offsetof(panel_snapshot, sysex_preview) == 201);

// The utility settings as the module starts and as the factory-set job restores them.
inline constexpr std::array<int16_t, utility_item_count> default_settings = {0, 16, 0, 0, 60, 38, 100, 0, 0, 0,
                                                                             1, 1,  1, 1, 2,  0,  0,   1, 0, 0};

// The front-panel keys.
enum class panel_key : uint8_t {
    top = 0,
    part_menu = 1,
    utility_menu = 2,
    effect_menu = 3,
    system_mode = 4,
    eq = 5,
    mute = 6,
    part_down = 7,
    part_up = 8,
    enter = 9,
    cursor_left = 10,
    cursor_right = 11,
    exit = 12,
    value_down = 13,
    value_up = 14,
};

// A parameter or dump request the engine passed on; nothing answers it (the module sends no MIDI).
struct panel_request {
    uint8_t dump = 0;  // 1 dump request, 0 parameter request
    int32_t value = 0;
};

// The module's front panel beside the engine: page state, utility settings, mute and solo, level meters, the blink
// clock and the message shown over the page. Ticked after every render call with the engine frames rendered since
// the last tick (44,100 per second); only the sound-module thread touches it.
class native_panel {
public:
    native_panel();

    void tick(native_engine& engine, int32_t frames);
    // Everything the LCD composer needs, read from the panel and the engine.
    panel_snapshot& snapshot(panel_snapshot& out, const native_engine& engine, const rom_view& view) const;

    void drain_engine_events(native_engine& engine);
    void set_system_param(native_engine& engine, uint32_t address, uint32_t value);
    // Copies the utility settings into the engine and carries the mute state there.
    void apply_settings(native_engine& engine);
    void press_key(native_engine& engine, panel_key key);
    void mute_key(native_engine& engine);
    // The key handlers of press_key, by mode and page.
    void enter_key(native_engine& engine);
    void exit_key(bool performance_mode);
    void step_part(native_engine& engine, int32_t step);
    void step_cursor(native_engine& engine, int32_t step);
    void step_value(native_engine& engine, int32_t step);
    void enter_menu_item(native_engine& engine);
    void run_job(native_engine& engine);
    void apply_system_mode(native_engine& engine);
    // Opens an effect page (positions 0-2 reverb, chorus, variation; 3-6 insertions 1-4; 7 the EQ), keeping the
    // cursor on the parameter of the last effect page.
    void select_effect_page(const native_engine& engine, int32_t position, int32_t step);
    // Items of the effect page in view: the type, the type's counted parameters and the block's extras.
    int32_t effect_item_count(const native_engine& engine) const;
    // The value of the edited item (0 for pages without one, -1 for an item without a value) and its edit by a
    // step, sent as an internal XG parameter change.
    int32_t item_value(const native_engine& engine) const;
    void edit_item(native_engine& engine, int32_t step);
    // The effect pages' items: 0 the type, then the type's counted parameters, then the block's extras.
    int32_t effect_item_value(const native_engine& engine, int32_t index) const;
    void edit_effect_item(native_engine& engine, int32_t item, int32_t step);
    // The message that the edited item's edit sends, for the address view.
    void fill_sysex_preview(const native_engine& engine, panel_snapshot& out) const;
    // The top screen's VALUE handlers: multi mode, the performance parts' view, the performance as a whole.
    void edit_top(native_engine& engine, int32_t step);
    void edit_perf_part(native_engine& engine, int32_t step);
    void edit_performance(native_engine& engine, int32_t step);
    // The voice browser of the selected part's program, bank and voice-variation fields (by top_cursor); each
    // single step reads the selection afresh and one that finds nothing to change ends the call.
    void step_voice(native_engine& engine, int32_t step);
    // One step through the XG drum kits of MSBs 127, 126 and 120; false when it leaves them.
    bool step_drum_voice(native_engine& engine, const rom_view& view, int32_t direction);
    // Sends A/D part k's chosen preset: its levels and, for A/D part 1, its effects.
    void apply_ad_preset(native_engine& engine, int32_t k);
    // The performance operations of the name, copy, store and undo pages and of the initialise job.
    void step_name_character(native_engine& engine, int32_t step);
    void step_copy_field(int32_t step);
    void copy_performance(native_engine& engine);
    void open_store(const native_engine& engine);
    void step_store_dest(int32_t step);
    void store_performance(native_engine& engine);
    void undo_performance(native_engine& engine);
    void initialise_performance(native_engine& engine);
    // The bar height of one part column (0-63 the parts, 64 and 65 the A/D parts).
    int32_t bar_value(const native_engine& engine, int32_t column) const;

    uint8_t mode = 0;
    uint8_t top_view = 0;
    uint8_t bar_view = 0;
    uint8_t top_cursor = 0;
    uint8_t menu_page = 0;
    uint8_t edit_return_page = 0;
    uint8_t return_page = 1;
    uint8_t edit_page = 0;
    uint8_t job_kind = 0;
    int32_t job_value = 0;
    uint8_t message_state = 0;
    uint8_t system_mode_choice = 0;
    uint8_t system_mode_pending = 0;
    std::array<uint8_t, 7> menu_items{};
    std::array<uint8_t, 14> edit_items{};
    std::array<int16_t, utility_item_count> settings{};
    int32_t selected_part = 0;
    int32_t saved_part = 0;
    int32_t drum_note = 24;
    int32_t edit_block = 0;
    uint8_t last_effect_page = 0;
    int32_t last_edit_block = 0;
    uint64_t mute_mask = 0;
    uint8_t ad_mute = 0;
    int32_t last_muted_part = -1;
    uint8_t solo_on = 0;
    int32_t solo_part = 0;
    std::array<uint8_t, panel_part_count> meters{};
    int32_t meter_clock = 0;
    int32_t blink_clock = 0;
    int32_t held_key = -1;
    int32_t held_time = 0;
    int32_t next_repeat = 0;
    int32_t message_timer = 0;
    std::array<uint8_t, 7> extra_values{};
    std::array<int32_t, 2> ad_preset{};
    std::array<int32_t, 2> ad_category{};
    uint8_t address_view = 0;
    uint8_t swallow_key = 0;
    uint8_t saved_address_view = 0;
    int32_t message_kind = 0;
    int32_t message_countdown = 0;  // frames until the message is taken down
    int32_t received_timer = 0;
    uint8_t message_value = 0;
    std::array<panel_request, 32> request_queue{};
    uint64_t request_read = 0;
    uint64_t request_write = 0;
    int32_t enter_timer = 17640;
    uint8_t perf_top_view = 0;
    uint8_t all_muted = 0;
    uint8_t perf_part_view = 0;
    int32_t seen_recall_counter = 0;
    int32_t seen_reset_counter = 0;
    int32_t name_cursor = 0;
    int32_t copy_bank = 0;
    int32_t copy_source = 0;
    int32_t copy_dest = 0;
    int32_t copy_cursor = 0;
    int32_t store_dest = 0;
    uint8_t confirm_kind = 3;
    std::array<int32_t, 5> job_progress{};

private:
    void step_meters(const native_engine& engine);
    int32_t edit_bar_value(const native_engine& engine, int32_t column) const;
    void follow_reset(native_engine& engine);
    void follow_recall(native_engine& engine);
    void repeat_held_key(native_engine& engine, int32_t frames);
    void show_message(int32_t kind);
    void show_done(uint8_t kind, int32_t time);
    void press_enter_twice();
    bool step_voice_once(native_engine& engine, int32_t direction);
    void step_ad_preset(native_engine& engine, int32_t k, int32_t step);
    void edit_eq_item(native_engine& engine, uint8_t item, int32_t step);
    void open_edit(uint8_t page, uint8_t return_page);
    void step_effect_position(const native_engine& engine, int32_t step);
    void step_top_cursor(const native_engine& engine, int32_t step);
    void clear_mutes(native_engine& engine);
    int32_t menu_item_count(const native_engine& engine) const;
    int32_t edit_item_count(const native_engine& engine) const;
    int32_t counted_params(const native_engine& engine, int32_t page, int32_t block,
                           std::array<int16_t, 16>* numbers = nullptr) const;
    int32_t extra_count(const native_engine& engine, int32_t page) const;
    bool job_waiting() const { return mode == 5 && message_state == 1; }
    void queue_request(uint8_t dump, uint32_t value);
    void carry_mute_state(native_engine& engine) const;
    bool ad_solo() const { return solo_on && solo_part >= first_ad_part; }
    void open_menu(uint8_t page);
    bool part_muted(int32_t part) const;
    void set_part_muted(int32_t part, bool muted);
    void snapshot_part(panel_snapshot& out, const native_engine& engine, const rom_view& view) const;
    void snapshot_performance(panel_snapshot& out, const native_engine& engine) const;
    void snapshot_edit_page(panel_snapshot& out, const native_engine& engine) const;
    void fill_effect_preview(const native_engine& engine, panel_snapshot& out) const;
};

// The performance receive channel; in performance mode sent to the four performance parts.
void set_performance_channel(native_engine& engine, int32_t channel);

// Turns the four performance parts on (mask bit clear) or off through XG messages.
void send_performance_mutes(native_engine& engine, uint8_t mask);

}  // namespace smu2000
