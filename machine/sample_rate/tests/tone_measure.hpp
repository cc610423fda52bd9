#pragma once
// Measurements on converted stereo signals for the converter's and the sound devices' tests.

#include <cstddef>
#include <vector>

namespace srctest {

// One channel of an interleaved stereo buffer, from frame `begin` on.
std::vector<double> channel(const std::vector<float>& interleaved, int which, size_t begin = 0);
// Frequency from the mean spacing of rising zero crossings (linearly interpolated).
double zeroCrossingFrequency(const std::vector<double>& signal, double rate);
// Amplitude of the component at `hz` (Goertzel over a Hann window, so a sine of peak A gives A).
double toneAmplitude(const std::vector<double>& signal, double hz, double rate);
double rms(const std::vector<double>& signal);
double decibels(double ratio);

}  // namespace srctest
