/*
 * Passes the sample span straight to the shared test kit's zero-crossing and peak measures,
 * narrowing the peak to float.
 */
#include "synth/cm64/cm32p/tests/kit/cm32p_signal_measure.hpp"

#include "test_kit/signal_measures.hpp"

namespace cm32p_kit {

double measure_frequency(std::span<const float> samples, double sample_rate) {
    return test_kit::zeroCrossingFrequency(samples, sample_rate);
}

float peak_level(std::span<const float> samples) {
    return static_cast<float>(test_kit::peak(samples));
}

}  // namespace cm32p_kit
