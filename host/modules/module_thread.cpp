#include "host/modules/module_thread.hpp"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/audio/audio_output.hpp"
#include "host/emulation/module_sound_time.hpp"
#include "host/modules/module_host.hpp"
#include "host/modules/module_host_state.hpp"
#include "host/modules/synth_kind.hpp"
#include "host/platform_helpers.hpp"
#include "host/roms/rom_store.hpp"
#include "host/roms/sc55_loader.hpp"
#include "synth/cm64/cm64_module.hpp"

namespace mac {
namespace {

constexpr int kRenderFrames = 96;
// With no module the thread only drops MIDI and watches for a new selection: neither needs it sooner. The MIDI
// wire brings at most 3125 bytes a second into a ring of 65536.
constexpr uint32_t kNoModuleSleepUs = 20000;
constexpr uint32_t kUnityGain = 0x10000;
// Samples within this distance of zero are dither and leftovers, not sound anybody hears.
constexpr int16_t kAudibleThreshold = 8;

std::unique_ptr<std::thread> g_thread;

struct ThreadBuffers {
    uint8_t message[MidiRing::kMaxMessage];
    int16_t render[2 * kRenderFrames];
};

void flush_denormals_to_zero() {
#if defined(__SSE__)
    // Flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

// A card choice is swapped into a CM-64 already built; otherwise its next build reads it.
void apply_card(ModuleHostState& state) {
    state.applied_card_counter = state.card_counter.load();
    state.loaded_card = state.selected_card.load();
    if (synth_backends[kSynthCm64].ready.load() == 0) return;
    const std::vector<uint8_t> card = load_cm64_card(state.loaded_card.load());
    std::lock_guard<std::mutex> lock(module_mutex());
    cm64_load_card(card);
}

// The SC-55 is rebuilt over the new SoundFont at once when it is built; otherwise its next build reads it.
void rebuild_sc55(ModuleHostState& state) {
    std::string error;
    state.load_start_selection = state.selection_counter.load();
    state.loading_kind = kSynthSc55;
    std::lock_guard<std::mutex> lock(module_mutex());
    const bool ok = load_sc55(error);
    state.loading_kind = 0;
    if (load_may_continue()) {
        if (!ok) set_module_status_text(error.c_str());
        return;
    }
    synth_backends[kSynthSc55].ready = 0;
    if (state.active_kind.load() == kSynthSc55) state.active_kind = kSynthOff;
    if (state.module_thread_running.load() == 0) state.applied_selection = state.selection_counter.load() - 1;
}

void apply_soundfont(ModuleHostState& state) {
    state.applied_soundfont_counter = state.soundfont_counter.load();
    const int32_t chosen = state.selected_soundfont.load();
    if (chosen == state.loaded_soundfont.load()) return;
    state.loaded_soundfont = chosen;
    if (synth_backends[kSynthSc55].ready.load() != 0) rebuild_sc55(state);
}

// A choice changed: silence what plays, apply the card, the SoundFont and the selection.
bool apply_choices(int32_t& current) {
    ModuleHostState& state = module_host_state();
    const int32_t selection = state.selection_counter.load();
    const bool card_moved = state.card_counter.load() != state.applied_card_counter.load();
    const bool soundfont_moved = state.soundfont_counter.load() != state.applied_soundfont_counter.load();
    if (selection == state.applied_selection.load() && !card_moved && !soundfont_moved) return false;
    silence_module(current);
    if (card_moved) apply_card(state);
    if (soundfont_moved) apply_soundfont(state);
    current = kSynthOff;
    const bool may_load = !soundfont_moved || state.module_thread_running.load() != 0;
    if (may_load && state.selection_counter.load() != state.applied_selection.load()) {
        const int32_t counter = state.selection_counter.load();
        state.applied_selection = counter;
        load_module(state.selected_kind.load(), counter);
    }
    return true;
}

void drain_midi(int32_t current, ThreadBuffers& buffers) {
    MidiRing& ring = midi_ring();
    while (ring.used() > 0) {
        const int32_t length = ring.pop(buffers.message);
        if (length < 0) return;
        if (current != kSynthOff) synth_backends[current].midi_in(buffers.message, length);
    }
}

void apply_gain(int16_t* samples, uint32_t gain) {
    for (int i = 0; i < 2 * kRenderFrames; ++i) {
        const int64_t scaled = (int64_t{samples[i]} * gain) >> 16;
        samples[i] = static_cast<int16_t>(std::clamp<int64_t>(scaled, -32768, 32767));
    }
}

bool audible(const int16_t* samples) {
    return std::any_of(samples, samples + 2 * kRenderFrames,
                       [](int16_t s) { return s < -kAudibleThreshold || s > kAudibleThreshold; });
}

void render_block(int32_t current, ThreadBuffers& buffers) {
    AudioRing& ring = module_audio_ring();
    if (current == kSynthOff) {
        sleep_us(kNoModuleSleepUs);
        return;
    }
    // Full: asleep until the output has played it down to the target.
    if (ring.fill() >= audio_target_fill()) {
        sleep_us(ring_drain_time_us(ring.fill(), audio_target_fill()));
        return;
    }
    synth_backends[current].render(buffers.render, kRenderFrames);
    const uint32_t gain = module_host_state().master_gain.load();
    if (gain != kUnityGain) apply_gain(buffers.render, gain);
    ring.write_samples(buffers.render, kRenderFrames);
    if (audible(buffers.render)) set_module_last_sound_time(steady_clock_us());
}

void steady_turn(int32_t& current, ThreadBuffers& buffers) {
    const int32_t active = module_host_state().active_kind.load();
    if (active != current) {
        silence_module(current);
        current = active;
    }
    drain_midi(current, buffers);
    render_block(current, buffers);
}

// A rescan of the ROM folder under a built CM-64 whose ROMs now give another model: the CM-64 is destroyed and,
// when it is the active kind, built again from the new ROMs. True when the turn is spent on it.
bool rebuild_on_rescan(int32_t& current) {
    ModuleHostState& state = module_host_state();
    if (state.roms_rescanned.exchange(0) == 0) return false;
    if (synth_backends[kSynthCm64].ready.load() == 0 || !cm64_rom_set_changed()) return false;
    if (current == kSynthCm64) current = kSynthOff;
    {
        std::lock_guard<std::mutex> lock(module_mutex());
        synth_backends[kSynthCm64].ready.exchange(0);
        cm64_destroy();
    }
    if (state.active_kind.load() == kSynthCm64) {
        state.active_kind = kSynthOff;
        load_module(kSynthCm64, state.selection_counter.load());
    }
    return true;
}

void module_thread_main() {
    set_pro_audio_priority();
    flush_denormals_to_zero();
    const std::unique_ptr<ThreadBuffers> buffers = std::make_unique<ThreadBuffers>();
    int32_t current = kSynthOff;
    ModuleHostState& state = module_host_state();
    while (state.module_thread_running.load() != 0) {
        if (rebuild_on_rescan(current)) continue;
        if (apply_choices(current)) continue;
        steady_turn(current, *buffers);
    }
    silence_module(current);
}

}  // namespace

void start_module_thread() {
    if (module_host_state().module_thread_running.exchange(1) != 0) return;
    g_thread = std::make_unique<std::thread>(&module_thread_main);
}

void stop_module_thread() {
    if (module_host_state().module_thread_running.exchange(0) == 0) return;
    if (g_thread) g_thread->join();
    g_thread.reset();
}

}  // namespace mac
