/*
 * Keeps one synth with the ROM images and sound data it is built from, and turns MIDI into 16-bit
 * audio. sc55_create checks and imports the ROM set, then ends in sc55_rebuild, which can later be
 * called alone because the imported data is kept. sc55_render runs the controller in chunks,
 * resamples two frames to three and finally serves the panel's snapshot request. Once a synth
 * fails it stays in place and gives silence until a rebuild replaces it.
 */
#include "synth/sc55/module/sc55_module.hpp"

#include <algorithm>
#include <bit>
#include <memory>

#include "synth/sc55/controller/sc55_controller_clock.hpp"
#include "synth/sc55/controller/sc55_midi_input.hpp"
#include "synth/sc55/generator/sc55_resampler.hpp"
#include "synth/sc55/module/sc55_error.hpp"
#include "synth/sc55/module/sc55_panel_snapshot.hpp"
#include "synth/sc55/module/sc55_synth_build.hpp"
#include "synth/sc55/sound_data/sc55_sound_data_import.hpp"
#include "synth/sc55/sound_data/sc55_wave_unscramble.hpp"

namespace {

// 96 output frames need exactly 64 input frames at the 2 to 3 ratio, so the two sizes must change
// together.
constexpr int32_t kChunkFrames = 96;
constexpr int32_t kChunkInputFrames = 64;
// Full-scale 32-bit input becomes 1.99526: 6 dB above a plain conversion.
constexpr float kInputScale = 1.99526f / 2147483648.0f;

struct ModuleState {
    Sc55RomSet roms;
    std::vector<uint8_t> generated_sound_data;
    std::unique_ptr<Sc55Synth> synth;
    std::unique_ptr<Sc55Resampler> resampler;
    // Set when a SoundFont build fails, even if the build without it then succeeds; the next
    // rebuild clears it.
    const char* soundfont_message = nullptr;
    Sc55ImportStatus import_status{};
    Sc55FailureNotice failure_notice = nullptr;
};

ModuleState& module() {
    static ModuleState state;
    return state;
}

bool set_complete(const Sc55RomSet& set) {
    return std::none_of(set.slots.begin(), set.slots.end(), [](const auto& slot) { return slot.empty(); });
}

// Takes over the caller's images by move. The three wave ROMs are replaced by their unscrambled
// form here, once, so later rebuilds use them as they are.
void import_rom_set(Sc55RomSet& set) {
    ModuleState& state = module();
    state.roms = std::move(set);
    for (uint32_t slot : {kSc55WaveRomA, kSc55WaveRomB, kSc55WaveRomC}) {
        state.roms.slots[slot] = sc55_unscramble_wave_rom(state.roms.slots[slot]);
    }
    state.generated_sound_data =
        sc55_import_sound_data(state.roms.slots[kSc55TableRom], state.roms.slots[kSc55ControlRom]);
}

std::unique_ptr<Sc55Synth> build_with_fallback(const SoundFontSource* source, const char** error) {
    ModuleState& state = module();
    const Sc55BuildInputs inputs{state.roms, state.generated_sound_data};
    std::unique_ptr<Sc55Synth> synth = sc55_build_synth(inputs, source, error, state.import_status);
    // Without a SoundFont there is nothing to fall back to, so the first result is final.
    if (synth || !source) return synth;
    state.soundfont_message = *error;
    synth = sc55_build_synth(inputs, nullptr, error, state.import_status);
    // A working fallback still reports why the SoundFont was refused, so a non-null synth can come
    // with a message in *error.
    if (synth) *error = state.soundfont_message;
    return synth;
}

// Marks the synth failed, telling the host once.
void mark_failed(Sc55Synth& synth) {
    // The flag belongs to the synth, so this early return limits the notice to one per synth,
    // however many chunks follow.
    if (synth.failed) return;
    synth.failed = true;
    if (module().failure_notice) module().failure_notice(kSc55StoppedMessage);
}

void render_chunk(Sc55Synth& synth, Sc55Resampler& resampler, int32_t input_frames, int16_t* out) {
    Sc55Frame frames[kChunkInputFrames] = {};
    // Catches a controller that stopped between chunks, before it is asked to run again.
    if (!synth.failed && sc55_controller_stopped(*synth.controller)) mark_failed(synth);
    if (!synth.failed) {
        Sc55RunTarget target{frames, 0};
        sc55_controller_run(*synth.controller, uint64_t(input_frames), target);
        // Fewer frames than asked for means the controller stopped within the chunk: with 40 of 64
        // written, those 40 are still played and the other 24 become zeros.
        if (target.written < uint64_t(input_frames)) mark_failed(synth);
        if (synth.failed) std::fill(std::begin(frames) + std::ptrdiff_t(target.written), std::end(frames), Sc55Frame{});
    }
    float left[kChunkInputFrames];
    float right[kChunkInputFrames];
    for (int32_t i = 0; i < input_frames; ++i) {
        left[i] = float(frames[i][0]) * kInputScale;
        right[i] = float(frames[i][1]) * kInputScale;
    }
    // Runs for a failed synth too, with zeros as input, so `out` is filled and the resampler keeps
    // its place in the stream.
    sc55_resample_2_to_3(&resampler, left, right, input_frames, out);
}

}  // namespace

