#pragma once
// Measurements on rendered signals in the SC-55 suites' own terms: frequency, level and the amplitude at one
// frequency over the whole span, taken with the shared kit.

#include <span>

#include "test_kit/signal_measures.hpp"

namespace sc55test {

// Frequency from the mean spacing of rising zero crossings (linearly interpolated).
double zero_crossing_frequency(std::span<const double> signal, double rate);
using test_kit::rms;
// Amplitude of the component at `frequency` (Goertzel over the whole span, unwindowed).
double tone_amplitude(std::span<const double> signal, double frequency, double rate);

}  // namespace sc55test
