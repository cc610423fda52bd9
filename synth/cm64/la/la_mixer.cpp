/*
 * Mixes one block of the two banks' 16-bit output into stereo floats. Each frame's heard channels
 * pass the bus's bit reordering and are summed, the reverb runs over the whole block, and its
 * output joins the dry sum under a gain computed per sample. A silent block with a settled gain
 * skips this and appends zeros, so the rings take one block on every call.
 */
#include "synth/cm64/la/la_mixer.hpp"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "synth/cm64/la/la_reverb_run.hpp"

namespace {

constexpr float kGainOffset = -0.01317647f;
constexpr float kGainScale = 1.0133524f;
constexpr float kGainRate = 3.803723e-3f;
constexpr float kGainSnap = 1.0f / 65536.0f;
constexpr float kReverbLevel = 0.68f;

float limitGain(float g) {
    // Maps 1 to about 1 and everything up to about 0.0132 to 0, so a fading gain ends in true
    // silence.
    const float v = (g + kGainOffset) * kGainScale;
    return v > 1.0f ? 1.0f : std::max(v, 0.0f);
}

// The chip's output bus carries bit 14 at the bottom: bits 0-13 move up one place, bit 15 stays. Eight channels.
__m128i busTransform(__m128i x) {
    // For example 0x4001 becomes 0x0003: bit 0 moves to bit 1 and bit 14 to bit 0.
    const __m128i top = _mm_and_si128(x, _mm_set1_epi16(int16_t(0x8000)));
    const __m128i middle = _mm_and_si128(_mm_slli_epi16(x, 1), _mm_set1_epi16(0x7FFE));
    const __m128i bottom = _mm_and_si128(_mm_srli_epi16(x, 14), _mm_set1_epi16(1));
    return _mm_or_si128(_mm_or_si128(top, middle), bottom);
}

// The heard channels of frame j, both banks summed with saturation: 2, 6, 3 and 7, as pair 2 feeds the reverb
// and the dry mix, pair 3 the dry mix alone.
void heardFrame(const LaSynth& synth, int j, int16_t* frame) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(synth.bank_out[0][j]));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(synth.bank_out[1][j]));
    const __m128i sum = _mm_adds_epi16(busTransform(a), busTransform(b));
    // Channels 2 and 3 to lanes 0 and 1, channels 6 and 7 likewise, then interleaved.
    const __m128i low = _mm_shufflelo_epi16(sum, _MM_SHUFFLE(3, 2, 3, 2));
    const __m128i high = _mm_srli_si128(_mm_shufflehi_epi16(sum, _MM_SHUFFLE(3, 2, 3, 2)), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(frame), _mm_unpacklo_epi16(low, high));
}

bool heardSilent(const LaSynth& synth) {
    for (const auto& bank : synth.bank_out) {
        for (const auto& frame : bank) {
            // Raw samples will do here, since the bus transform only moves bits and so keeps zero
            // and nonzero apart.
            if ((frame[2] | frame[3] | frame[6] | frame[7]) != 0) return false;
        }
    }
    return true;
}

void appendToRings(LaSynth& synth, const float* left, const float* right) {
    // A full ring gives up its oldest block to make room for the new one. The index masks need
    // kLaRingSamples to be a power of two.
    if (synth.ring_fill > kLaRingSamples - kLaBlockSamples) {
        synth.ring_read = (synth.ring_read + kLaBlockSamples) & (kLaRingSamples - 1);
        synth.ring_fill -= kLaBlockSamples;
    }
    for (int j = 0; j < kLaBlockSamples; ++j) {
        const size_t index = (synth.ring_read + synth.ring_fill) & (kLaRingSamples - 1);
        synth.ring[0][index] = left[j];
        synth.ring[1][index] = right[j];
        ++synth.ring_fill;
    }
}

void gains(LaSynth& synth, float* g) {
    if (synth.master_gain_now == synth.master_gain) {
        std::fill_n(g, kLaBlockSamples, limitGain(synth.master_gain_now));
        return;
    }
    for (int j = 0; j < kLaBlockSamples; ++j) {
        const float d = synth.master_gain - synth.master_gain_now;
        // Each sample closes about 0.38% of the gap. The snap makes both gains exactly equal in
        // the end, which the equality tests here and in la_synth_mix_block rely on.
        synth.master_gain_now = std::fabs(d) < kGainSnap ? synth.master_gain : synth.master_gain_now + d * kGainRate;
        g[j] = limitGain(synth.master_gain_now);
    }
}

}  // namespace

void la_synth_mix_block(LaSynth& synth) {
    float left[kLaBlockSamples] = {};
    float right[kLaBlockSamples] = {};
    // An unsettled gain rules out the shortcut, as the ramp has to advance through silence too.
    if (heardSilent(synth) && synth.reverb.silent && synth.master_gain == synth.master_gain_now) {
        appendToRings(synth, left, right);
        return;
    }
    int16_t frames[kLaBlockSamples][4];
    for (int j = 0; j < kLaBlockSamples; ++j) heardFrame(synth, j, frames[j]);
    float outA[kLaBlockSamples] = {};
    float outB[kLaBlockSamples] = {};
    if (!synth.reverb.programs.empty()) la_reverb_run(synth.reverb, frames, outA, outB, kLaBlockSamples);
    const bool silent = synth.reverb.silent != 0;
    float g[kLaBlockSamples];
    gains(synth, g);
    for (int j = 0; j < kLaBlockSamples; ++j) {
        // Channels 2 and 3 form the left side, 6 and 7 the right. The sum is made in 32 bits so
        // that two loud samples do not wrap.
        const float dryLeft = float(int32_t(frames[j][0]) + frames[j][2]);
        const float dryRight = float(int32_t(frames[j][1]) + frames[j][3]);
        left[j] = (dryLeft + (silent ? 0.0f : kReverbLevel * outA[j])) * g[j];
        right[j] = (dryRight + (silent ? 0.0f : kReverbLevel * outB[j])) * g[j];
    }
    appendToRings(synth, left, right);
}
