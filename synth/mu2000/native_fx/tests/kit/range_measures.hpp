#pragma once
// Measurements over a range [from, to) of a float signal at 44100 Hz, the form the effect suites take them in;
// the measuring itself is the shared test kit's.

#include <cstddef>
#include <vector>

namespace smu2000::native_fx::testing {

// Centre of mass in samples of |signal| over [from, to).
double centroid(const std::vector<float>& signal, size_t from, size_t to);
// Root mean square over [from, to).
double rms(const std::vector<float>& signal, size_t from, size_t to);
// Mean frequency in Hz from the rising zero crossings in [from, to), interpolated between samples.
double zero_crossing_frequency(const std::vector<float>& signal, size_t from, size_t to);
// Power of the component at hz in [from, to) (Goertzel), in squared sample units times the length squared over four
// for a pure tone.
double tone_power(const std::vector<float>& signal, size_t from, size_t to, double hz);
// Frequency in [lo, hi] with the most tone power in [from, to): a scan in steps of step, refined to a tenth of it.
double strongest_frequency(const std::vector<float>& signal, size_t from, size_t to, double lo, double hi, double step);
// Indexes of the samples that are not exactly 0.
std::vector<size_t> nonzero_frames(const std::vector<float>& signal);

}  // namespace smu2000::native_fx::testing
