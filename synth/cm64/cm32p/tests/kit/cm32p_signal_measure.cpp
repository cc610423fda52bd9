#include "synth/cm64/cm32p/tests/kit/cm32p_signal_measure.hpp"

#include <cmath>

namespace cm32p_kit {

double measure_frequency(std::span<const float> samples, double sample_rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        const double a = samples[i - 1], b = samples[i];
        if (a < 0 && b >= 0) {
            const double at = double(i - 1) + a / (a - b);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return sample_rate * (crossings - 1) / (last - first);
}

float peak_level(std::span<const float> samples) {
    float peak = 0;
    for (float s : samples) peak = std::fmax(peak, std::fabs(s));
    return peak;
}

}  // namespace cm32p_kit
