/*
 * Wraps one process-wide synth in plain functions that build it from ROM dumps, feed it MIDI,
 * render audio and report its state. Rendering goes in small chunks: the synth fills float buffers
 * at two thirds of the output rate and the resampler makes three frames of every two. An exception
 * while playing puts the module out of service; from then on MIDI is dropped and the output is
 * silent until gs88_create succeeds or gs88_module_reset clears the state.
 */
#include "synth/gs88/gs88_module.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "synth/gs88/engine/synth.hpp"
#include "synth/gs88/rom/engine_log.hpp"
#include "synth/gs88/rom/rom_error.hpp"
#include "synth/gs88/rom/rom_images.hpp"
#include "synth/sc55/generator/sc55_resampler.hpp"

namespace {

constexpr int kVoiceLimit = 64;
// Has to be a multiple of 3 so that the internal count is whole: 96 output frames need 64 internal
// ones, which is also the size of the buffers in renderChunk.
constexpr int kChunkFrames = 96;
constexpr int kChunkInternalFrames = kChunkFrames * 2 / 3;

struct ModuleState {
    std::unique_ptr<gs88::Synth> synth;
    std::unique_ptr<Sc55Resampler> resampler;
    bool outOfService = false;
    // Atomic so that gs88_render_skipping can read it while another thread renders.
    std::atomic<bool> skipping{false};
    Gs88FailureNotice failureNotice = nullptr;
    std::array<char, kGs88ErrorMessageSize> errorMessage{};
};

ModuleState& module() {
    static ModuleState state;
    return state;
}

// There is one buffer for all messages, so a returned pointer shows the new text after the next
// call. Longer text is cut to leave room for the terminating null.
const char* keepMessage(std::string_view message) {
    std::array<char, kGs88ErrorMessageSize>& kept = module().errorMessage;
    const size_t length = std::min(message.size(), kept.size() - 1);
    std::copy_n(message.begin(), length, kept.begin());
    kept[length] = '\0';
    return kept.data();
}

struct SizeCheck {
    const std::vector<uint8_t> gs88::RomFiles::*dump;
    uint64_t size;
    char letter;  // 0 for the control ROM
};

constexpr std::array<SizeCheck, 4> kSizeChecks{{
    {&gs88::RomFiles::controlRom, gs88::kControlRomSize, 0},
    {&gs88::RomFiles::waveRomA, gs88::kWaveRomABSize, 'A'},
    {&gs88::RomFiles::waveRomB, gs88::kWaveRomABSize, 'B'},
    {&gs88::RomFiles::waveRomC, gs88::kWaveRomCSize, 'C'},
}};

// The message of the first dump whose size is wrong, or null.
const char* sizeFailure(const gs88::RomFiles& files) {
    // The table order decides which dump is named when several are wrong, with the control ROM
    // first.
    for (const SizeCheck& check : kSizeChecks) {
        if ((files.*check.dump).size() == check.size) continue;
        if (check.letter == 0) return keepMessage(kGs88ControlRomMessage);
        char text[kGs88ErrorMessageSize];
        std::snprintf(text, sizeof text, "wave ROM %c (Sample_ROM_%c) is missing or has the wrong size", check.letter,
                      check.letter);
        return keepMessage(text);
    }
    return nullptr;
}

std::unique_ptr<gs88::Synth> buildSynth(gs88::RomFiles& files) {
    // The control ROM is given up here, so after a failed build the caller can't count on files
    // still being whole.
    gs88::RomImages images =
        gs88::buildRomImages(std::move(files.controlRom), files.waveRomA, files.waveRomB, files.waveRomC);
    return std::make_unique<gs88::Synth>(std::move(images), kVoiceLimit);
}

// Whatever escaped the running synth: the module falls silent and says so once.
void takeOutOfService() {
    ModuleState& state = module();
    // The flag is set before the notice goes out and is tested first, which keeps later failures
    // quiet until the module is built again or reset.
    if (state.outOfService) return;
    state.outOfService = true;
    if (state.failureNotice) {
        state.failureNotice(kGs88StoppedMessage);
    } else {
        gs88::logLine(kGs88StoppedMessage);
    }
}

gs88::Synth* playingSynth() {
    ModuleState& state = module();
    return state.outOfService ? nullptr : state.synth.get();
}

void channelMessage(gs88::Synth& synth, const unsigned char* bytes, int length) {
    const int channel = bytes[0] & 0x0F;
    const int a = length > 1 ? bytes[1] & 0x7F : 0;
    const int b = length > 2 ? bytes[2] & 0x7F : 0;
    // Program change and channel pressure take one data byte, the rest two. Short messages are
    // dropped and surplus bytes ignored.
    const int needed = (bytes[0] & 0xF0) == 0xC0 || (bytes[0] & 0xF0) == 0xD0 ? 2 : 3;
    if (length < needed) return;
    switch (bytes[0] & 0xF0) {
        case 0x80:
            synth.noteOff(channel, a, 0);
            break;
        case 0x90:
            // A note-on with velocity 0 is a note-off by MIDI convention.
            if (b == 0) {
                synth.noteOff(channel, a, 0);
            } else {
                synth.noteOn(channel, a, b, 0);
            }
            break;
        case 0xA0:
            synth.polyPressure(channel, a, b, 0);
            break;
        case 0xB0:
            synth.controlChange(channel, a, b, 0);
            break;
        case 0xC0:
            synth.programChange(channel, a, 0);
            break;
        case 0xD0:
            synth.channelPressure(channel, a, 0);
            break;
        case 0xE0:
            // The low 7 bits come first: E0 00 40 gives 64 * 128 + 0 = 8192, the centre.
            synth.pitchBend(channel, b * 128 + a, 0);
            break;
        default:
            break;
    }
}

// Everything goes to port 0. A system exclusive message must arrive whole in one call, from F0 to
// F7; other system messages are ignored.
void dispatch(gs88::Synth& synth, const unsigned char* bytes, int length) {
    if (bytes[0] < 0xF0) {
        channelMessage(synth, bytes, length);
    } else if (bytes[0] == 0xF0 && length >= 3 && bytes[length - 1] == 0xF7) {
        synth.systemExclusive(std::span<const uint8_t>(bytes, static_cast<size_t>(length)), 0);
    }
}

// frames must be a multiple of 3 and at most kChunkFrames, or the internal count is cut short or
// overruns the two buffers.
void renderChunk(gs88::Synth& synth, Sc55Resampler& resampler, int frames, int16_t* out) {
    float left[kChunkInternalFrames];
    float right[kChunkInternalFrames];
    const int internal = frames * 2 / 3;
    synth.renderStereo(left, right, internal);
    sc55_resample_2_to_3(&resampler, left, right, internal, out);
}

}  // namespace

