// The front panel's tick (blink clock, meters, engine events, reset and recall follow-ups, timers, auto-repeat) and
// its snapshot for the LCD composer.
#include "synth/mu2000/panel/native_panel.hpp"

#include <algorithm>
#include <limits>

#include "synth/mu2000/engine/native_engine.hpp"

namespace smu2000 {
namespace {

// Advances the front panel's own state once per tick and copies it, together with values read from
// the engine, into a flat snapshot. The tick runs its steps in a fixed order: clocks and meters,
// message expiry, engine events, reset and recall follow-ups, the remaining timers, and last the
// held key. Reset and recall are noticed by comparing the engine's counters with the last values
// seen here, so several of them between two ticks are handled once. The snapshot side changes
// neither panel nor engine; it starts from a cleared record and fills the performance and edit
// fields only in those modes. Times are counted in sample frames, 44100 to the second.
constexpr int32_t blink_period = 17640;  // 0.4 s
// The first half of each period is dark: the snapshot reports blink_on from this count up to
// blink_period.
constexpr int32_t blink_dark = 8820;
constexpr int32_t meter_period = 1102;  // 25 ms
// A released voice still feeds its part's meter for this long, about 0.25 s, even when its state
// is already 0.
constexpr uint64_t meter_release_window = 11024;
constexpr int32_t message_time = 66150;  // 1.5 s

// Multi-part bytes of the snapshot's part level fields.
constexpr size_t note_shift_byte = 0x08;
constexpr size_t pan_byte = 0x0E;
constexpr size_t chorus_send_byte = 0x12;
constexpr size_t reverb_send_byte = 0x13;
constexpr size_t variation_send_byte = 0x14;

bool repeats(int32_t key) {
    return key == 7 || key == 8 || key == 10 || key == 11 || key == 13 || key == 14;
}

// Picks the gap from the repeat just fired to the next, so a held key speeds up: about 170 ms,
// then 83 ms, then 71 ms. The argument is the hold time at which that repeat was due; 40000 gives
// 47500 as the next, and after that 51160.
int32_t repeat_step(int32_t next_repeat) {
    if (next_repeat < 42000) return 7500;
    return next_repeat < 66150 ? 3660 : 3130;
}

// Whether the selected bank has no voice of its own for the program, so that the module plays the bank-0 voice.
uint8_t voice_fallback(const native_engine& engine, const rom_view& view, const part_params& part) {
    const int32_t msb = part.bytes[part_byte::bank_msb];
    const int32_t lsb = part.bytes[part_byte::bank_lsb];
    const int32_t program = part.bytes[part_byte::program];
    // Parts in any other mode than 0 never report a fallback.
    if (part.part_mode() != 0) return 0;
    if (engine.params.system.xg_mode != 0) {
        // In this mode the selection is checked by bank LSB with MSB 0; any other MSB counts as
        // having its own voice.
        if (msb != 0) return 0;
        return view.voice_exists(engine.voice_map_switch != 0, 0, lsb, program) ? 0 : 1;
    }
    // Outside XG mode the variation number is the MSB, and only 1 to 125 can fall back to bank 0.
    if (msb < 1 || msb > 125) return 0;
    if (!view.rom_variant()) return 1;
    // When the variation resolves to the same address as bank 0, it has no voice of its own.
    return view.voice_address(0, false, msb, 0, program) == view.voice_address(0, false, 0, 0, program) ? 1 : 0;
}

// Subtracts in 64 bits and clamps to the 32-bit range, since overflow of a signed 32-bit
// subtraction would be undefined.
int32_t saturating_sub(int32_t a, int32_t b) {
    const int64_t d = int64_t(a) - b;
    return int32_t(std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

native_panel::native_panel() : settings(default_settings) {
    extra_values.fill(64);
}

void native_panel::tick(native_engine& engine, int32_t frames) {
    blink_clock = (blink_clock + frames) % blink_period;
    // Stops at blink_period instead of wrapping, so a long idle time can't overflow it.
    enter_timer = std::min(enter_timer + frames, blink_period);
    meter_clock += frames;
    if (meter_clock >= meter_period) {
        // The remainder is carried over, which keeps the average rate exact: 1000 + 256 frames
        // gives one step and leaves 154. A tick longer than several periods still makes only one
        // step.
        meter_clock %= meter_period;
        step_meters(engine);
    }
    // A message stays 1.5 s from the tick that brought it, then comes down; a newer one starts the time again.
    if (message_kind != 0 && frames > 0) {
        // Counted down before the engine events are drained, so a message raised by those events
        // doesn't lose this tick's frames.
        message_countdown -= frames;
        if (message_countdown <= 0) message_kind = 0;
    }
    drain_engine_events(engine);
    if (received_timer > 0) received_timer -= frames;
    // Reset comes before recall: when both happened since the last tick, the recalled mute mask
    // has to survive the clearing done for the reset.
    follow_reset(engine);
    follow_recall(engine);
    // Separate from message_countdown: when this timer runs out the panel goes to mode 1 at
    // return_page.
    if (message_timer > 0) {
        message_timer -= frames;
        if (message_timer <= 0) {
            mode = 1;
            menu_page = return_page;
        }
    }
    // A job page that waits never completes here; its countdown stops at the bottom rather than wrapping.
    if (job_waiting()) job_progress[1] = saturating_sub(job_progress[1], frames);
    repeat_held_key(engine, frames);
}

// Builds a target per part from the loudest voice sounding on it, then moves each meter halfway
// there. Without a program ROM all targets are 0, so the bars just fall. Only the first part_count
// meters are written.
void native_panel::step_meters(const native_engine& engine) {
    std::array<int32_t, part_count> target{};
    if (engine.program_rom) {
        for (const voice_slot& v : engine.core.voices) {
            if (v.part < 0 || v.part >= part_count || v.velocity <= 0) continue;
            const bool recent = v.released == 1 && engine.now - v.release_time <= meter_release_window;
            // An idle voice counts only if it was released within the window.
            if (v.state == 0 && !recent) continue;
            const int32_t level = engine.params.parts[size_t(v.part)].bytes[part_byte::effect_input_level];
            // The part's level scales the velocity: level 100 and velocity 100 give (99 * 100) >>
            // 7 = 77. Levels 0 and 1 show nothing.
            const int32_t value = level < 2 ? 0 : std::min(((level - 1) * v.velocity) >> 7, 127);
            target[size_t(v.part)] = std::max(target[size_t(v.part)], value);
        }
    }
    // Division truncates toward zero, so the last step is never taken: with a target of 77 a meter
    // goes 0, 38, 57, 67, 72, 74, 75, 76 and rests there. The sum stays between the old value and
    // the target, so it fits a byte.
    for (size_t p = 0; p < target.size(); ++p) meters[p] = uint8_t(meters[p] + (target[p] - meters[p]) / 2);
}

// After a system reset the mute state starts over unless the user keeps it; the A/D mutes follow the A/D hold.
void native_panel::follow_reset(native_engine& engine) {
    if (int32_t(engine.reset_counter) == seen_reset_counter) return;
    seen_reset_counter = int32_t(engine.reset_counter);
    // Bit 0 is the first A/D part and bit 1 the second; 3 mutes both.
    const uint8_t both_ad = settings[18] == 1 ? 3 : 0;
    if (settings[7] == 0) {
        uint8_t keep = 0;
        if (settings[8] != 0) {
            if (solo_on) {
                // A solo mutes everything else, so the A/D mutes are derived from it: a solo on a
                // normal part gives 3, on the first A/D part 2, on the second 1. This must be read
                // before solo_on is cleared below.
                keep = solo_part < first_ad_part ? 3 : uint8_t(~(1u << (solo_part - first_ad_part)) & 3);
            } else {
                keep = ad_mute;
            }
        }
        mute_mask = 0;
        solo_on = 0;
        all_muted = 0;
        last_muted_part = -1;
        engine.muted_parts = 0;
        engine.ad_mute_mask = both_ad;
        engine.update_ad_gains();
        ad_mute = keep;
        // The engine gets the kept mutes combined with the mutes from settings[18], while ad_mute
        // holds only the kept ones.
        engine.mute_parts(0, uint8_t(keep | both_ad));
    }
    // Done on every reset, whether or not the mute state was kept.
    if (settings[8] == 0) {
        ad_preset = {};
        ad_category = {};
    }
}

// A recalled performance brings its part on/off flags as the mute mask.
void native_panel::follow_recall(native_engine& engine) {
    // Outside performance mode the counter isn't marked as seen, so a change made meanwhile is
    // picked up once the mode is on.
    if (!engine.performance_mode || int32_t(engine.recall_counter) == seen_recall_counter) return;
    seen_recall_counter = int32_t(engine.recall_counter);
    mute_mask = 0;
    for (size_t k = 0; k < size_t(performance_part_count); ++k) {
        // A clear bit 0x40 means the part is off. If that holds for parts 0 and 2 alone, the mask
        // becomes 5.
        if ((engine.current_performance[performance_part_size * k + performance_part_byte::detune_mono_on] & 0x40) ==
            0) {
            mute_mask |= uint64_t(1) << k;
        }
    }
    ad_mute = 0;
    solo_on = 0;
    all_muted = 0;
    last_muted_part = -1;
}

void native_panel::repeat_held_key(native_engine& engine, int32_t frames) {
    if (!repeats(held_key)) return;
    held_time += frames;
    // Catches up when one tick spans several repeats: with next_repeat at 42000 and held_time at
    // 46000 the key is pressed twice, and the next repeat is due at 49320.
    while (held_time >= next_repeat) {
        press_key(engine, panel_key(held_key));
        next_repeat += repeat_step(next_repeat);
    }
}

// The caller's record is reused: everything is reset to defaults except the spare bytes, which are
// saved first and put back. Fields that don't apply to the current mode therefore read as
// defaults, not as leftovers from the previous snapshot.
panel_snapshot& native_panel::snapshot(panel_snapshot& out, const native_engine& engine, const rom_view& view) const {
    const std::array<uint8_t, 7> spare_a = out.spare_a;
    const std::array<uint8_t, 3> spare_b = out.spare_b;
    const std::array<uint8_t, 5> spare_c = out.spare_c;
    out = panel_snapshot{};
    out.spare_a = spare_a;
    out.spare_b = spare_b;
    out.spare_c = spare_c;
    out.spare_c[0] = 0;
    out.mode = mode;
    out.top_view = top_view;
    out.bar_view = bar_view;
    out.top_cursor = top_cursor;
    out.menu_page = menu_page;
    out.edit_page = edit_page;
    out.job_kind = job_kind;
    // The page is clamped to the last entry so that an out-of-range page can't index past the
    // table.
    out.menu_item = menu_items[std::min<size_t>(menu_page, menu_items.size() - 1)];
    out.edit_item = edit_items[std::min<size_t>(edit_page, edit_items.size() - 1)];
    out.job_value = uint8_t(job_value);
    out.message_state = message_state;
    out.system_mode_choice = system_mode_choice;
    out.blink_on = blink_clock >= blink_dark ? 1 : 0;
    out.selected_part = uint8_t(selected_part);
    out.ad1_setting = uint8_t(ad_category[0]);
    out.gs_mode = engine.params.system.xg_mode == 0 ? 1 : 0;
    out.voice_map_switch = engine.voice_map_switch;
    out.contrast = uint8_t(settings[13]);
    out.solo_on = solo_on;
    out.mute_mask = mute_mask;
    out.ad_mute = ad_mute;
    out.solo_part = uint8_t(solo_part);
    snapshot_part(out, engine, view);
    out.meters_shown = mode == 0 && bar_view == 0 ? 1 : 0;
    // The bars carry either the levels or, when another mode or bar view is active, the chosen
    // parameter of each part, A/D parts included.
    for (int32_t c = 0; c < panel_part_count; ++c) {
        out.bars[size_t(c)] = out.meters_shown ? meters[size_t(c)] : uint8_t(bar_value(engine, c));
    }
    out.drum_note = uint8_t(drum_note);
    if (engine.performance_mode) snapshot_performance(out, engine);
    out.confirm_kind = confirm_kind;
    out.address_view = address_view;
    out.swallow_key = swallow_key;
    out.message_kind = uint8_t(message_kind);
    out.message_value = message_value;
    out.job_progress = uint8_t(job_progress[4]);
    if (mode == 2) snapshot_edit_page(out, engine);
    return out;
}

// Fills the same fields from two sources, a normal part or an A/D part. A selection outside both
// ranges leaves them at their defaults, apart from the variation send.
void native_panel::snapshot_part(panel_snapshot& out, const native_engine& engine, const rom_view& view) const {
    const std::array<uint8_t, 118>& effect1 = engine.params.effect1;
    const bool system_connection = effect1[0x5A] == 1;
    if (selected_part >= 0 && selected_part < part_count) {
        const part_params& part = engine.params.parts[size_t(selected_part)];
        out.bank_msb = part.bytes[part_byte::bank_msb];
        out.bank_lsb = part.bytes[part_byte::bank_lsb];
        out.program = part.bytes[part_byte::program];
        out.part_mode = part.part_mode();
        out.voice_fallback = voice_fallback(engine, view, part);
        out.part_volume = part.bytes[part_byte::volume];
        out.part_expression = part.bytes[part_byte::expression];
        out.part_pan = part.bytes[pan_byte];
        out.part_reverb_send = part.bytes[reverb_send_byte];
        out.part_chorus_send = part.bytes[chorus_send_byte];
        out.part_variation_send = system_connection ? part.bytes[variation_send_byte] : 0;
        out.part_note_shift = part.bytes[note_shift_byte];
    } else if (selected_part >= first_ad_part && selected_part < panel_part_count) {
        const size_t k = size_t(selected_part - first_ad_part);
        const ad_part& a = engine.ad_parts[k];
        // For an A/D part the preset stands in for the program and the category for the bank LSB.
        out.program = uint8_t(ad_preset[k]);
        out.ad_preset = uint8_t(ad_preset[k]);
        out.bank_lsb = uint8_t(ad_category[k]);
        out.part_volume = a.volume;
        out.part_expression = engine.ad_expression[k];
        out.part_pan = a.pan;
        out.part_reverb_send = a.reverb_send;
        out.part_chorus_send = a.chorus_send;
        out.part_variation_send = system_connection ? a.variation_send : 0;
        out.part_note_shift = 64;
    }
    // Without the system connection the variation effect belongs to the one part named in byte
    // 0x5B, so the send reads as all or nothing: 127 for that part, 0 for others.
    if (!system_connection) out.part_variation_send = selected_part == effect1[0x5B] ? 127 : 0;
}

void native_panel::snapshot_performance(panel_snapshot& out, const native_engine& engine) const {
    namespace pb = performance_byte;
    const performance_record& r = engine.current_performance;
    const auto part_byte_of = [&r](size_t part, size_t byte) { return r[performance_part_size * part + byte]; };
    out.performance_on = 1;
    out.perf_top_view = perf_top_view;
    out.perf_bank = uint8_t(engine.performance_bank);
    out.perf_number = uint8_t(engine.performance_number);
    std::copy_n(r.begin() + pb::name, pb::name_length, out.perf_name.begin());
    for (size_t k = 0; k < size_t(performance_part_count); ++k) {
        out.perf_part_flags[k] = part_byte_of(k, performance_part_byte::detune_mono_on);
        // Three bytes per part, so part 2 fills entries 6 to 8.
        out.perf_part_voice[3 * k] = part_byte_of(k, performance_part_byte::bank_msb);
        out.perf_part_voice[3 * k + 1] = part_byte_of(k, performance_part_byte::bank_lsb);
        out.perf_part_voice[3 * k + 2] = part_byte_of(k, performance_part_byte::program);
    }
    out.perf_volume = r[pb::volume];
    out.perf_pan = r[pb::pan_offset];
    out.perf_reverb_send = r[175];
    out.perf_chorus_send = r[184];
    out.perf_variation_send = r[201];
    out.perf_note_shift = engine.params.system.transpose;
    // A performance shows four parts; a selection beyond them, such as 10, is read as part 3,
    // which keeps the record index in range.
    const size_t shown = size_t(std::clamp(selected_part, 0, 3));
    out.perf_part_volume = part_byte_of(shown, performance_part_byte::volume);
    out.perf_part_view = perf_part_view;
    out.perf_part_value = part_byte_of(shown, performance_view_bytes[std::min<size_t>(bar_view, 6)]);
    out.undo_bank = uint8_t(engine.performance_undo_bank);
    out.undo_number = uint8_t(engine.performance_undo_number);
    out.name_cursor = uint8_t(name_cursor);
    out.copy_bank = uint8_t(copy_bank);
    out.copy_source = uint8_t(copy_source);
    out.copy_dest = uint8_t(copy_dest);
    out.copy_cursor = uint8_t(copy_cursor);
    out.store_dest = uint8_t(store_dest);
    out.all_muted = all_muted;
}

void native_panel::snapshot_edit_page(panel_snapshot& out, const native_engine& engine) const {
    out.edit_block = uint8_t(edit_block);
    out.item_value = item_value(engine);
    const bool system_connection = engine.params.effect1[0x5A] == 1;
    // Joins the two 7-bit halves into one number: MSB 1 and LSB 16 give 144.
    const auto type_of = [](uint8_t msb, uint8_t lsb) { return uint32_t(msb) * 128 + lsb; };
    const auto insertion_params = [&engine](int32_t n) -> const effect_block_params& {
        // The first insertion block is stored apart, so blocks 1 to 3 are found at indexes 0 to 2.
        return n == 0 ? engine.insertion1_params : engine.insertion_blocks[size_t(n - 1)].params;
    };
    if (edit_page >= 8 && edit_page <= 11) {
        out.variation_system = system_connection ? 1 : 0;
        // Stays -1 on pages 8 and 9; pages 10 and 11 overwrite it.
        out.effect_part = -1;
    }
    if (edit_page == 8) out.effect_type = type_of(engine.reverb_type.msb, engine.reverb_type.lsb);
    if (edit_page == 9) out.effect_type = type_of(engine.chorus_type.msb, engine.chorus_type.lsb);
    if (edit_page == 10) {
        out.effect_type = type_of(engine.variation_params.msb, engine.variation_params.lsb);
        out.effect_part = engine.params.effect1[0x5B];
    }
    if (edit_page == 11) {
        // On this page the field carries a value of the chosen block instead of a part number: a
        // return for blocks -3 and -2, byte 0x0C for the variation and insertion blocks, and the
        // band shape for block 4, which sets no effect type.
        out.effect_part = 0;
        if (edit_block == -3) {
            out.effect_type = type_of(engine.reverb_type.msb, engine.reverb_type.lsb);
            out.effect_part = engine.eq_settings.effect_returns[1];
        } else if (edit_block == -2) {
            out.effect_type = type_of(engine.chorus_type.msb, engine.chorus_type.lsb);
            out.effect_part = engine.eq_settings.effect_returns[4];
        } else if (edit_block == -1) {
            out.effect_type = type_of(engine.variation_params.msb, engine.variation_params.lsb);
            out.effect_part = engine.params.effect1[0x0C];
        } else if (edit_block >= 0 && edit_block <= 3) {
            const effect_block_params& block = insertion_params(edit_block);
            out.effect_type = type_of(block.msb, block.lsb);
            out.effect_part = engine.params.insertion[size_t(edit_block)][0x0C];
        } else if (edit_block == 4) {
            out.effect_part = engine.eq_settings.bands[4].shape;
        }
    }
    if (edit_page == 12) {
        // In performance mode the type comes from the performance record, but the bands below are
        // read from the engine's settings in both cases.
        out.eq_type =
            engine.performance_mode ? engine.current_performance[performance_byte::eq_type] : engine.eq_settings.type;
        for (size_t b = 0; b < 5; ++b) {
            out.eq_gain[b] = engine.eq_settings.bands[b].gain;
            out.eq_freq[b] = engine.eq_settings.bands[b].frequency;
        }
    }
    // Comes last, after the item and effect fields of the snapshot have been filled.
    if (address_view == 1) fill_sysex_preview(engine, out);
}

}  // namespace smu2000
