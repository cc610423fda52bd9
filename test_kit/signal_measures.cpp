/*
 * Measures rendered signals with stateless functions: each call reads its span and returns a
 * value, so calls need no order. The zero-crossing and RMS overloads forward to templates in the
 * unnamed namespace, which hold the arithmetic once for the sample types. The strongest-frequency
 * search runs a scan twice, and each scan step makes a full Goertzel pass over the signal, so its
 * cost grows with signal length times the number of candidates.
 */
#include "test_kit/signal_measures.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace test_kit {
namespace {

// The interpolation runs in the samples' own type, so a float signal is measured as float arithmetic gives it;
// whole-number samples are interpolated in double.
template <class T>
double crossingFrequency(std::span<const T> signal, double rate) {
    using Arithmetic = std::conditional_t<std::is_floating_point_v<T>, T, double>;
    // These starting values never reach the result, since fewer than two crossings return early.
    double first = -1.0;
    double last = -1.0;
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < signal.size(); ++i) {
        // The strict test on the left and the inclusive one on the right count a sample of exactly
        // zero once, and keep a - b below zero, so the division is defined.
        if (signal[i - 1] < 0 && signal[i] >= 0) {
            const Arithmetic a = static_cast<Arithmetic>(signal[i - 1]);
            const Arithmetic b = static_cast<Arithmetic>(signal[i]);
            // Position in samples where the straight line from a to b meets zero: a = -1 and b = 3
            // give a quarter of a sample past i - 1.
            const double t = static_cast<double>(i - 1) + a / (a - b);
            if (crossings == 0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    // n crossings bound n - 1 periods: crossings at 10, 110 and 210 at a rate of 48000 give 2 /
    // 200 * 48000 = 480 Hz.
    return static_cast<double>(crossings - 1) / (last - first) * rate;
}

template <class T>
double rootMeanSquare(std::span<const T> signal) {
    double sum = 0.0;
    for (T v : signal) sum += static_cast<double>(v) * static_cast<double>(v);
    return signal.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(signal.size()));
}

double scan(std::span<const float> signal, double rate, double lo, double hi, double step) {
    // Starts below zero so that a power of 0 still beats it; on a tie the lower frequency stays.
    double best = -1.0;
    double bestHz = lo;
    for (double hz = lo; hz <= hi; hz += step) {
        const double p = tonePower(signal, hz, rate);
        if (p > best) {
            best = p;
            bestHz = hz;
        }
    }
    return bestHz;
}

double mean(std::span<const double> signal) {
    double sum = 0.0;
    for (double v : signal) sum += v;
    return signal.empty() ? 0.0 : sum / static_cast<double>(signal.size());
}

}  // namespace

double zeroCrossingFrequency(std::span<const double> signal, double rate) {
    return crossingFrequency(signal, rate);
}
double zeroCrossingFrequency(std::span<const float> signal, double rate) {
    return crossingFrequency(signal, rate);
}
double zeroCrossingFrequency(std::span<const int32_t> signal, double rate) {
    return crossingFrequency(signal, rate);
}

double rms(std::span<const double> signal) {
    return rootMeanSquare(signal);
}
double rms(std::span<const float> signal) {
    return rootMeanSquare(signal);
}

double peak(std::span<const double> signal, std::size_t begin, std::size_t end) {
    double result = 0.0;
    for (std::size_t i = begin; i < std::min(end, signal.size()); ++i) result = std::max(result, std::abs(signal[i]));
    return result;
}

double peak(std::span<const float> signal) {
    double result = 0.0;
    for (float v : signal) result = std::max(result, static_cast<double>(std::abs(v)));
    return result;
}
double peak(std::span<const int32_t> signal) {
    double result = 0.0;
    // Widened before taking the magnitude, because the magnitude of the lowest int32_t does not
    // fit in int32_t.
    for (int32_t v : signal) result = std::max(result, std::abs(static_cast<double>(v)));
    return result;
}

std::vector<double> windowPeaks(std::span<const double> signal, std::size_t window) {
    std::vector<double> peaks;
    // A shorter remainder is dropped: 10 samples with a window of 4 give two peaks.
    for (std::size_t start = 0; start + window <= signal.size(); start += window) {
        peaks.push_back(peak(signal, start, start + window));
    }
    return peaks;
}

double toneAmplitude(std::span<const double> signal, double hz, double rate, Window window) {
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double n = static_cast<double>(signal.size());
    double re = 0.0;
    double im = 0.0;
    double windowSum = 0.0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double t = static_cast<double>(i);
        const double weight = window == Window::hann ? 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * t / n) : 1.0;
        re += signal[i] * weight * std::cos(w * t);
        im -= signal[i] * weight * std::sin(w * t);
        windowSum += weight;
    }
    // A real sine of amplitude A puts about A / 2 times the weight sum into the bin at its
    // frequency, so doubling and dividing by that sum gives A for either window.
    return 2.0 * std::hypot(re, im) / windowSum;
}

double tonePower(std::span<const float> signal, double hz, double rate) {
    const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (float v : signal) {
        // A two-term recurrence that needs one cosine for the whole pass instead of a sine and
        // cosine per sample.
        const double s0 = static_cast<double>(v) + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

double strongestFrequency(std::span<const float> signal, double rate, double lo, double hi, double step) {
    const double coarse = scan(signal, rate, lo, hi, step);
    // With a step of 10 and a coarse best of 440, this tries 430 to 450 in steps of 1.
    return scan(signal, rate, coarse - step, coarse + step, step / 10.0);
}

double correlation(std::span<const double> a, std::span<const double> b) {
    const double ma = mean(a);
    const double mb = mean(b);
    double ab = 0.0;
    double aa = 0.0;
    double bb = 0.0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    // Offset and positive gain cancel out, so a signal against twice itself plus 3 gives 1.
    return ab / std::sqrt(aa * bb);
}

// Takes an amplitude ratio, where 10 gives 20 dB; a ratio of powers would come out doubled.
double decibels(double ratio) {
    return 20.0 * std::log10(ratio);
}

// Positive when measured is the higher one; an octave is 1200.
double cents(double measured, double expected) {
    return 1200.0 * std::log2(measured / expected);
}

}  // namespace test_kit
