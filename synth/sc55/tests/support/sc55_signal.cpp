#include "synth/sc55/tests/support/sc55_signal.hpp"

#include <cmath>
#include <numbers>

namespace sc55test {

double zero_crossing_frequency(std::span<const double> signal, double rate) {
    double first = -1;
    double last = -1;
    int crossings = 0;
    for (size_t n = 1; n < signal.size(); ++n) {
        if (signal[n - 1] < 0 && signal[n] >= 0) {
            const double at = double(n - 1) + signal[n - 1] / (signal[n - 1] - signal[n]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return rate * (crossings - 1) / (last - first);
}

double rms(std::span<const double> signal) {
    double sum = 0;
    for (double v : signal) sum += v * v;
    return signal.empty() ? 0 : std::sqrt(sum / double(signal.size()));
}

double tone_amplitude(std::span<const double> signal, double frequency, double rate) {
    const double w = 2 * std::numbers::pi * frequency / rate;
    double re = 0;
    double im = 0;
    for (size_t n = 0; n < signal.size(); ++n) {
        re += signal[n] * std::cos(w * double(n));
        im -= signal[n] * std::sin(w * double(n));
    }
    return 2 * std::hypot(re, im) / double(signal.size());
}

}  // namespace sc55test