bool sc55_create(Sc55RomSet& set, const char** error, const SoundFontSource* source) {
    // An active synth is not replaced here, and `source` is then ignored; sc55_rebuild is the way
    // to change the SoundFont.
    if (module().synth) return true;
    if (!set_complete(set)) {
        *error = kSc55RomsNotFoundMessage;
        return false;
    }
    try {
        import_rom_set(set);
    } catch (const Sc55SetupError& failure) {
        *error = sc55_keep_error_message(failure);
        return false;
    }
    return sc55_rebuild(source, error);
}

bool sc55_rebuild(const SoundFontSource* source, const char** error) {
    ModuleState& state = module();
    if (state.generated_sound_data.empty()) return false;
    // The old synth is freed before the new one is built, so a failed build leaves the module
    // without a synth.
    state.synth.reset();
    state.soundfont_message = nullptr;
    std::unique_ptr<Sc55Synth> synth = build_with_fallback(source, error);
    if (!synth) return false;
    // Designed once and kept over later rebuilds; sc55_render relies on it being there whenever a
    // synth is.
    if (!state.resampler) {
        state.resampler = std::make_unique<Sc55Resampler>();
        sc55_resampler_design(state.resampler.get());
    }
    state.synth = std::move(synth);
    return true;
}

bool sc55_has_sound_data() {
    return !module().generated_sound_data.empty();
}

void sc55_midi_in(const uint8_t* bytes, uint32_t length) {
    Sc55Synth* synth = module().synth.get();
    if (length == 0 || !bytes || !synth) return;
    sc55_controller_midi_in(*synth->controller, bytes, length);
}

void sc55_render(int16_t* out, int32_t frames) {
    if (frames <= 0) return;
    ModuleState& state = module();
    Sc55Synth* synth = state.synth.get();
    // Rounding down to a multiple of three keeps chunk * 2 / 3 exact. For 100 frames, chunks of 96
    // and 3 take 64 and 2 input frames, and the last frame is zeroed below.
    const int32_t whole = synth ? frames / 3 * 3 : 0;
    for (int32_t done = 0; done < whole;) {
        const int32_t chunk = std::min(kChunkFrames, whole - done);
        render_chunk(*synth, *state.resampler, chunk * 2 / 3, out + 2 * done);
        done += chunk;
    }
    std::fill(out + 2 * whole, out + 2 * frames, int16_t{0});
    // Served after the audio and on the same thread, so the snapshot sees the synth between
    // chunks, not in the middle of one.
    if (synth) sc55_panel_serve(*synth);
}

void sc55_set_failure_notice(Sc55FailureNotice notice) {
    module().failure_notice = notice;
}

const char* sc55_soundfont_error() {
    return module().soundfont_message;
}

Sc55ImportStatus* sc55_import_status(Sc55ImportStatus* status) {
    *status = module().import_status;
    return status;
}

bool sc55_is_active() {
    return module().synth != nullptr;
}

int sc55_active_voice_count() {
    const Sc55Synth* synth = module().synth.get();
    if (!synth) return 0;
    int count = 0;
    // Each set bit in the mask words is one active voice.
    for (uint32_t word : synth->generator->active_mask) count += std::popcount(word);
    return count;
}

Sc55Synth* sc55_active_synth() {
    return module().synth.get();
}

void sc55_module_reset() {
    // The resampler and the failure notice are left in place, so the host need not register its
    // notice again.
    ModuleState& state = module();
    state.synth.reset();
    state.generated_sound_data.clear();
    state.roms = Sc55RomSet{};
    state.soundfont_message = nullptr;
    state.import_status = {};
}
