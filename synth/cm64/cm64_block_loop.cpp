/*
 * Turns a request for output frames into engine blocks made on demand and resampled. The render
 * entry cuts the request into chunks; each chunk first stamps the queued MIDI, then goes through
 * sub-chunks that render blocks until the converter holds enough input. Each block hands over its
 * due events, renders the parts, mixes them and pushes the result into the converter. The silence
 * count and flag in the module link the two levels: blocks update the count and clear the flag,
 * and the chunk loop sets it.
 */
#include "synth/cm64/cm64_block_loop.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "synth/cm64/cm32p/controller/cm32p_controller.hpp"
#include "synth/cm64/cm64_module.hpp"
#include "synth/cm64/cm64_panel.hpp"
#include "synth/cm64/la/la_run_loop.hpp"

namespace {

constexpr uint32_t kChunkFrames = 96;
constexpr uint32_t kSubChunkFrames = 32;
// The count saturates here, so a long silence cannot wrap it round to a small value.
constexpr uint32_t kSilentCountCap = 0x40000000;

size_t frames_held(const SrcState& converter) {
    return converter.history.size() / 2;
}

// The number of trailing samples of the block below the silence level, or the block length when all are.
uint32_t trailing_silence(const float* left, const float* right) {
    // Scans from the end and stops at the last loud sample: if that is index 20, i is 21 and 11
    // quiet samples follow it.
    for (uint32_t i = kCm64BlockSamples; i > 0; --i) {
        if (std::fabs(left[i - 1]) >= kCm64OutputSilence || std::fabs(right[i - 1]) >= kCm64OutputSilence) {
            return kCm64BlockSamples - i;
        }
    }
    return kCm64BlockSamples;
}

// A block with any loud sample restarts the count from its quiet tail and clears the flag at once,
// while a fully quiet one adds its length: a tail of 11 becomes 43 after one more block of 32.
void track_silence(Cm64Module& module) {
    const uint32_t quiet = trailing_silence(module.out_left, module.out_right);
    if (quiet < kCm64BlockSamples) {
        module.silent_count = quiet;
        module.silent = 0;
    } else {
        module.silent_count = std::min(module.silent_count + kCm64BlockSamples, kSilentCountCap);
    }
}

void append_block(Cm64Module& module) {
    float frames[2 * kCm64BlockSamples];
    // Zeros are pushed even in silence, so the converter's input keeps growing by a block and the
    // loop waiting for enough frames ends.
    if (module.silent) {
        std::fill(std::begin(frames), std::end(frames), 0.0f);
    } else {
        for (uint32_t i = 0; i < kCm64BlockSamples; ++i) {
            frames[2 * i] = module.out_left[i];
            frames[2 * i + 1] = module.out_right[i];
        }
    }
    src_push(module.converter, frames, kCm64BlockSamples);
}

void convert(Cm64Module& module, float* left, float* right, uint32_t b) {
    SrcState& converter = module.converter;
    if (module.silent) {
        std::fill(left, left + b, 0.0f);
        std::fill(right, right + b, 0.0f);
        // The position moves as far as b filtered frames would have taken it, which keeps the
        // timing right when sound returns. It has to move before the empty pull, which discards
        // input according to it.
        converter.position += double(b) * converter.ratio;
        src_pull(converter, nullptr, 0);  // drops the input no later output needs
        return;
    }
    float frames[2 * kSubChunkFrames];
    const size_t made = src_pull(converter, frames, b);
    for (uint32_t i = 0; i < b; ++i) {
        left[i] = i < made ? frames[2 * i] : 0.0f;
        right[i] = i < made ? frames[2 * i + 1] : 0.0f;
    }
}

// Runs the PCM part through the block and takes what its rings newly hold (at most a block) into the mix.
void run_pcm_part(Cm64Module& module) {
    Cm32pPart& part = *module.cm32p;
    cm32p_run_until(*part.controller, part.clock + kCm64BlockSamples);
    Cm32pSound& sound = *part.sound;
    // Both clocks run on without wrapping and only the index is masked, so their difference is the
    // number of unread samples.
    const uint64_t fresh = sound.sample_clock - sound.read_time;
    const uint32_t k = uint32_t(std::min<uint64_t>(fresh, kCm64BlockSamples));
    for (uint32_t i = 0; i < k; ++i) {
        const size_t at = size_t(sound.read_time + i) & kCm32pRingMask;
        module.cm32p_left[i] = sound.ring_left[at];
        module.cm32p_right[i] = sound.ring_right[at];
    }
    sound.read_time += k;
    part.clock += kCm64BlockSamples;
}

// cm64_output_sample of n left and right values, four frames at a time, interleaved into frames.
void write_frames(const float* left, const float* right, uint32_t n, int16_t* frames) {
    const __m128 gain = _mm_set1_ps(kCm64OutputGain);
    const __m128 scale = _mm_set1_ps(32767.0f);
    const __m128 highest = _mm_set1_ps(32767.0f);
    const __m128 lowest = _mm_set1_ps(-32768.0f);
    auto sample = [&](__m128 v) {
        // Clamping comes before the conversion because cvttps gives the most negative integer for
        // values out of range, which would turn a loud positive peak into a negative one.
        return _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(_mm_mul_ps(_mm_mul_ps(v, gain), scale), highest), lowest));
    };
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i l = sample(_mm_loadu_ps(left + i));
        const __m128i r = sample(_mm_loadu_ps(right + i));
        // The unpacks pair the channels as l0 r0 l1 r1 and l2 r2 l3 r3, so the pack yields four
        // frames in order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(frames + 2 * i),
                         _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r)));
    }
    for (; i < n; ++i) {
        frames[2 * i] = cm64_output_sample(left[i]);
        frames[2 * i + 1] = cm64_output_sample(right[i]);
    }
}

}  // namespace

