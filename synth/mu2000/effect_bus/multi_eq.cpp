/*
 * Runs stereo blocks through a chain of second-order filter sections in integer arithmetic. The
 * coefficients and bypass flags are set first, then process turns the floats into interleaved
 * 24-bit pairs, hands them to each section in index order and turns the result back into floats.
 * Sections share the pair buffer, so one section's output is the next one's input. A bypassed
 * section still updates its history, and when all are bypassed the float samples are not
 * rewritten.
 */
#include "synth/mu2000/effect_bus/multi_eq.hpp"

#include <algorithm>
#include <cmath>

namespace smu2000 {
namespace {

constexpr int32_t sample_max = 8388607;
constexpr int32_t sample_min = -8388608;
constexpr float full_scale = 8388608.0f;
constexpr int32_t max_frames = 32;

// Q15 rounded half away from zero; a value that does not fit gives 0.
int32_t q15_coefficient(float c) {
    const double v = std::round(double(c) * 32768.0);
    // NaN fails both comparisons and so gives 0 too. 0.5 becomes 16384, and 1.0 becomes 32768,
    // which needs more than 16 bits.
    return v >= -2147483648.0 && v <= 2147483647.0 ? static_cast<int32_t>(v) : 0;
}

}  // namespace

int32_t to_24_bit(float x) {
    if (std::isnan(x)) return 0;
    const float scaled = x * full_scale;
    // The limits are tested before the cast, which is undefined for values outside int32_t. An
    // input of 1.0 scales to 8388608 and is held at 8388607.
    if (scaled >= static_cast<float>(sample_max)) return sample_max;
    if (scaled <= static_cast<float>(sample_min)) return sample_min;
    return static_cast<int32_t>(scaled);
}

void multi_eq::set_section(int32_t section, const eq_section_coefficients& coefficients, bool pass_through) {
    coefficients_[static_cast<size_t>(section)] = coefficients;
    pass_through_[static_cast<size_t>(section)] = pass_through ? 1 : 0;
    all_pass_through_ = std::ranges::all_of(pass_through_, [](uint8_t flag) { return flag != 0; }) ? 1 : 0;
}

void multi_eq::load_coefficients(const multi_eq_design& d) {
    for (size_t s = 0; s < size_t(multi_eq_sections); ++s) {
        const eq_section_coefficients c = {q15_coefficient(d.b0[s]), q15_coefficient(d.b1[s]), q15_coefficient(d.b2[s]),
                                           q15_coefficient(d.a1[s]), q15_coefficient(d.a2[s])};
        // The a terms are added, so b1 = -a1 and b2 = -a2 cancel them once the output history
        // equals the input history. The test uses the floats, before rounding to Q15.
        set_section(int32_t(s), c, d.b0[s] == 1.0f && d.b1[s] == -d.a1[s] && d.b2[s] == -d.a2[s]);
    }
}

void multi_eq::process(float* left, float* right, int32_t frames) {
    if (all_pass_through_) {
        follow_last_frames(left, right, frames);
        return;
    }
    std::array<int32_t, 2 * max_frames> pairs;
    for (int32_t i = 0; i < frames; ++i) {
        pairs[size_t(2 * i)] = to_24_bit(left[i]);
        pairs[size_t(2 * i + 1)] = to_24_bit(right[i]);
    }
    for (int32_t s = 0; s < multi_eq_sections; ++s) {
        if (pass_through_[size_t(s)]) {
            follow_pass_through(history_[size_t(s)], pairs.data(), frames);
        } else {
            run_section(s, pairs.data(), frames);
        }
    }
    // A power of two, and 24-bit integers fit a float exactly, so the way back adds no rounding.
    constexpr float step = 1.0f / full_scale;
    for (int32_t i = 0; i < frames; ++i) {
        left[i] = static_cast<float>(pairs[size_t(2 * i)]) * step;
        right[i] = static_cast<float>(pairs[size_t(2 * i + 1)]) * step;
    }
}

// With every section bypassed the samples stay as they are, and each history takes only the last two frames.
void multi_eq::follow_last_frames(const float* left, const float* right, int32_t frames) {
    const int32_t first = std::max(frames - 2, 0);
    std::array<int32_t, 4> pairs;
    for (int32_t i = first; i < frames; ++i) {
        pairs[size_t(2 * (i - first))] = to_24_bit(left[i]);
        pairs[size_t(2 * (i - first) + 1)] = to_24_bit(right[i]);
    }
    for (history& h : history_) follow_pass_through(h, pairs.data(), frames - first);
}

// A bypassed section's history follows the signal, so that switching it on continues without a jump.
void multi_eq::follow_pass_through(history& h, const int32_t* pairs, int32_t frames) {
    for (size_t side = 0; side < 2; ++side) {
        const int32_t last = pairs[2 * size_t(frames - 1) + side];
        // A single frame supplies only the newest value, so the older one is the former x1, which
        // must be read before it is overwritten below.
        const int32_t before = frames >= 2 ? pairs[2 * size_t(frames - 2) + side] : h.x1[side];
        h.x2[side] = h.y2[side] = before;
        h.x1[side] = h.y1[side] = last;
    }
}

void multi_eq::run_section(int32_t section, int32_t* pairs, int32_t frames) {
    const eq_section_coefficients& c = coefficients_[size_t(section)];
    history& h = history_[size_t(section)];
    for (int32_t i = 0; i < frames; ++i) {
        for (size_t side = 0; side < 2; ++side) {
            int32_t& sample = pairs[2 * size_t(i) + side];
            const int64_t acc = int64_t{c[0]} * sample + int64_t{c[1]} * h.x1[side] + int64_t{c[2]} * h.x2[side] +
                                int64_t{c[3]} * h.y1[side] + int64_t{c[4]} * h.y2[side];
            // Division truncates toward zero, where a shift would round down: -49152 gives -1, not
            // -2. The clamp comes before narrowing, and the history keeps the clamped value.
            const auto y = static_cast<int32_t>(std::clamp<int64_t>(acc / 32768, sample_min, sample_max));
            // Older slots are filled first, and x1 takes the input before sample, a reference into
            // pairs, is overwritten.
            h.x2[side] = h.x1[side];
            h.x1[side] = sample;
            h.y2[side] = h.y1[side];
            h.y1[side] = y;
            sample = y;
        }
    }
}

}  // namespace smu2000
