/*
 * Picks one channel's samples out of interleaved stereo as doubles; the result is empty when
 * `begin` lies past the end.
 */
#include "synth/common/sample_rate/tests/kit/tone_measure.hpp"

namespace srctest {

std::vector<double> channel(const std::vector<float>& interleaved, int which, size_t begin) {
    std::vector<double> out;
    for (size_t i = 2 * begin + static_cast<size_t>(which); i < interleaved.size(); i += 2)
        out.push_back(interleaved[i]);
    return out;
}

}  // namespace srctest
