#include "synth/mu2000/native_fx/tests/signal_measures.hpp"

#include <cmath>
#include <numbers>

namespace smu2000::native_fx::testing {

double centroid(const std::vector<float>& signal, size_t from, size_t to) {
    double weight = 0;
    double moment = 0;
    for (size_t n = from; n < to && n < signal.size(); ++n) {
        weight += std::abs(signal[n]);
        moment += std::abs(signal[n]) * double(n);
    }
    return weight == 0 ? -1.0 : moment / weight;
}

double rms(const std::vector<float>& signal, size_t from, size_t to) {
    double sum = 0;
    for (size_t n = from; n < to; ++n) sum += double(signal[n]) * signal[n];
    return std::sqrt(sum / double(to - from));
}

double zero_crossing_frequency(const std::vector<float>& signal, size_t from, size_t to) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t n = from + 1; n < to; ++n) {
        if (signal[n - 1] < 0 && signal[n] >= 0) {
            const double t = double(n - 1) + signal[n - 1] / (signal[n - 1] - signal[n]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : 44100.0 * (crossings - 1) / (last - first);
}

std::vector<size_t> nonzero_frames(const std::vector<float>& signal) {
    std::vector<size_t> frames;
    for (size_t n = 0; n < signal.size(); ++n) {
        if (signal[n] != 0.0f) frames.push_back(n);
    }
    return frames;
}

double tone_amplitude(const std::vector<float>& signal, double hz, size_t from, size_t to) {
    const double length = double(to - from);
    double re = 0, im = 0, window_sum = 0;
    for (size_t n = from; n < to; ++n) {
        const double t = double(n - from);
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / length);
        const double phase = 2 * std::numbers::pi * hz * double(n) / 44100.0;
        re += window * signal[n] * std::cos(phase);
        im += window * signal[n] * std::sin(phase);
        window_sum += window;
    }
    return 2 * std::hypot(re, im) / window_sum;
}

double strongest_frequency_near(const std::vector<float>& signal, double hz, double span, size_t from, size_t to) {
    double best = hz - span;
    double best_amplitude = -1;
    for (double f = hz - span; f <= hz + span; f += 1.0) {
        const double a = tone_amplitude(signal, f, from, to);
        if (a > best_amplitude) best = f, best_amplitude = a;
    }
    double lo = best - 1.0, hi = best + 1.0;
    while (hi - lo > 0.05) {
        const double a = lo + (hi - lo) / 3, b = hi - (hi - lo) / 3;
        if (tone_amplitude(signal, a, from, to) < tone_amplitude(signal, b, from, to)) {
            lo = a;
        } else {
            hi = b;
        }
    }
    return (lo + hi) / 2;
}

}  // namespace smu2000::native_fx::testing
