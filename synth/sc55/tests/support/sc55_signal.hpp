#pragma once
// Measurements on rendered signals: frequency, level and the power at one frequency.

#include <cstdint>
#include <span>

namespace sc55test {

// Frequency from the mean spacing of rising zero crossings (linearly interpolated).
double zero_crossing_frequency(std::span<const double> signal, double rate);
double rms(std::span<const double> signal);
// Amplitude of the component at `frequency` (Goertzel over the whole span).
double tone_amplitude(std::span<const double> signal, double frequency, double rate);

}  // namespace sc55test
