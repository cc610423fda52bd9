/*
 * Turns calls from the UI and the emulation thread into shared state that the sound-module thread
 * polls. Each selector stores its choice and then bumps a counter; the module thread compares that
 * counter with the one it last applied and does the loading itself. MIDI bytes take another path:
 * they are counted, dropped while no module is active, and otherwise queued in one ring that the
 * module thread drains.
 */
#include "host/modules/module_host.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/control_api/control_api.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "synth/cm64/cm64_module.hpp"

namespace mac {
namespace {

constexpr int32_t kMinVolumeDb = -24;
constexpr int32_t kMaxVolumeDb = 24;
constexpr uint8_t kAllSoundOff = 0x78;
constexpr uint8_t kAllNotesOff = 0x7B;

MidiRing g_midi_ring;

// Moves the temporary into a slot that outlives the call, so the pointer stays good after the list
// or status lock is released. Each getter owns its slot, so a held status text survives a name
// lookup.
const char* per_thread_copy(std::string& slot, std::string text) {
    slot = std::move(text);
    return slot.c_str();
}

}  // namespace

void select_module(int32_t kind) {
    if (!is_valid_synth_kind(kind)) return;
    ModuleHostState& state = module_host_state();
    state.selected_kind = kind;
    // The counter moves after the kind is stored, so a thread that sees the new count also reads
    // the new kind. Choosing the same kind again still counts as a new request.
    state.selection_counter.fetch_add(1);
    // The machine's MIDI board sends while any module is chosen.
    core_midi(kind);
}

void select_soundfont(int32_t index) {
    ModuleHostState& state = module_host_state();
    state.selected_soundfont.exchange(index);
    state.soundfont_counter.fetch_add(1);
}

void select_cm64_card(int32_t index) {
    ModuleHostState& state = module_host_state();
    state.selected_card.exchange(index);
    state.card_counter.fetch_add(1);
}

uint32_t set_midi_volume_db(int32_t db) {
    const double clamped = std::clamp(db, kMinVolumeDb, kMaxVolumeDb);
    // 16.16 fixed point, rounded to nearest: -20 dB gives 0.1 * 65536 + 0.5, stored as 6554.
    const uint32_t gain = static_cast<uint32_t>(std::pow(10.0, clamped / 20.0) * 65536.0 + 0.5);
    module_host_state().master_gain = gain;
    return gain;
}

bool cm64_is_full_cm64() {
    return cm64_model_is_cm64();
}

int32_t active_module() {
    return module_host_state().active_kind.load();
}

int32_t module_loading() {
    return module_host_state().loading_kind.load();
}

uint32_t midi_in_count() {
    return module_host_state().midi_message_count.load();
}

const char* module_status_text() {
    thread_local std::string copy;
    return per_thread_copy(copy, module_status_copy());
}

int32_t soundfont_count() {
    return static_cast<int32_t>(soundfont_list_copy().size());
}

int32_t cm64_card_count() {
    return static_cast<int32_t>(card_list_copy().size());
}

const char* soundfont_name(int32_t index) {
    thread_local std::string copy;
    return per_thread_copy(copy, soundfont_list_entry(index));
}

const char* cm64_card_name(int32_t index) {
    thread_local std::string copy;
    return per_thread_copy(copy, card_list_entry(index));
}

void on_midi_out(const uint8_t* bytes, int32_t length) {
    ModuleHostState& state = module_host_state();
    state.midi_message_count.fetch_add(1);
    if (state.active_kind.load() == kSynthOff) return;
    g_midi_ring.push(bytes, length);
}

MidiRing& midi_ring() {
    return g_midi_ring;
}

void silence_module(int32_t kind) {
    if (kind == kSynthOff || !is_valid_synth_kind(kind)) return;
    // Calls the backend directly, so these bytes overtake whatever still waits in the ring.
    // Channel 9 gets B9 78 00, then B9 7B 00.
    void (*midi_in)(const unsigned char*, int) = synth_backends[kind].midi_in;
    if (!midi_in) return;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        const unsigned char sound_off[3] = {static_cast<unsigned char>(0xB0 + channel), kAllSoundOff, 0};
        const unsigned char notes_off[3] = {static_cast<unsigned char>(0xB0 + channel), kAllNotesOff, 0};
        midi_in(sound_off, 3);
        midi_in(notes_off, 3);
    }
}

}  // namespace mac