// An input of 1.0 gives 16422 and 2.0 saturates at 32767.
int16_t cm64_output_sample(float value) {
    const float v = value * kCm64OutputGain * 32767.0f;
    if (v >= 32767.0f) return 32767;
    return int16_t(std::max(v, -32768.0f));
}

// Events go first so that the parts render with them, and silence is tracked before the append,
// which relies on the flag being cleared for a loud block. The engine clock moves last because the
// hand-over takes it as the block's start.
void cm64_render_block(Cm64Module& module) {
    const uint64_t start = module.engine_clock;
    cm64_hand_over_events(module);
    la_render(*module.la, module.la_left, module.la_right, kCm64BlockSamples);
    if (module.cm32p) run_pcm_part(module);
    cm64_output_stage(module.output, module.la_left, module.la_right, module.cm32p_left, module.cm32p_right,
                      module.out_left, module.out_right, kCm64BlockSamples);
    track_silence(module);
    append_block(module);
    module.engine_clock = start + kCm64BlockSamples;
}

void cm64_render_chunk(Cm64Module& module, float* left, float* right, uint32_t n) {
    // Scheduling clamps positions to n - 1, which would wrap for 0.
    if (n == 0) return;
    cm64_schedule_events(module, n);
    SrcState& converter = module.converter;
    for (uint32_t c = 0; c < n;) {
        const uint32_t b = std::min(n - c, kSubChunkFrames);
        // Counts the frames up to the one under the last output position, plus the one after it.
        // With a ratio of 2/3, position 0 and b = 32, that is 20 + 2 = 22 frames, so one block is
        // enough.
        const size_t need = size_t(double(b - 1) * converter.ratio + converter.position) + 2;
        while (frames_held(converter) < need) cm64_render_block(module);
        convert(module, left + c, right + c, b);
        // Set only after converting, so the sub-chunk in which the limit is reached is still
        // filtered.
        if (!module.silent && module.silent_count >= module.silent_limit) module.silent = 1;
        c += b;
    }
    // Advanced only at the end, since scheduling reads it as the output count of the chunk's first
    // frame.
    module.frames_out += n;
}

void cm64_render(int16_t* frames, int count) {
    if (count <= 0 || !frames) return;
    Cm64Module* module = cm64_active_module();
    if (!module) {
        std::memset(frames, 0, size_t(count) * 2 * sizeof(int16_t));
        return;
    }
    float left[kChunkFrames];
    float right[kChunkFrames];
    for (uint32_t done = 0; done < uint32_t(count);) {
        // A count of 256 is rendered as 96, 96 and 64 frames.
        const uint32_t n = std::min(uint32_t(count) - done, kChunkFrames);
        cm64_render_chunk(*module, left, right, n);
        write_frames(left, right, n, frames + 2 * done);
        done += n;
    }
    cm64_panel_serve(*module);
}
