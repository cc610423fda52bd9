#pragma once
// Measurements on converted stereo signals for the converter's and the sound devices' tests: one channel taken out
// of an interleaved buffer, measured with the shared kit's frequency, tone and level measures.

#include <cstddef>
#include <vector>

#include "test_kit/signal_measures.hpp"

namespace srctest {

// One channel of an interleaved stereo buffer, from frame `begin` on.
std::vector<double> channel(const std::vector<float>& interleaved, int which, size_t begin = 0);

using test_kit::decibels;
using test_kit::rms;
using test_kit::toneAmplitude;
using test_kit::zeroCrossingFrequency;

}  // namespace srctest
