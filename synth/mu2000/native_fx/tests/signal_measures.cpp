#include "synth/mu2000/native_fx/tests/signal_measures.hpp"

#include <cmath>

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

}  // namespace smu2000::native_fx::testing