namespace gs88 {

RomFiles::RomFiles(RomFiles&& other) noexcept {
    *this = std::move(other);
}

RomFiles& RomFiles::operator=(RomFiles&& other) noexcept {
    if (this == &other) return *this;
    // Exchanging with an empty vector makes sure that the source holds no dump afterwards.
    controlRom = std::exchange(other.controlRom, {});
    waveRomA = std::exchange(other.waveRomA, {});
    waveRomB = std::exchange(other.waveRomB, {});
    waveRomC = std::exchange(other.waveRomC, {});
    return *this;
}

RomFiles::~RomFiles() = default;

}  // namespace gs88

// Only the character after the first marker counts, so a full path works too:
// "roms/Sample_ROM_B.bin" gives 1. A name that ends at the marker gives -1.
int gs88_wave_rom_index(const char* name) {
    if (name == nullptr) return -1;
    constexpr std::string_view kMarker = "Sample_ROM_";
    const std::string_view text(name);
    const size_t at = text.find(kMarker);
    if (at == std::string_view::npos || at + kMarker.size() >= text.size()) return -1;
    switch (text[at + kMarker.size()]) {
        case 'A':
            return 0;
        case 'B':
            return 1;
        case 'C':
            return 2;
        default:
            return -1;
    }
}

// Everything is built before the module state is touched, so a failure leaves the previous synth
// playing. On success files is left empty.
bool gs88_create(gs88::RomFiles& files, const char** message) {
    if (const char* failure = sizeFailure(files)) {
        *message = failure;
        return false;
    }
    std::unique_ptr<gs88::Synth> synth;
    try {
        synth = buildSynth(files);
    } catch (const gs88::RomError& failure) {
        *message = keepMessage(failure.what());
        return false;
    }
    files = gs88::RomFiles{};
    auto resampler = std::make_unique<Sc55Resampler>();
    sc55_resampler_design(resampler.get());
    // The old pair goes when this scope ends: after the new one is published and before the caller lets go of the
    // module mutex, under which alone the panel export reads the synth.
    ModuleState& state = module();
    std::unique_ptr<Sc55Resampler> oldResampler = std::exchange(state.resampler, std::move(resampler));
    std::unique_ptr<gs88::Synth> oldSynth = std::exchange(state.synth, std::move(synth));
    state.outOfService = false;
    return true;
}

