/*
 * Loads, applies, copies, stores and restores performances, all around one edit buffer,
 * engine.current_performance. Records are read from the program ROM or the user bank by
 * stored_performance, and only the user bank is written. Recall, undo and initialise each fill the
 * buffer first and then call apply_performance_buffer, which brings the sound into line with it.
 * The bank and number kept beside the buffer say which stored record it is compared with, so they
 * must change together with it.
 */
#include "synth/mu2000/panel/performance_store.hpp"

#include <algorithm>
#include <cstring>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/panel/native_panel.hpp"

namespace smu2000 {
namespace {

// Byte offsets into the program ROM. The two banks hold their records back to back, so record n
// starts n * performance_record_size after the base.
constexpr uint32_t preset_bank_offset = 2786528;
constexpr uint32_t initial_user_bank_offset = 2762128;
constexpr uint32_t initialise_template_offset = 2760868;
constexpr uint32_t recall_latency = 11500;
constexpr uint32_t entry_recall_latency = 8200;
constexpr int32_t copy_done_time = 67400;
constexpr int32_t store_done_time = 69000;
constexpr uint8_t part_on_bit = 0x40;
// The characters a name can hold, from the ASCII space to the closing brace.
constexpr uint8_t first_name_character = 32;
constexpr uint8_t last_name_character = 125;
constexpr int32_t last_performance = int32_t(user_performance_count) - 1;

performance_record rom_record(const native_engine& engine, int64_t offset) {
    const native_fx::program_rom rom = engine.rom_bytes();
    performance_record record{};
    for (size_t i = 0; i < record.size(); ++i) record[i] = rom.u8(offset + int64_t(i));
    return record;
}

// True only when the user bank holds its full count of records. Callers test this before using
// user_record, whose pointer would otherwise lead outside the storage.
bool user_bank_present(const native_engine& engine) {
    return engine.user_performances.size() >= user_performance_count * performance_record_size;
}

uint8_t* user_record(native_engine& engine, int32_t number) {
    return engine.user_performances.data() + size_t(std::clamp(number, 0, last_performance)) * performance_record_size;
}

int32_t clamp_number(int32_t number) {
    return std::clamp(number, 0, last_performance);
}

}  // namespace

performance_record stored_performance(const native_engine& engine, int32_t bank, int32_t number) {
    const auto n = size_t(clamp_number(number));
    // Bank 1 without a user bank falls through to the ROM's initial user bank, so a caller gets a
    // record in either case.
    if (bank == 1 && user_bank_present(engine)) {
        performance_record record{};
        std::memcpy(record.data(), engine.user_performances.data() + n * performance_record_size, record.size());
        return record;
    }
    const uint32_t base = bank == 0 ? preset_bank_offset : initial_user_bank_offset;
    return rom_record(engine, int64_t(base) + int64_t(n * performance_record_size));
}

performance_record initial_performance(const native_engine& engine) {
    return rom_record(engine, initialise_template_offset);
}

void native_engine::recall_performance(int32_t bank, int32_t number) {
    // The undo copy is taken before the bank and number change, since they name the record to
    // compare with. Comparing contents instead of reading performance_edited means that stepping
    // through unchanged performances leaves an earlier undo copy alone. The performance_loaded
    // test skips the first recall, when the buffer holds nothing recalled yet.
    if (performance_loaded && current_performance != stored_performance(*this, performance_bank, performance_number)) {
        performance_undo = current_performance;
        performance_undo_bank = performance_bank;
        performance_undo_number = performance_number;
        undo_available = 1;
    }
    performance_bank = bank;
    performance_number = clamp_number(number);
    current_performance = stored_performance(*this, performance_bank, performance_number);
    performance_loaded = 1;
    performance_edited = 0;
    apply_performance_buffer();
}

// Makes the engine sound like the buffer: parameters first, then the effects, then the muting of
// parts that are off. It leaves the bank, number and edited mark to its callers.
void native_engine::apply_performance_buffer() {
    apply_performance(*this);
    rephase_ticks(uint32_t(recall_pending) + 1);
    // Holds only for the apply_dirty call below and is set back to 0 straight after, so later
    // edits don't inherit the recall's latency.
    override_latency = recall_pending ? entry_recall_latency : recall_latency;
    // The effect blocks are marked as switched without comparing old and new types, and this has
    // to happen before apply_dirty runs.
    variation_params.switched = 1;
    insertion1_params.switched = 1;
    for (insertion_block& insertion : insertion_blocks) insertion.params.switched = 1;
    apply_dirty(override_latency);
    override_latency = 0;
    uint64_t off = 0;
    for (int32_t k = 0; k < performance_part_count; ++k) {
        const uint8_t flags =
            current_performance[size_t(k) * performance_part_size + performance_part_byte::detune_mono_on];
        // Gathers the parts whose on bit is clear, one bit per part: if only parts 1 and 3 are
        // off, the mask is binary 1010.
        if ((flags & part_on_bit) == 0) off |= uint64_t(1) << k;
    }
    mute_parts(off, 0);
    ++recall_counter;
}

// Puts up the message that ends a job; kind is 7 after a copy, 8 after a store and 9 after an
// undo.
void native_panel::show_done(uint8_t kind, int32_t time) {
    mode = 5;
    message_state = 2;
    confirm_kind = kind;
    return_page = 6;
    message_timer = time;
}

void native_panel::step_name_character(native_engine& engine, int32_t step) {
    const size_t at = performance_byte::name + size_t(std::clamp(name_cursor, 0, 11));
    uint8_t& c = engine.current_performance[at];
    // The sum is made in 32 bits and then clamped, so a byte outside the range is pulled in by the
    // first step: 0 with +1 becomes 32.
    c = uint8_t(std::clamp(int32_t(c) + step, int32_t(first_name_character), int32_t(last_name_character)));
    engine.performance_edited = 1;
}

void native_panel::step_copy_field(int32_t step) {
    if (copy_cursor == 0) {
        copy_bank = copy_bank + step > 0 ? 1 : 0;
    } else if (copy_cursor == 1) {
        copy_source = clamp_number(copy_source + step);
    } else {
        copy_dest = clamp_number(copy_dest + step);
    }
}

void native_panel::copy_performance(native_engine& engine) {
    if (user_bank_present(engine)) {
        // The source is taken as a separate copy, so source and destination may be the same record
        // without memcpy seeing overlapping memory.
        const performance_record source = stored_performance(engine, copy_bank, copy_source);
        std::memcpy(user_record(engine, copy_dest), source.data(), source.size());
    }
    show_done(7, copy_done_time);
}

void native_panel::open_store(const native_engine& engine) {
    mode = 8;
    store_dest = engine.performance_number;
}

void native_panel::step_store_dest(int32_t step) {
    store_dest = clamp_number(store_dest + step);
}

void native_panel::store_performance(native_engine& engine) {
    if (user_bank_present(engine)) {
        std::memcpy(user_record(engine, store_dest), engine.current_performance.data(), performance_record_size);
        // The buffer now belongs to the record just written. Moving the bank and number there
        // makes the next recall's comparison find them equal, so no needless undo copy is made.
        engine.performance_bank = 1;
        engine.performance_number = clamp_number(store_dest);
        engine.performance_edited = 0;
    }
    show_done(8, store_done_time);
}

void native_panel::undo_performance(native_engine& engine) {
    if (!engine.undo_available) return;
    engine.performance_bank = engine.performance_undo_bank;
    engine.performance_number = engine.performance_undo_number;
    engine.current_performance = engine.performance_undo;
    engine.performance_edited = 1;
    // Applies the buffer directly, because recall_performance would load the stored record over
    // the restored edits. It counts as edited, as it differed from its stored record when it was
    // saved.
    engine.apply_performance_buffer();
    show_done(9, copy_done_time);
}

void native_panel::initialise_performance(native_engine& engine) {
    // The bank and number stay, so the store page still opens on the same destination.
    engine.current_performance = initial_performance(engine);
    engine.performance_edited = 1;
    engine.apply_performance_buffer();
}

}  // namespace smu2000
