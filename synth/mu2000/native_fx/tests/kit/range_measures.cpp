/*
 * Adapts a whole signal vector and half-open frame bounds to the shared test kit's measures: the
 * bounds are clipped into a span and the rate is fixed at 44100 Hz. The centroid and the nonzero
 * scan walk the vector directly, so the frame numbers they return count from the start of the
 * signal, not of the range.
 */
#include "synth/mu2000/native_fx/tests/kit/range_measures.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "test_kit/signal_measures.hpp"

namespace smu2000::native_fx::testing {
namespace {

constexpr double kRate = 44100.0;

// [from, to) clipped to the signal.
std::span<const float> range(const std::vector<float>& signal, size_t from, size_t to) {
    const size_t end = std::min(to, signal.size());
    // Clipping begin to the already clipped end keeps the length from wrapping: from 50, to 80 on
    // 30 samples gives 30 and 30, an empty span.
    const size_t begin = std::min(from, end);
    return std::span<const float>(signal).subspan(begin, end - begin);
}

}  // namespace

double centroid(const std::vector<float>& signal, size_t from, size_t to) {
    double weight = 0;
    double moment = 0;
    for (size_t n = from; n < to && n < signal.size(); ++n) {
        weight += std::abs(signal[n]);
        moment += std::abs(signal[n]) * double(n);
    }
    // -1 marks an empty or all-zero range; a real centroid is at least 0.
    return weight == 0 ? -1.0 : moment / weight;
}

double rms(const std::vector<float>& signal, size_t from, size_t to) {
    return test_kit::rms(range(signal, from, to));
}

double zero_crossing_frequency(const std::vector<float>& signal, size_t from, size_t to) {
    return test_kit::zeroCrossingFrequency(range(signal, from, to), kRate);
}

double tone_power(const std::vector<float>& signal, size_t from, size_t to, double hz) {
    return test_kit::tonePower(range(signal, from, to), hz, kRate);
}

double strongest_frequency(const std::vector<float>& signal, size_t from, size_t to, double lo, double hi,
                           double step) {
    return test_kit::strongestFrequency(range(signal, from, to), kRate, lo, hi, step);
}

std::vector<size_t> nonzero_frames(const std::vector<float>& signal) {
    std::vector<size_t> frames;
    for (size_t n = 0; n < signal.size(); ++n) {
        if (signal[n] != 0.0f) frames.push_back(n);
    }
    return frames;
}

}  // namespace smu2000::native_fx::testing
