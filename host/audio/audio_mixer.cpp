/*
 * Turns the 16-bit frames of the two rings into the device's 32-bit samples and keeps the fill
 * level the producers aim for. Each pass takes one chunk from the machine ring into the output,
 * adds the module ring's chunk through the scratch buffer and moves on. Chunks keep both reads
 * within the fixed 256-frame buffers.
 */
#include "host/audio/audio_mixer.hpp"

#include <algorithm>
#include <limits>

namespace mac {
namespace {

constexpr int32_t kWiden = 65536;

// Takes up to frames frames of the ring as widened samples, zeros for the rest; returns the frames taken.
uint32_t take_widened(AudioRing& ring, int32_t* out, uint32_t frames) {
    StereoFrame chunk[AudioMixer::kChunkFrames];
    const uint32_t taken = ring.read(chunk, frames);
    for (uint32_t i = 0; i < taken; ++i) {
        out[2 * i] = chunk[i].left * kWiden;
        out[2 * i + 1] = chunk[i].right * kWiden;
    }
    std::fill(out + 2 * taken, out + 2 * frames, 0);
    return taken;
}

int32_t saturating_add(int32_t a, int32_t b) {
    const int64_t sum = int64_t{a} + int64_t{b};
    return static_cast<int32_t>(
        std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

// A failed exchange reloads current, so the loop ends as soon as another caller has raised the
// target to wanted or beyond.
void AudioMixer::raiseTarget(uint32_t frames) {
    const uint32_t wanted = std::min(frames, kMaxTargetFill);
    uint32_t current = targetFill_.load(std::memory_order_relaxed);
    while (current < wanted && !targetFill_.compare_exchange_weak(current, wanted, std::memory_order_acq_rel)) {
    }
}

void AudioMixer::mix(AudioRing& machine, AudioRing& module, int32_t* out, uint32_t frames, bool (*isTurbo)()) {
    raiseTarget(frames + kTargetMargin);
    while (frames > 0) {
        const uint32_t chunk = std::min(frames, kChunkFrames);
        const bool turbo = isTurbo && isTurbo();
        // Short reads count only after the ring has once held 768 frames outside turbo, so
        // start-up silence is no underrun. Turbo disarms the count until the ring has refilled.
        if (turbo || machine.fill() >= kInitialTargetFill) underrunArmed_ = !turbo;
        if (take_widened(machine, out, chunk) < chunk && underrunArmed_ && !turbo) {
            underruns_.fetch_add(1, std::memory_order_relaxed);
        }
        if (take_widened(module, scratch_, chunk) > 0) {
            for (uint32_t i = 0; i < 2 * chunk; ++i) out[i] = saturating_add(out[i], scratch_[i]);
        }
        out += 2 * chunk;
        frames -= chunk;
    }
}

}  // namespace mac
