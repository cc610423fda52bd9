#pragma once
// Measurements on rendered output in the part suites' terms: the frequency of a periodic signal and its peak
// level, taken with the shared kit.

#include <span>

namespace cm32p_kit {

// Hz at `sample_rate`, from the mean spacing of rising zero crossings (linearly interpolated) over the whole
// span; 0 when fewer than two crossings are found.
double measure_frequency(std::span<const float> samples, double sample_rate);

float peak_level(std::span<const float> samples);

}  // namespace cm32p_kit
