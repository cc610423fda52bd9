/*
 * Measures test signals: channel takes one side out of interleaved stereo, and the frequency,
 * amplitude and RMS functions work on such a mono signal.
 */
#include "machine/sample_rate/tests/tone_measure.hpp"

#include <cmath>
#include <numbers>

namespace srctest {

std::vector<double> channel(const std::vector<float>& interleaved, int which, size_t begin) {
    std::vector<double> out;
    for (size_t i = 2 * begin + static_cast<size_t>(which); i < interleaved.size(); i += 2)
        out.push_back(interleaved[i]);
    return out;
}

double zeroCrossingFrequency(const std::vector<double>& signal, double rate) {
    double first = -1.0;
    double last = -1.0;
    size_t crossings = 0;
    for (size_t i = 1; i < signal.size(); ++i) {
        if (signal[i - 1] < 0.0 && signal[i] >= 0.0) {
            // Places the crossing between the two samples: -1 at index 4 and 3 at index 5 give 4 +
            // 1/4 = 4.25.
            const double t = static_cast<double>(i - 1) + signal[i - 1] / (signal[i - 1] - signal[i]);
            if (crossings == 0) first = t;
            last = t;
            ++crossings;
        }
    }
    // n crossings span n - 1 periods, so fewer than two give no period to measure.
    if (crossings < 2) return 0.0;
    return static_cast<double>(crossings - 1) / (last - first) * rate;
}

double toneAmplitude(const std::vector<double>& signal, double hz, double rate) {
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double n = static_cast<double>(signal.size());
    double re = 0.0;
    double im = 0.0;
    double windowSum = 0.0;
    for (size_t i = 0; i < signal.size(); ++i) {
        const double t = static_cast<double>(i);
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / n);
        // Correlating with both cosine and sine makes the result independent of the tone's phase.
        re += signal[i] * hann * std::cos(w * t);
        im -= signal[i] * hann * std::sin(w * t);
        windowSum += hann;
    }
    // A real tone puts half its amplitude into this correlation, hence the 2; dividing by the
    // window's sum undoes the Hann weighting.
    return 2.0 * std::hypot(re, im) / windowSum;
}

double rms(const std::vector<double>& signal) {
    double sum = 0.0;
    for (double v : signal) sum += v * v;
    return signal.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(signal.size()));
}

double decibels(double ratio) {
    return 20.0 * std::log10(ratio);
}

}  // namespace srctest
