/*
 * Converts stereo float samples to 16-bit frames at 3/2 of the input rate, using a 96-tap
 * windowed-sinc low-pass split into three 32-tap phases. sc55_resampler_design must run first to
 * fill the coefficients and clear the history. The history carries over between calls, so a stream
 * can be fed in blocks of even length.
 */
#include "synth/sc55/sc55_resampler.hpp"

#include <xmmintrin.h>

#include <cmath>
#include <numbers>

namespace {

constexpr int kTaps = 96;
constexpr int kPhases = 3;
constexpr int kBranch = 32;
// Cutoff at 0.3125 of the tripled rate's Nyquist frequency: 15000 Hz for a 32000 Hz input.
constexpr double kCutoff = 0.9817477042468103;

void push(Sc55Resampler& r, float left, float right) {
    r.write_index = (r.write_index + 1) & (kBranch - 1);
    r.history_left[size_t(r.write_index)] = left;
    r.history_right[size_t(r.write_index)] = right;
}

int16_t toPcm(float acc) {
    const float v = acc * 32767.0f;
    // Clamped before the conversion, which could not represent larger values in 16 bits; an input
    // of 1.0 gives 32767, -1.0 gives -32767.
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return int16_t(_mm_cvtss_si32(_mm_set_ss(v)));  // nearest, ties to even
}

void filter(const Sc55Resampler& r, int phase, int16_t* frame) {
    const std::array<float, 32>& c = r.coefficients[size_t(phase)];
    float left = 0.0f;
    float right = 0.0f;
    for (int k = 0; k < kBranch; ++k) {
        // Walks from the newest sample back. The mask wraps negative indices too: write_index 0
        // with k = 1 gives slot 31.
        const size_t at = size_t((r.write_index - k) & (kBranch - 1));
        left += c[size_t(k)] * r.history_left[at];
        right += c[size_t(k)] * r.history_right[at];
    }
    frame[0] = toPcm(left);
    frame[1] = toPcm(right);
}

}  // namespace

Sc55Resampler* sc55_resampler_design(Sc55Resampler* resampler) {
    std::array<double, kTaps> h{};
    for (int i = 0; i < kTaps; ++i) {
        // The centre lies between taps 47 and 48, so x is never zero and the division needs no
        // special case.
        const double x = i - 47.5;
        const double sinc = std::sin(kCutoff * x) / (std::numbers::pi * x);
        const double window = 0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * i / (kTaps - 1));
        h[size_t(i)] = window * sinc;
    }
    for (int p = 0; p < kPhases; ++p) {
        // Each phase is scaled to sum to one by itself; otherwise a constant input would ripple
        // from one output frame to the next.
        double sum = 0.0;
        for (int k = 0; k < kBranch; ++k) sum += h[size_t(p + 3 * k)];
        for (int k = 0; k < kBranch; ++k) {
            resampler->coefficients[size_t(p)][size_t(k)] = float(h[size_t(p + 3 * k)] / sum);
        }
    }
    resampler->history_left.fill(0.0f);
    resampler->history_right.fill(0.0f);
    resampler->write_index = 0;
    return resampler;
}

int32_t sc55_resample_2_to_3(Sc55Resampler* resampler, const float* left, const float* right, int32_t count,
                             int16_t* out) {
    if (count < 2) return 0;
    int32_t written = 0;
    // An odd last sample is not consumed: count 5 reads four samples and returns 6 frames, so
    // `out` needs 3 * (count / 2) stereo frames.
    for (int32_t i = 0; i + 1 < count; i += 2) {
        // Two zeros stuffed after each input sample and every second output kept: phases 0, 2, 1.
        push(*resampler, left[i], right[i]);
        filter(*resampler, 0, out + 2 * written);
        filter(*resampler, 2, out + 2 * (written + 1));
        push(*resampler, left[i + 1], right[i + 1]);
        filter(*resampler, 1, out + 2 * (written + 2));
        written += 3;
    }
    return written;
}
