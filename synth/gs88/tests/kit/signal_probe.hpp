#pragma once
// Measurements of rendered signals in the module suites' terms, taken with the shared kit: frequency from rising
// zero crossings (interpolated between samples), peak.

#include <cstdint>
#include <span>

namespace gs88::testkit {

// Frequency in Hz of a periodic signal sampled at `rate`, from its first and last rising zero crossings; 0 when
// it has fewer than two.
double crossingFrequency(std::span<const int32_t> signal, double rate);

int32_t peakMagnitude(std::span<const int32_t> signal);

}  // namespace gs88::testkit
