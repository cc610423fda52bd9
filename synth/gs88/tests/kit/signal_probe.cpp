/*
 * Forwards both measurements to the shared test kit, narrowing the peak to 32 bits to match the
 * samples.
 */
#include "synth/gs88/tests/kit/signal_probe.hpp"

#include "test_kit/signal_measures.hpp"

namespace gs88::testkit {

double crossingFrequency(std::span<const int32_t> signal, double rate) {
    return test_kit::zeroCrossingFrequency(signal, rate);
}

int32_t peakMagnitude(std::span<const int32_t> signal) {
    return static_cast<int32_t>(test_kit::peak(signal));
}

}  // namespace gs88::testkit
