#pragma once
// Measurements on rendered signals that the tests of every library take: frequency, level, the amplitude of one
// component, and how alike two signals are. Signals come as spans of double or float samples at a given rate.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace test_kit {

// Frequency from the mean spacing of rising zero crossings, each interpolated between its two samples; 0 with
// fewer than two crossings.
double zeroCrossingFrequency(std::span<const double> signal, double rate);
double zeroCrossingFrequency(std::span<const float> signal, double rate);
double zeroCrossingFrequency(std::span<const int32_t> signal, double rate);

// Root mean square; 0 for an empty signal.
double rms(std::span<const double> signal);
double rms(std::span<const float> signal);

// Largest magnitude over [begin, end), clipped to the signal.
double peak(std::span<const double> signal, std::size_t begin = 0, std::size_t end = SIZE_MAX);
double peak(std::span<const float> signal);
double peak(std::span<const int32_t> signal);
// The peak of each whole window of `window` samples.
std::vector<double> windowPeaks(std::span<const double> signal, std::size_t window);

enum class Window { rectangular, hann };
// Amplitude of the component at hz, scaled so that a sine of peak A gives A. The Hann window keeps a tone that
// does not fill whole periods from leaking into its neighbours.
double toneAmplitude(std::span<const double> signal, double hz, double rate, Window window = Window::hann);
// Power of the component at hz (Goertzel): a pure tone of amplitude A over N samples gives about (A N / 2)^2.
double tonePower(std::span<const float> signal, double hz, double rate);
// Frequency in [lo, hi] with the most tone power: a scan in steps of `step`, refined to a tenth of it.
double strongestFrequency(std::span<const float> signal, double rate, double lo, double hi, double step);

// Pearson correlation of two signals of the same length: 1 alike, -1 opposite, 0 unrelated.
double correlation(std::span<const double> a, std::span<const double> b);

double decibels(double ratio);
double cents(double measured, double expected);

}  // namespace test_kit
