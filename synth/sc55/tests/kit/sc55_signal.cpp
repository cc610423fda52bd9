/*
 * Forwards both measurements to the shared kit; the amplitude one fixes the rectangular window, so
 * callers cannot choose another.
 */
#include "synth/sc55/tests/kit/sc55_signal.hpp"

namespace sc55test {

double zero_crossing_frequency(std::span<const double> signal, double rate) {
    return test_kit::zeroCrossingFrequency(signal, rate);
}

double tone_amplitude(std::span<const double> signal, double frequency, double rate) {
    return test_kit::toneAmplitude(signal, frequency, rate, test_kit::Window::rectangular);
}

}  // namespace sc55test