void gs88_midi_in(const unsigned char* bytes, int length) {
    gs88::Synth* synth = playingSynth();
    // Running status is not supported: each call must begin with a status byte.
    if (bytes == nullptr || length <= 0 || synth == nullptr || bytes[0] < 0x80) return;
    try {
        dispatch(*synth, bytes, length);
    } catch (...) {
        takeOutOfService();
    }
}

void gs88_render(int16_t* out, int frames) {
    if (out == nullptr || frames <= 0) return;
    ModuleState& state = module();
    gs88::Synth* synth = playingSynth();
    // Rounded down to a multiple of 3 for the resampler: of 100 frames 99 are rendered, as 96 and
    // 3, and the last is silent.
    const int whole = synth != nullptr ? frames / 3 * 3 : 0;
    int done = 0;
    try {
        // done moves on only after a chunk is complete, so if one throws, the fill below
        // overwrites that chunk and all after it with silence.
        for (; done < whole; done += std::min(kChunkFrames, whole - done)) {
            renderChunk(*synth, *state.resampler, std::min(kChunkFrames, whole - done), out + 2 * done);
        }
    } catch (...) {
        takeOutOfService();
    }
    std::fill(out + 2 * done, out + 2 * frames, int16_t{0});
    state.skipping.store(synth != nullptr && synth->skipActive(), std::memory_order_relaxed);
}

// Stays true while the module is out of service, since the synth is kept until it is replaced or
// reset.
bool gs88_is_active() {
    return module().synth != nullptr;
}

bool gs88_render_skipping() {
    return module().skipping.load(std::memory_order_relaxed);
}

int gs88_voice_limit() {
    const gs88::Synth* synth = module().synth.get();
    return synth != nullptr ? synth->controlLayer().voiceLimit() : 0;
}

int gs88_active_voice_count() {
    const gs88::Synth* synth = module().synth.get();
    if (synth == nullptr) return 0;
    int count = 0;
    for (int v = 0; v < gs88::kVoiceCount; ++v) count += synth->controlLayer().voiceState(v) != 0 ? 1 : 0;
    return count;
}

// Does not return. Thrown during gs88_create, the error becomes its failure message; thrown while
// playing, it takes the module out of service.
void gs88_raise_error(const char* message) {
    throw gs88::RomError(keepMessage(message != nullptr ? message : ""));
}

void gs88_set_failure_notice(Gs88FailureNotice notice) {
    module().failureNotice = notice;
}

// The module keeps ownership, so the pointer is dead after the next successful gs88_create or a
// reset.
gs88::Synth* gs88_active_synth() {
    return module().synth.get();
}

// The failure notice stays registered across a reset.
void gs88_module_reset() {
    ModuleState& state = module();
    state.synth.reset();
    state.resampler.reset();
    state.outOfService = false;
    state.skipping = false;
}
