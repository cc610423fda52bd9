#pragma once

#include <cstddef>
#include <vector>

namespace smu2000::native_fx::testing {

// Centre of mass in samples of |signal| over [from, to).
double centroid(const std::vector<float>& signal, size_t from, size_t to);
// Root mean square over [from, to).
double rms(const std::vector<float>& signal, size_t from, size_t to);
// Mean frequency in Hz at 44100 Hz from the rising zero crossings in [from, to), interpolated between samples.
double zero_crossing_frequency(const std::vector<float>& signal, size_t from, size_t to);
// Peak amplitude at 44100 Hz of the component at hz in [from, to), through a Hann window.
double tone_amplitude(const std::vector<float>& signal, double hz, size_t from, size_t to);
// The frequency of the strongest component within hz +- span, found to about 0.1 Hz.
double strongest_frequency_near(const std::vector<float>& signal, double hz, double span, size_t from, size_t to);
// Indexes of the samples that are not exactly 0.
std::vector<size_t> nonzero_frames(const std::vector<float>& signal);

}  // namespace smu2000::native_fx::testing
