/*
 * Sorts ROM dumps into a set by size and name, builds the engine with its view, panel and
 * resampler from a complete set, then passes MIDI in and audio out. create checks the set and has
 * build consume it; until that succeeds, midi_in does nothing and render gives silence. render
 * lets the resampler pull frames from a block buffer that the engine refills, then advances the
 * panel. engine_ doubles as the ready flag, and panel snapshots reach their reader through a
 * request flag and a triple buffer.
 */
#include "synth/mu2000/mu2000_module.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "synth/mu2000/engine/native_engine.hpp"
#include "synth/mu2000/engine/output_resampler.hpp"

namespace smu2000 {
namespace {

constexpr size_t font_rom_size = 4096;
// Must equal the length of block_left_ and block_right_ and the initial block_position_, so that
// the first pull finds the buffer used up and renders a block.
constexpr uint32_t block_frames = 64;

constexpr const char* no_program_message = "no mu2000 program rom (mu2000_flash.bin)";
constexpr const char* no_waves_message = "mu2000 wave roms missing (ic49, ic50, ic53, ic54)";
constexpr const char* no_font_message = "no mu2000 lcd font rom (hd44780u_b04.bin)";
constexpr const char* not_recognised_message = "mu2000 program rom not recognised";
constexpr const char* do_not_fit_message = "mu2000 roms do not fit";
constexpr const char* out_of_memory_message = "mu2000 out of memory";

struct wave_slot {
    const char* name;
    std::vector<uint8_t> mu2000_rom_set::*member;
};

constexpr std::array<wave_slot, 4> wave_slots = {{
    {"ic49", &mu2000_rom_set::ic49},
    {"ic50", &mu2000_rom_set::ic50},
    {"ic53", &mu2000_rom_set::ic53},
    {"ic54", &mu2000_rom_set::ic54},
}};

// A second file for a filled slot is refused, and its bytes stay with the caller.
bool take_into(std::vector<uint8_t>& slot, std::vector<uint8_t>&& bytes) {
    if (!slot.empty()) return false;
    slot = std::move(bytes);
    // The standard leaves a moved-from vector valid but unspecified; clear makes it empty for
    // certain.
    bytes.clear();
    return true;
}

bool waves_present(const mu2000_rom_set& set) {
    for (const wave_slot& w : wave_slots) {
        if ((set.*w.member).empty()) return false;
    }
    return true;
}

const char* missing_rom(const mu2000_rom_set& set) {
    if (set.program.empty()) return no_program_message;
    if (!waves_present(set)) return no_waves_message;
    if (set.font.empty()) return no_font_message;
    return nullptr;
}

}  // namespace

// The font and the program are told by size alone, so name may be null for them.
bool add_rom_file(mu2000_rom_set& set, const char* name, std::vector<uint8_t>&& bytes) {
    if (bytes.size() == font_rom_size) return take_into(set.font, std::move(bytes));
    if (bytes.size() == program_rom_size) return take_into(set.program, std::move(bytes));
    if (bytes.size() != wave_rom_size || name == nullptr) return false;
    const std::string_view file_name(name);
    for (const wave_slot& w : wave_slots) {
        // The match is case-sensitive and passes over filled slots: "ic50.bin" goes into ic50
        // once, and a second file of that name ends in false.
        if (file_name.find(w.name) != std::string_view::npos && (set.*w.member).empty()) {
            return take_into(set.*w.member, std::move(bytes));
        }
    }
    return false;
}

module_state::module_state(catalog_slot& catalog, const native_fx::dump_only_values& values)
    : catalog_(catalog), values_(values) {}

// Defaulted here because the header only forward-declares the engine and the resampler, and
// unique_ptr needs complete types to delete them.
module_state::~module_state() = default;

void module_state::use_dump_values(const native_fx::dump_only_values& values) {
    // build copies values_ into both the engine and the view, so a later change would reach
    // neither.
    if (!ready()) values_ = values;
}

bool module_state::create(mu2000_rom_set& set, const char** error) {
    if (ready()) return true;
    const char* failure = missing_rom(set);
    if (failure == nullptr) {
        try {
            failure = recognise_program_rom(set.program, catalog_) ? build(set) : not_recognised_message;
        } catch (const std::bad_alloc&) {
            // Unwinding has already freed build's local engine, and nothing allocates after
            // owned_engine_ takes it over, so dropping these three leaves the module uncreated and
            // open to another try. The program may already have left the set by then and must be
            // supplied again.
            view_.reset();
            panel_.reset();
            resampler_.reset();
            failure = out_of_memory_message;
        }
    }
    if (failure == nullptr) return true;
    // The message is a string constant, not to be freed; on success *error is not written.
    if (error) *error = failure;
    return false;
}

// Builds the engine and its companions and publishes the engine last; the failure message, or null.
const char* module_state::build(mu2000_rom_set& set) {
    auto engine = std::make_unique<native_engine>();
    engine->dump_values = values_;
    const wave_roms waves = {std::cref(set.ic49), std::cref(set.ic50), std::cref(set.ic53), std::cref(set.ic54)};
    if (!engine->load(std::move(set.program), waves)) {
        set.program = {};
        return do_not_fit_message;
    }
    set.program = {};
    engine->view.set_catalog(catalog_.get());
    // The view shares the ROM image held by the engine, so it can only be built after load.
    view_ = std::make_unique<rom_view>(engine->program_rom, values_);
    view_->set_catalog(catalog_.get());
    panel_ = std::make_unique<native_panel>();
    resampler_ = std::make_unique<mu2000_resampler>();
    mu2000_resampler_init(*resampler_);
    lcd_font_ = std::move(set.font);
    set.font = {};
    for (const wave_slot& w : wave_slots) set.*w.member = {};
    notice_due_ = !view_->rom_variant();
    owned_engine_ = std::move(engine);
    // Stored last with release order: a thread that sees the pointer through ready() or engine()
    // also sees everything built above.
    engine_.store(owned_engine_.get(), std::memory_order_release);
    return nullptr;
}

void module_state::midi_in(const uint8_t* bytes, uint32_t length) {
    // Relaxed order is enough on the thread that ran create; other threads need the acquire load
    // in ready() or engine().
    native_engine* engine = engine_.load(std::memory_order_relaxed);
    if (engine == nullptr || bytes == nullptr) return;
    for (uint32_t i = 0; i < length; ++i) engine->receive_midi_byte(bytes[i], 0);
}

void module_state::render(int16_t* out, int32_t frames) {
    native_engine* engine = engine_.load(std::memory_order_relaxed);
    if (engine == nullptr) {
        if (frames > 0) std::memset(out, 0, size_t(frames) * 2 * sizeof(int16_t));
        return;
    }
    // The block position and the count of pulled frames stay in locals while the resampler pulls: the engine's
    // render calls, which the compiler cannot see through, would otherwise send them through memory.
    uint32_t position = block_position_;
    uint32_t pulled = 0;
    const auto source = [&](float* pairs, int32_t count) {
        for (auto wanted = uint32_t(count); wanted > 0;) {
            // A pull may span blocks: at position 60 with 10 frames wanted, 4 come from the old
            // block, a new one is rendered and 6 follow, leaving position 6.
            if (position == block_frames) {
                owned_engine_->render_block(block_left_.data(), block_right_.data(), int32_t(block_frames));
                // Counts whole rendered blocks for the panel's tick, unlike pulled, which counts
                // frames taken; a call served from leftovers ticks by 0.
                engine_frames_pending_ += block_frames;
                position = 0;
            }
            const uint32_t n = std::min(wanted, block_frames - position);
            interleave_frames(block_left_.data() + position, block_right_.data() + position, pairs, int32_t(n));
            pairs += 2 * n;
            position += n;
            pulled += n;
            wanted -= n;
        }
    };
    resampler_->render(source, out, frames);
    block_position_ = position;
    last_call_frames_ = pulled;
    panel_->tick(*engine, int32_t(engine_frames_pending_));
    engine_frames_pending_ = 0;
    if (snapshot_requested_.exchange(0, std::memory_order_relaxed) != 0) publish_snapshot();
}

void module_state::publish_snapshot() {
    panel_->snapshot(snapshots_.writer_slot(), *owned_engine_, *view_);
    snapshots_.publish();
}

bool module_state::read_snapshot(panel_snapshot& into) {
    if (!ready()) return false;
    // The request is met at the end of a later render, so the copy taken below normally answers an
    // earlier request. Several requests between two renders yield one snapshot.
    snapshot_requested_.store(1, std::memory_order_relaxed);
    const panel_snapshot* newest = snapshots_.take();
    if (newest == nullptr) return false;
    into = *newest;
    return true;
}

const char* module_state::take_notice() {
    if (!notice_due_) return nullptr;
    notice_due_ = false;
    return unknown_version_notice;
}

}  // namespace smu2000

namespace smu2000 {

module_state& process_module_state() {
    // Constructed on first use, which the language makes thread-safe.
    static module_state module;
    return module;
}

}  // namespace smu2000

namespace {

smu2000::module_state& process_module() {
    return smu2000::process_module_state();
}

}  // namespace

bool mu2000_add_rom_file(mu2000_rom_set& set, const char* name, std::vector<uint8_t>&& bytes) {
    return smu2000::add_rom_file(set, name, std::move(bytes));
}

bool mu2000_create(mu2000_rom_set& set, const char** error) {
    return process_module().create(set, error);
}

void mu2000_rom_set_free(mu2000_rom_set& set) {
    set = mu2000_rom_set{};
}

bool mu2000_ready() {
    return process_module().ready();
}

void mu2000_midi_in(const uint8_t* bytes, uint32_t length) {
    process_module().midi_in(bytes, length);
}

void mu2000_render(int16_t* out, int32_t frames) {
    process_module().render(out, frames);
}

const char* mu2000_take_notice() {
    return process_module().take_notice();
}

smu2000::midi_drop_counts mu2000_midi_drops() {
    smu2000::native_engine* engine = process_module().engine();
    return engine ? engine->midi.drops() : smu2000::midi_drop_counts{};
}
