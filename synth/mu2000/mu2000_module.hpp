#pragma once
// The MU2000 module as the host reaches it: one instance in file-scope state, set up from the user's six ROM
// files, fed MIDI and rendered at 48000 Hz on the sound-module thread; the UI thread only takes panel snapshots.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "synth/mu2000/engine/midi_input.hpp"
#include "synth/mu2000/engine/rom_recognition.hpp"
#include "synth/mu2000/native_fx/dump_only_values.hpp"
#include "synth/mu2000/panel/lcd_export.hpp"
#include "synth/mu2000/panel/native_panel.hpp"

// The ROM dumps handed over by the host; an empty vector is a file not supplied. Creation empties the program and
// wave vectors and moves the font out.
struct mu2000_rom_set {
    std::vector<uint8_t> program;
    std::vector<uint8_t> font;
    std::vector<uint8_t> ic49;
    std::vector<uint8_t> ic50;
    std::vector<uint8_t> ic53;
    std::vector<uint8_t> ic54;
};

namespace smu2000 {

class native_engine;
struct mu2000_resampler;

inline constexpr const char* unknown_version_notice = "mu2000 program rom version not known: no melodic voices";

// Files a ROM file into the slot its size (and, for a wave ROM, its name) selects; false when it fits none.
bool add_rom_file(mu2000_rom_set& set, const char* name, std::vector<uint8_t>&& bytes);

// Everything of one module: the engine and its companions, the block buffer between the engine and the resampler,
// and the panel snapshots handed to the UI thread. The entry points run one process-wide instance.
class module_state {
public:
    explicit module_state(catalog_slot& catalog = process_catalog_slot(),
                          const native_fx::dump_only_values& values = native_fx::shipped_dump_only_values);
    module_state(const module_state&) = delete;
    module_state& operator=(const module_state&) = delete;
    ~module_state();

    // The dump-only values the next creation uses; none once the engine exists.
    void use_dump_values(const native_fx::dump_only_values& values);
    // True at once, the set untouched, when the engine exists; else false with a fixed message on failure.
    bool create(mu2000_rom_set& set, const char** error);
    bool ready() const { return engine_.load(std::memory_order_acquire) != nullptr; }
    void midi_in(const uint8_t* bytes, uint32_t length);
    void render(int16_t* out, int32_t frames);
    // The notice the host shows once after creation, or null.
    const char* take_notice();
    // The UI thread's side of the snapshot hand-over: asks for a new snapshot and copies the newest one there is;
    // false without an engine (no request then) or before the first snapshot.
    bool read_snapshot(panel_snapshot& into);

    native_engine* engine() { return engine_.load(std::memory_order_acquire); }
    const rom_view* view() const { return view_.get(); }
    const std::vector<uint8_t>& lcd_font() const { return lcd_font_; }
    native_panel* panel() { return panel_.get(); }
    // Engine frames that the last render call took from the block buffer.
    uint32_t engine_frames_pulled_in_last_call() const { return last_call_frames_; }

private:
    const char* build(mu2000_rom_set& set);
    void publish_snapshot();

    catalog_slot& catalog_;
    native_fx::dump_only_values values_;
    std::unique_ptr<native_engine> owned_engine_;
    std::atomic<native_engine*> engine_{nullptr};
    std::unique_ptr<rom_view> view_;
    std::unique_ptr<native_panel> panel_;
    std::unique_ptr<mu2000_resampler> resampler_;
    std::vector<uint8_t> lcd_font_;
    std::array<float, 64> block_left_{};
    std::array<float, 64> block_right_{};
    uint32_t block_position_ = 64;
    uint32_t engine_frames_pending_ = 0;
    uint32_t last_call_frames_ = 0;
    bool notice_due_ = false;
    std::atomic<uint32_t> snapshot_requested_{0};
    snapshot_triple_buffer snapshots_;
};

// The process-wide module that the entry points run.
module_state& process_module_state();

}  // namespace smu2000

bool mu2000_add_rom_file(mu2000_rom_set& set, const char* name, std::vector<uint8_t>&& bytes);
bool mu2000_create(mu2000_rom_set& set, const char** error);
// Releases what the set still holds after creation or an abandoned load.
void mu2000_rom_set_free(mu2000_rom_set& set);
bool mu2000_ready();
void mu2000_midi_in(const uint8_t* bytes, uint32_t length);
// frames interleaved signed 16-bit stereo frames at 48000 Hz; zeros without an engine.
void mu2000_render(int16_t* out, int32_t frames);
// Once after creation, the notice that the program ROM's version is not known; null otherwise.
const char* mu2000_take_notice();
// MIDI lost on the way in since creation: full event ring, full SysEx store, over-long SysEx bodies.
smu2000::midi_drop_counts mu2000_midi_drops();
