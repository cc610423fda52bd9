/*
 * Measures rendered signals for the tests: level, position in time, frequency and exact silence.
 * Frequency is found either from rising zero crossings or by scanning the power of single tones,
 * first coarsely and then ten times finer. Ranges are half open, in samples at 44100 Hz.
 */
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
    // A silent range has no centre, and -1 cannot be mistaken for a position.
    return weight == 0 ? -1.0 : moment / weight;
}

double rms(const std::vector<float>& signal, size_t from, size_t to) {
    double sum = 0;
    // Unlike centroid, this does not stop at the signal's end, so to must not exceed its size and
    // must be above from.
    for (size_t n = from; n < to; ++n) sum += double(signal[n]) * signal[n];
    return std::sqrt(sum / double(to - from));
}

double zero_crossing_frequency(const std::vector<float>& signal, size_t from, size_t to) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t n = from + 1; n < to; ++n) {
        if (signal[n - 1] < 0 && signal[n] >= 0) {
            // The line through both samples gives the fraction: -1 followed by 3 crosses 0.25
            // after the first.
            const double t = double(n - 1) + signal[n - 1] / (signal[n - 1] - signal[n]);
            if (first < 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // Three crossings spanning 200 samples enclose two periods, so the result is 441 Hz.
    return crossings < 2 ? 0.0 : 44100.0 * (crossings - 1) / (last - first);
}

// Goertzel recurrence without normalisation: the power grows with the range, so compare only
// ranges of equal length.
double tone_power(const std::vector<float>& signal, size_t from, size_t to, double hz) {
    const double k = 2 * std::cos(2 * std::numbers::pi * hz / 44100.0);
    double s1 = 0, s2 = 0;
    for (size_t n = from; n < to && n < signal.size(); ++n) {
        const double s0 = double(signal[n]) + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

namespace {

double scan(const std::vector<float>& signal, size_t from, size_t to, double lo, double hi, double step) {
    double best = -1, best_hz = lo;
    for (double hz = lo; hz <= hi; hz += step) {
        const double p = tone_power(signal, from, to, hz);
        if (p > best) best = p, best_hz = hz;
    }
    return best_hz;
}

}  // namespace

double strongest_frequency(const std::vector<float>& signal, size_t from, size_t to, double lo, double hi,
                           double step) {
    const double coarse = scan(signal, from, to, lo, hi, step);
    // The finer scan may leave [lo, hi] by up to one step.
    return scan(signal, from, to, coarse - step, coarse + step, step / 10);
}

std::vector<size_t> nonzero_frames(const std::vector<float>& signal) {
    std::vector<size_t> frames;
    for (size_t n = 0; n < signal.size(); ++n) {
        // Negative zero counts as zero, NaN as nonzero.
        if (signal[n] != 0.0f) frames.push_back(n);
    }
    return frames;
}

}  // namespace smu2000::native_fx::testing
